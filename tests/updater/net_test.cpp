// The updater against a real HTTPS server on 127.0.0.1 with its own
// certificate authority: the manifest check, the apply step with its
// refusals, and the swap helper run as a separate process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tls_server.h"
#include "updater/internal.h"
#include "updater/swap_helper.h"
#include "updater/update_check.h"
#include "updater/updater.h"
#include "zip_builder.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using testsupport::Response;
using testsupport::ZipMember;
namespace msg = updater::msg;

// Waits for a child with a bounded poll; its exit status, or -1 after the
// time ran out.
int wait_child(long pid, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (r < 0) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool wait_for_file(const fs::path& p, double secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class UpdaterNet : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "updater_test_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        prog = root / "prog";
        temp = root / "tmp";
        outside = root / "outside";
        for (const auto& d : {prog, temp, outside}) fs::create_directories(d);
        server = std::make_unique<testsupport::TlsServer>(root);
        net.ca_file = server->ca_file();
        net.timeout_secs = 1;
        net.manifest_total_secs = 5;
        net.archive_total_secs = 10;
        opt.net = net;
        opt.temp_root = temp;
        opt.program_dir = prog;
        opt.helper_exe = UPDATER_TEST_HELPER;
        opt.start_exe = prog / "tarnwick";
        opt.helper_started = [this](long pid) { helpers.push_back(pid); };
    }

    void TearDown() override {
        server.reset();
        for (long pid : helpers) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            wait_child(pid, 5);
        }
        if (sleeper > 0) {
            ::kill(static_cast<pid_t>(sleeper), SIGKILL);
            wait_child(sleeper, 5);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    updater::LogFn logger() {
        return [this](const std::string& line) {
            std::lock_guard lock(m);
            lines.push_back(line);
        };
    }

    // Everything under the test folder except the update folders, whose
    // contents each case looks at itself.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            fs::path rel = it->path().lexically_relative(root);
            if (rel.string().starts_with("tmp/quorvane_upd_")) {
                it.disable_recursion_pending();
                continue;
            }
            auto st = it->symlink_status();
            if (st.type() == fs::file_type::symlink) out[rel] = "link:" + fs::read_symlink(it->path()).string();
            else if (st.type() == fs::file_type::directory) out[rel] = "dir";
            else
                out[rel] = testsupport::read_bytes(it->path()) + "|" +
                           std::to_string(static_cast<int>(st.permissions()));
        }
        return out;
    }

    std::vector<fs::path> update_folders() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(temp)) out.push_back(e.path());
        return out;
    }

    Json serve(const std::string& name, const std::string& archive) {
        server->route("/u/" + name, Response{200, {}, archive});
        return Json{{"version", "9.9.9"}, {"zip", name}, {"sha256", testsupport::sha256_hex(archive)}};
    }

    long start_sleeper() {
        auto pid = updater::detail::spawn_detached({UPDATER_TEST_STUB, "--sleep"}, {});
        EXPECT_TRUE(pid.ok()) << pid.error();
        sleeper = pid.value_or(0);
        return sleeper;
    }

    fs::path root, prog, temp, outside;
    std::unique_ptr<testsupport::TlsServer> server;
    updater::NetOptions net;
    updater::ApplyOptions opt;
    std::mutex m;
    std::vector<std::string> lines;
    std::vector<long> helpers;
    long sleeper = 0;
};

TEST_F(UpdaterNet, CheckReturnsOnlyManifestsAndNeverFails) {
    server->route("/good/version.json", Response{200, {}, R"({"version":"3.0","notes":"n"})"});
    server->route("/nullv/version.json", Response{200, {}, R"({"version":null})"});
    server->route("/html/version.json", Response{200, {}, "<html>oops</html>"});
    server->route("/bom/version.json", Response{200, {}, "\xEF\xBB\xBF{\"version\":\"3.0\"}"});
    server->route("/array/version.json", Response{200, {}, R"([{"version":"3.0"}])"});
    server->route("/nover/version.json", Response{200, {}, R"({"notes":"x"})"});
    server->route("/utf8/version.json", Response{200, {}, "{\"version\":\"3.0\",\"notes\":\"\xC3\x28\"}"});
    server->route("/err/version.json", Response{500, {}, R"({"version":"3.0"})"});
    server->route("/moved/version.json",
                  Response{302, {{"Location", server->base() + "/good/version.json"}}, ""});
    server->route("/tohttp/version.json",
                  Response{302, {{"Location", "http://127.0.0.1:" + std::to_string(server->port()) +
                                                  "/good/version.json"}},
                           ""});
    // A chain of ten redirects is followed; one more is refused.
    for (int i = 0; i < 10; ++i)
        server->route("/r" + std::to_string(i) + "/version.json",
                      Response{302, {{"Location", server->base() + (i == 9 ? "/good" : "/r" + std::to_string(i + 1)) +
                                                      "/version.json"}},
                               ""});
    server->route("/r-1/version.json", Response{301, {{"Location", server->base() + "/r0/version.json"}}, ""});
    Response stall{200, {}, R"({"version":"3.0"})"};
    stall.stall = true;
    stall.stall_after = 3;
    server->route("/stall/version.json", stall);
    // 200 KB of nested lists: refused before any value is built.
    server->route("/deep/version.json", Response{200, {}, "{\"version\":\"3.0\",\"x\":" + std::string(100000, '[') +
                                                             std::string(100000, ']') + "}"});
    server->route("/big/version.json",
                  Response{200, {}, "{\"version\":\"3.0\",\"pad\":\"" + std::string(5000, 'x') + "\"}"});

    auto got = updater::check("  " + server->base() + "/good//  ", net);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)["version"], "3.0");
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/good/version.json");
    EXPECT_EQ(reqs[0].headers["user-agent"], "Quorvane");
    EXPECT_EQ(reqs[0].headers["cache-control"], "no-cache");

    EXPECT_TRUE(updater::check(server->base() + "/nullv", net).has_value());
    EXPECT_TRUE(updater::check(server->base() + "/moved", net).has_value());
    EXPECT_TRUE(updater::check(server->base() + "/r0", net).has_value());

    updater::NetOptions small = net;
    small.max_manifest_bytes = 1000;
    updater::NetOptions system_trust = net;
    system_trust.ca_file.clear();
    struct Case {
        std::string base;
        const updater::NetOptions* options;
    };
    const std::string b = server->base();
    const Case refused[] = {
        {b + "/missing", &net},   {b + "/html", &net},   {b + "/bom", &net},
        {b + "/array", &net},     {b + "/nover", &net},  {b + "/utf8", &net},
        {b + "/err", &net},       {b + "/tohttp", &net}, {b + "/stall", &net},
        {b + "/r-1", &net},       {b + "/deep", &net},
        {b + "/big", &small},     {b + "/good", &system_trust},
        {"https://127.0.0.1:" + std::to_string(testsupport::closed_port()), &net},
    };
    for (const auto& c : refused) EXPECT_FALSE(updater::check(c.base, *c.options).has_value()) << c.base;

    // No request at all for these.
    int before = server->connections();
    const std::string plain = "http://127.0.0.1:" + std::to_string(server->port()) + "/good";
    for (const std::string& base : {std::string(), std::string("   "), std::string("///"), plain})
        EXPECT_FALSE(updater::check(base, net).has_value()) << base;
    EXPECT_EQ(server->connections(), before);
}

TEST_F(UpdaterNet, UpdateCheckFallsBackToTheMirrorAndDownloadsFromIt) {
    server->route("/mirror/version.json", Response{200, {}, R"({"version":"99.0","notes":"fixes"})"});
    std::vector<std::function<void()>> posted;
    std::vector<std::string> log_lines;
    std::string asked_url;
    bool quit = false;
    updater::UpdateCheckUi ui;
    ui.log = [&](const std::string& l) { log_lines.push_back(l); };
    ui.show_error = [&](const std::string& t, const std::string& x) { log_lines.push_back("error box " + t + x); };
    ui.show_info = [&](const std::string& t, const std::string& x) { log_lines.push_back("info box " + t + x); };
    ui.ask_yes_no = [](const std::string&, const std::string&) { return true; };
    ui.stop_running_tools = [] {};
    ui.post = [&](std::function<void()> f) { posted.push_back(std::move(f)); };
    ui.quit = [&] { quit = true; };
    updater::UpdateCheckServices services;
    services.check = [&](const std::string& url) { return updater::check(url, net); };
    services.download_and_apply = [&](const std::string& url, const Json& m, const updater::LogFn&) {
        asked_url = url;
        EXPECT_EQ(m["notes"], "fixes");
        return core::Result<bool>(true);
    };
    services.start_worker = [](std::function<void()> f) { f(); };
    const std::string main_url = "https://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/main";
    const std::string mirror_url = server->base() + "/mirror";
    updater::UpdateCheck check({main_url, mirror_url}, "2.2.36", ui, services);
    check.check_update();
    EXPECT_EQ(asked_url, mirror_url);
    for (auto& f : posted) f();
    EXPECT_TRUE(quit);
}

TEST_F(UpdaterNet, GoodUpdateIsStagedSwappedAndTheNewVersionStarted) {
    const std::string stub = testsupport::read_bytes(UPDATER_TEST_STUB);
    testsupport::write_bytes(prog / "tarnwick", "old version");
    fs::permissions(prog / "tarnwick", fs::perms(0755));
    testsupport::write_bytes(prog / "old_lib.so", "old lib");
    testsupport::write_bytes(prog / "keep.txt", "keep");
    testsupport::write_bytes(prog / "settings.json", "{}");
    fs::create_directories(prog / "lib");
    fs::create_directories(prog / "fails");
    testsupport::write_bytes(prog / "lib" / "plugin.so", "old plugin");
    testsupport::write_bytes(prog / "fails" / "x.png", "capture");
    testsupport::write_bytes(outside / "victim.txt", "not ours");
    fs::create_directory_symlink(outside, prog / "linked");
    // The user keeps diagnostic images on another disk.
    fs::create_directories(outside / "debug");
    fs::create_directory_symlink(outside / "debug", prog / "debug");

    // The archive also carries copies of the user's data, which must not
    // replace what the user has.
    std::string archive = testsupport::make_zip(
        {
            {"tarnwick", stub, 0100755},
            {"lib/", "", 040755},
            {"lib/plugin.so", "new plugin", 0100644},
            {"data/new.txt", "fresh", 0},
            {"settings.json", "{\"reset\": true}", 0100644},
            {"glyph_templates.npz", "maker's templates", 0100644},
            {"fails/x.png", "maker's capture", 0100644},
            {"letters/", "", 040755},
            {"letters/a.png", "maker's letter", 0100644},
            {"debug/", "", 040755},
            {"debug/frame.png", "maker's frame", 0100644},
        },
        root);
    Json manifest = serve("pkg-9.zip", archive);
    std::string upper = manifest["sha256"].get<std::string>();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    manifest["sha256"] = upper;
    manifest["delete"] = {"old_lib.so", "settings.json", "fails/x.png", "../outside/victim.txt",
                          "linked/victim.txt", "lib"};

    ::setenv("TARNWICK_STUB_MARK", (root / "started.txt").c_str(), 1);
    opt.wait_pid = start_sleeper();
    auto done = updater::download_and_apply(server->base() + "/u/", manifest, logger(), opt);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(done.value());
    ASSERT_EQ(helpers.size(), 1u);
    // Each entry refused before the swap is one line in the log and in the
    // swap's report.
    const std::vector<std::string> refused = {"settings.json", "fails/x.png", "../outside/victim.txt"};
    {
        std::lock_guard lock(m);
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines.front(), "กำลังดาวน์โหลด pkg-9.zip ...");
        EXPECT_EQ(lines[lines.size() - 5], msg::DIGEST_OK);
        for (std::size_t i = 0; i < refused.size(); ++i)
            EXPECT_EQ(lines[lines.size() - 4 + i], msg::DELETION_SKIPPED + refused[i]);
        EXPECT_EQ(lines.back(), msg::READY);
    }
    ASSERT_EQ(update_folders().size(), 1u);
    {
        std::string report = testsupport::read_bytes(update_folders()[0] / "swap.log");
        for (const auto& r : refused) {
            const std::string line = "skipped an unsafe deletion: " + r + "\n";
            auto at = report.find(line);
            EXPECT_NE(at, std::string::npos) << report;
            EXPECT_EQ(report.find(line, at + 1), std::string::npos) << report;
        }
    }
    auto reqs = server->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/u/pkg-9.zip");
    EXPECT_EQ(reqs[0].headers["user-agent"], "Quorvane");
    EXPECT_EQ(reqs[0].headers.count("cache-control"), 0u);

    // The helper waits while the old program runs.
    auto before = snapshot();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(wait_child(helpers[0], 0.01), -1);

    ::kill(static_cast<pid_t>(sleeper), SIGKILL);
    wait_child(sleeper, 5);
    sleeper = 0;
    EXPECT_EQ(wait_child(helpers[0], 20), updater::SWAP_OK);
    helpers.clear();

    EXPECT_EQ(testsupport::read_bytes(prog / "tarnwick"), stub);
    EXPECT_TRUE((fs::status(prog / "tarnwick").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(testsupport::read_bytes(prog / "lib" / "plugin.so"), "new plugin");
    EXPECT_EQ(testsupport::read_bytes(prog / "data" / "new.txt"), "fresh");
    EXPECT_FALSE(fs::exists(prog / "old_lib.so"));
    EXPECT_EQ(testsupport::read_bytes(prog / "keep.txt"), "keep");
    EXPECT_EQ(testsupport::read_bytes(prog / "settings.json"), "{}");
    EXPECT_EQ(testsupport::read_bytes(prog / "fails" / "x.png"), "capture");
    EXPECT_FALSE(fs::exists(prog / "glyph_templates.npz"));
    EXPECT_FALSE(fs::exists(prog / "letters"));
    EXPECT_TRUE(fs::is_symlink(prog / "debug"));
    EXPECT_TRUE(fs::is_empty(outside / "debug"));
    EXPECT_EQ(testsupport::read_bytes(outside / "victim.txt"), "not ours");
    EXPECT_TRUE(fs::is_directory(prog / "lib"));
    for (const auto& e : fs::recursive_directory_iterator(prog))
        EXPECT_EQ(e.path().string().find("~tarnwick"), std::string::npos) << e.path();
    EXPECT_TRUE(update_folders().empty());

    ASSERT_TRUE(wait_for_file(root / "started.txt", 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The deletions the swap refused reach the new version for its log.
    EXPECT_EQ(testsupport::read_bytes(root / "started.txt"), "started " + (prog / "tarnwick").string() +
                                                                 "\nskipped an unsafe deletion: linked/victim.txt\n"
                                                                 "skipped a deletion that is no plain file: lib\n");
    ::unsetenv("TARNWICK_STUB_MARK");
}

TEST_F(UpdaterNet, ProgressLinesCountWholeBlocks) {
    // 3 MB in 48 blocks: the Thai figures are those of 65536-byte reads.
    const std::string body(3145728, 'x');
    Json manifest = serve("big.zip", body);
    auto done = updater::download_and_apply(server->base() + "/u", manifest, logger(), opt);
    ASSERT_FALSE(done.ok());
    // The page is no archive, which shows only after the digest passed.
    EXPECT_EQ(done.error(), msg::NOT_A_ZIP);
    std::vector<std::string> want = {"กำลังดาวน์โหลด big.zip ..."};
    const int pcts[] = {10, 20, 31, 41, 50, 60, 70, 81, 91, 100};
    const int mbs[] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3};
    for (int i = 0; i < 10; ++i)
        want.push_back("ดาวน์โหลดแล้ว " + std::to_string(pcts[i]) + "% (" + std::to_string(mbs[i]) + "/3 MB)");
    want.push_back(msg::DIGEST_OK);
    EXPECT_EQ(lines, want);
    // The failed apply keeps its folder but not the archive it fetched.
    ASSERT_EQ(update_folders().size(), 1u);
    EXPECT_TRUE(fs::is_empty(update_folders()[0]));

    // Without a length there is nothing to count against.
    lines.clear();
    Response unsized{200, {}, std::string(200000, 'y')};
    unsized.send_length = false;
    server->route("/u/unsized.zip", unsized);
    manifest = Json{{"version", "9"}, {"zip", "unsized.zip"}, {"sha256", testsupport::sha256_hex(unsized.body)}};
    done = updater::download_and_apply(server->base() + "/u", manifest, logger(), opt);
    EXPECT_EQ(done.error(), msg::NOT_A_ZIP);
    EXPECT_EQ(lines, (std::vector<std::string>{"กำลังดาวน์โหลด unsized.zip ...", msg::DIGEST_OK}));

    // Without "zip" the archive is update.zip; a name with a slash is asked
    // for under the base unchanged. Either way it is saved as update.zip.
    server->route("/u/update.zip", Response{200, {}, "a"});
    server->route("/u/sub/pkg.zip", Response{200, {}, "b"});
    const Json unnamed{{"version", "9"}, {"sha256", testsupport::sha256_hex("a")}};
    const Json nested{{"version", "9"}, {"zip", "sub/pkg.zip"}, {"sha256", testsupport::sha256_hex("b")}};
    for (const Json& m : {unnamed, nested}) {
        lines.clear();
        EXPECT_EQ(updater::download_and_apply(server->base() + "/u", m, logger(), opt).error(), msg::NOT_A_ZIP);
        EXPECT_EQ(lines.front(), "กำลังดาวน์โหลด " + m.value("zip", std::string("update.zip")) + " ...");
    }
    auto reqs = server->requests();
    ASSERT_GE(reqs.size(), 2u);
    EXPECT_EQ(reqs[reqs.size() - 2].path, "/u/update.zip");
    EXPECT_EQ(reqs.back().path, "/u/sub/pkg.zip");
    for (const auto& folder : update_folders()) EXPECT_TRUE(fs::is_empty(folder)) << folder;
}

TEST_F(UpdaterNet, HostileUpdatesAreRefusedWithNothingOutsideTheUpdateFolder) {
    testsupport::write_bytes(prog / "tarnwick", "old version");
    testsupport::write_bytes(prog / "settings.json", "{}");
    const std::string good = testsupport::make_zip({{"tarnwick", "new", 0100755}}, root);
    const std::string port = std::to_string(server->port());

    auto zip_case = [&](std::vector<ZipMember> members) { return testsupport::make_zip(members, root); };
    // A member whose name holds a NUL byte: the library would show it as a blank.
    std::string nul_zip = zip_case({{"aXb.txt", "x"}});
    for (std::size_t p = 0; (p = nul_zip.find("aXb", p)) != std::string::npos; ++p) nul_zip[p + 1] = '\0';

    // A member declared as 1 KiB whose data unpacks to 8 MiB: only the
    // sizes in the headers are changed, the data and its checksum are real.
    std::string understated = zip_case({{"tarnwick", "new", 0100755}, {"zeros", std::string(8 << 20, '\0')}});
    for (const auto& [sig, off] : {std::pair{std::string("PK\3\4"), 22}, {std::string("PK\1\2"), 24}}) {
        std::size_t p = understated.rfind(sig);
        ASSERT_NE(p, std::string::npos);
        std::size_t size_at = p + static_cast<std::size_t>(off);
        ASSERT_EQ(static_cast<unsigned char>(understated[size_at + 2]), 0x80u);  // 8 MiB, little-endian
        understated.replace(size_at, 4, std::string("\0\4\0\0", 4));
    }

    updater::ApplyOptions small_archive = opt;
    small_archive.net.max_archive_bytes = 100000;
    updater::ApplyOptions few_members = opt;
    few_members.max_members = 3;
    updater::ApplyOptions small_unpacked = opt;
    small_unpacked.max_unpacked_bytes = 1 << 20;
    updater::ApplyOptions system_trust = opt;
    system_trust.net.ca_file.clear();

    Response big{200, {}, std::string(300000, 'z')};
    Response big_unsized = big;
    big_unsized.send_length = false;
    server->route("/u/big.zip", big);
    server->route("/u/big-unsized.zip", big_unsized);
    Response stall_head{200, {}, good};
    stall_head.stall = true;
    Response stall_body = stall_head;
    stall_body.stall_after = 10;
    server->route("/u/stall-head.zip", stall_head);
    server->route("/u/stall-body.zip", stall_body);
    server->route("/u/tohttp.zip", Response{302, {{"Location", "http://127.0.0.1:" + port + "/u/good.zip"}}, ""});
    server->route("/u/good.zip", Response{200, {}, good});

    auto with = [](Json m, const std::string& key, Json value) {
        if (value.is_discarded()) m.erase(key);
        else m[key] = std::move(value);
        return m;
    };
    const Json gm = Json{{"version", "9"}, {"zip", "good.zip"}, {"sha256", testsupport::sha256_hex(good)}};
    const Json removed = Json(Json::value_t::discarded);
    std::vector<ZipMember> many(5, ZipMember{"", "x"});
    for (int i = 0; i < 5; ++i) many[static_cast<std::size_t>(i)].name = "f" + std::to_string(i);

    struct Case {
        const char* what;
        std::string base;
        Json manifest;
        const updater::ApplyOptions* options;
        std::string error;  // exact, or a prefix ending in ": "
    };
    const std::string b = server->base() + "/u";
    const std::string dl = msg::DOWNLOAD_FAILED;
    const std::string bad = msg::BAD_MANIFEST;
    std::vector<Case> cases = {
        {"wrong digest", b, with(gm, "sha256", std::string(64, 'a')), &opt, msg::DIGEST_MISMATCH},
        {"missing digest", b, with(gm, "sha256", removed), &opt, msg::DIGEST_MISSING},
        {"null digest", b, with(gm, "sha256", nullptr), &opt, msg::DIGEST_MISSING},
        {"empty digest", b, with(gm, "sha256", ""), &opt, msg::DIGEST_MISSING},
        {"digest with a blank", b, with(gm, "sha256", " " + gm["sha256"].get<std::string>().substr(1)), &opt,
         msg::DIGEST_MISSING},
        {"digest not text", b, with(gm, "sha256", 5), &opt, bad + "sha256"},
        {"http address", "http://127.0.0.1:" + port + "/u", gm, &opt, dl},
        {"redirect to http", b, with(gm, "zip", "tohttp.zip"), &opt, dl},
        {"untrusted certificate", b, gm, &system_trust, dl},
        {"not found", b, with(gm, "zip", "missing.zip"), &opt, dl},
        {"stall before the answer", b, with(gm, "zip", "stall-head.zip"), &opt, dl},
        {"stall in the body", b, with(gm, "zip", "stall-body.zip"), &opt, dl},
        {"oversize archive", b, with(gm, "zip", "big.zip"), &small_archive, dl},
        {"oversize archive without length", b, with(gm, "zip", "big-unsized.zip"), &small_archive, dl},
        {"zip-slip", b, serve("slip.zip", zip_case({{"ok.txt", "x"}, {"../evil.txt", "x"}})), &opt, msg::UNSAFE_PATH},
        {"deep zip-slip", b, serve("slip2.zip", zip_case({{"a/../../staging2/evil.txt", "x"}})), &opt,
         msg::UNSAFE_PATH},
        {"absolute member", b, serve("abs.zip", zip_case({{"/tmp/evil.txt", "x"}})), &opt, msg::UNSAFE_PATH},
        {"backslash member", b, serve("bs.zip", zip_case({{"..\\evil.txt", "x"}})), &opt, msg::UNSAFE_PATH},
        {"NUL in a member", b, serve("nul.zip", nul_zip), &opt, msg::UNSAFE_PATH},
        {"link member", b, serve("link.zip", zip_case({{"ok.txt", "x"}, {"lnk", "/etc", 0120777}})), &opt,
         msg::UNSAFE_PATH},
        {"too many members", b, serve("many.zip", zip_case(many)), &few_members, msg::TOO_LARGE},
        {"unpacks too large", b, serve("bomb.zip", zip_case({{"zeros", std::string(4 << 20, '\0')}})),
         &small_unpacked, msg::TOO_LARGE},
        {"member unpacks past its declared size", b, serve("understated.zip", understated), &opt, msg::TOO_LARGE},
        // Two spellings of one file; the zip library itself refuses exact twins.
        {"duplicate member", b, serve("dup.zip", zip_case({{"a/x.txt", "1"}, {"a/./x.txt", "2"}})), &opt,
         msg::UNSAFE_PATH},
        {"delete as text", b, with(gm, "delete", "settings.json"), &opt, bad + "delete"},
        {"delete entry not text", b, with(gm, "delete", Json::array({"a", 1})), &opt, bad + "delete"},
        {"delete as object", b, with(gm, "delete", Json::object({{"a", 1}})), &opt, bad + "delete"},
        {"zip not text", b, with(gm, "zip", 7), &opt, bad + "zip"},
        {"zip null", b, with(gm, "zip", nullptr), &opt, bad + "zip"},
        {"manifest not an object", b, Json::array({gm}), &opt, bad + "version.json"},
    };

    const auto before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto folders_before = update_folders().size();
        auto done = updater::download_and_apply(c.base, c.manifest, logger(), *c.options);
        ASSERT_FALSE(done.ok());
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
        } else {
            EXPECT_EQ(done.error(), c.error);
        }
        EXPECT_TRUE(helpers.empty());
        EXPECT_EQ(snapshot(), before);
        // Nothing fetched or unpacked stays behind; the folder may.
        auto folders = update_folders();
        if (folders.size() > folders_before) {
            EXPECT_TRUE(fs::is_empty(folders.back())) << folders.back();
        }
    }
    EXPECT_TRUE(server->requests().size() < cases.size() + 1);
}

TEST_F(UpdaterNet, RefusedManifestsTouchNothingAtAll) {
    // Refusals decided by the manifest or the address come before any folder
    // or request.
    const Json no_digest = Json{{"version", "9"}};
    const Json text_delete = Json{{"version", "9"}, {"sha256", std::string(64, 'a')}, {"delete", "x"}};
    const Json good = Json{{"version", "9"}, {"sha256", std::string(64, 'a')}};
    EXPECT_FALSE(updater::download_and_apply(server->base(), no_digest, logger(), opt).ok());
    EXPECT_FALSE(updater::download_and_apply(server->base(), text_delete, logger(), opt).ok());
    EXPECT_FALSE(updater::download_and_apply("http://127.0.0.1:" + std::to_string(server->port()), good,
                                             logger(), opt)
                     .ok());
    EXPECT_FALSE(updater::download_and_apply("", good, logger(), opt).ok());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(update_folders().empty());
    EXPECT_EQ(server->connections(), 0);
}

class SwapHelper : public UpdaterNet {
protected:
    // An update folder as download_and_apply leaves it.
    fs::path make_update_folder(const std::map<std::string, std::string>& files) {
        std::string tmpl = (temp / "quorvane_upd_XXXXXX").string();
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
        fs::path staging = fs::path(tmpl) / "staging";
        for (const auto& [rel, data] : files) {
            fs::create_directories((staging / rel).parent_path());
            testsupport::write_bytes(staging / rel, data);
        }
        fs::create_directories(staging);
        return tmpl;
    }

    // Runs the helper for a program that has already ended; its exit code.
    int run(const std::vector<std::string>& args, const fs::path& report) {
        auto old = updater::detail::spawn_detached({UPDATER_TEST_STUB}, {});
        EXPECT_TRUE(old.ok());
        wait_child(old.value_or(0), 10);
        std::vector<std::string> argv = {UPDATER_TEST_HELPER, updater::SWAP_HELPER_FLAG};
        for (const auto& a : args) argv.push_back(a == "PID" ? std::to_string(old.value_or(0)) : a);
        auto helper = updater::detail::spawn_detached(argv, report);
        EXPECT_TRUE(helper.ok());
        return wait_child(helper.value_or(0), 20);
    }
};

TEST_F(SwapHelper, FailedSwapPutsOldFilesBackAndKeepsTheStagedFiles) {
    testsupport::write_bytes(prog / "a.txt", "old a");
    testsupport::write_bytes(prog / "gone.txt", "old gone");
    fs::create_directories(prog / "blocked");  // a folder where the update has a file
    fs::path upd = make_update_folder({{"a.txt", "new a"}, {"b/new.txt", "new b"}, {"blocked", "file"}});
    const auto before = snapshot();
    int rc = run({upd.string(), prog.string(), "PID", (prog / "tarnwick").string(), "gone.txt"},
                 root / "report.txt");
    EXPECT_EQ(rc, updater::SWAP_FAILED);
    EXPECT_EQ(testsupport::read_bytes(prog / "a.txt"), "old a");
    EXPECT_EQ(testsupport::read_bytes(prog / "gone.txt"), "old gone");
    EXPECT_FALSE(fs::exists(prog / "b"));
    EXPECT_EQ(testsupport::read_bytes(upd / "staging" / "a.txt"), "new a");
    EXPECT_EQ(testsupport::read_bytes(upd / "staging" / "blocked"), "file");
    std::string report = testsupport::read_bytes(root / "report.txt");
    EXPECT_NE(report.find("update failed"), std::string::npos) << report;
    auto after = snapshot();
    after.erase("report.txt");
    EXPECT_EQ(after, before);
}

TEST_F(SwapHelper, EveryDeletionNotDoneIsOneLineOfTheReport) {
    testsupport::write_bytes(prog / "gone.txt", "old");
    testsupport::write_bytes(outside / "victim.txt", "not ours");
    fs::create_directory_symlink(outside, prog / "linked");
    fs::create_directories(prog / "lib");
    fs::path upd = make_update_folder({{"a.txt", "new a"}});
    ::setenv("TARNWICK_STUB_MARK", (root / "started.txt").c_str(), 1);
    int rc = run({upd.string(), prog.string(), "PID", UPDATER_TEST_STUB, "gone.txt",
                  "linked/victim.txt", "lib", "two\nlines", "missing.txt"},
                 root / "report.txt");
    ::unsetenv("TARNWICK_STUB_MARK");
    EXPECT_EQ(rc, updater::SWAP_OK);
    // The report goes with the update folder; the new program is handed its
    // refused deletions for its log.
    const std::string notes = "skipped an unsafe deletion: linked/victim.txt\n"
                              "skipped a deletion that is no plain file: lib\n"
                              "skipped an unsafe deletion: two\\x0alines\n";
    EXPECT_TRUE(wait_for_file(root / "started.txt", 20));
    for (int i = 0; i < 200 && testsupport::read_bytes(root / "started.txt").find("lines") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testsupport::read_bytes(root / "started.txt"), "started " + std::string(UPDATER_TEST_STUB) + "\n" + notes);
    EXPECT_FALSE(fs::exists(prog / "gone.txt"));
    EXPECT_EQ(testsupport::read_bytes(outside / "victim.txt"), "not ours");
    EXPECT_TRUE(fs::is_directory(prog / "lib"));
    std::string report = testsupport::read_bytes(root / "report.txt");
    for (const char* line : {"skipped an unsafe deletion: linked/victim.txt\n",
                             "skipped a deletion that is no plain file: lib\n",
                             "skipped an unsafe deletion: two\\x0alines\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << report;
    EXPECT_EQ(report.find("gone.txt"), std::string::npos) << report;
    EXPECT_EQ(report.find("missing.txt"), std::string::npos) << report;
}

TEST_F(SwapHelper, RefusesArgumentsThatDoNotNameAnUpdate) {
    testsupport::write_bytes(prog / "a.txt", "old a");
    fs::path upd = make_update_folder({{"a.txt", "new a"}});
    fs::path other = root / "not_an_update";
    fs::create_directories(other / "staging");
    testsupport::write_bytes(other / "staging" / "a.txt", "evil");
    const std::string exe = (prog / "tarnwick").string();
    const std::vector<std::vector<std::string>> bad = {
        {other.string(), prog.string(), "PID", exe},
        {upd.string(), "relative/prog", "PID", exe},
        {upd.string(), prog.string(), "12x", exe},
        {upd.string(), prog.string(), "0", exe},
        {upd.string(), prog.string(), "PID"},
    };
    const auto before = snapshot();
    for (const auto& args : bad) EXPECT_EQ(run(args, root / "report.txt"), updater::SWAP_REFUSED);
    auto after = snapshot();
    after.erase("report.txt");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::exists(upd / "staging" / "a.txt"));
}

}  // namespace
