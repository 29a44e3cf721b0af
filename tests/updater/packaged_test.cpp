// The packaged edition: the apply step refuses before it logs, makes a folder
// or sends a request; the version check still works.

#include <gtest/gtest.h>
#include <unistd.h>

#include "tls_server.h"
#include "updater/swap_helper.h"
#include "updater/update_check.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using core::Json;

TEST(PackagedEdition, RefusesToApplyButStillChecks) {
    ASSERT_TRUE(updater::is_packaged_edition());
    std::string tmpl = (fs::temp_directory_path() / "updater_packaged_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    fs::path root = tmpl;
    {
        testsupport::TlsServer server(root);
        server.route("/version.json", testsupport::Response{200, {}, R"({"version":"9.0"})"});
        updater::NetOptions net;
        net.ca_file = server.ca_file();
        net.timeout_secs = 2;
        auto manifest = updater::check(server.base(), net);
        ASSERT_TRUE(manifest.has_value());
        int after_check = server.connections();

        fs::path temp = root / "tmp";
        fs::create_directories(temp);
        updater::ApplyOptions opt;
        opt.net = net;
        opt.temp_root = temp;
        opt.program_dir = root;
        std::vector<std::string> lines;
        Json m = *manifest;
        m["sha256"] = std::string(64, 'a');
        auto done = updater::download_and_apply(
            server.base(), m, [&](const std::string& l) { lines.push_back(l); }, opt);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error(), "รุ่นป้องกันการแก้ไฟล์ต้องติดตั้งชุดโปรแกรมใหม่จากผู้ดูแล ไม่รองรับ source update");
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(fs::is_empty(temp));
        EXPECT_EQ(server.connections(), after_check);
    }
    fs::remove_all(root);
}

TEST(PackagedEdition, UpdateCheckReportsTheRefusalAndStaysOpen) {
    std::vector<std::string> events;
    std::vector<std::function<void()>> posted;
    updater::UpdateCheckUi ui;
    ui.log = [&](const std::string& l) { events.push_back("log " + l); };
    ui.show_error = [&](const std::string& t, const std::string& x) { events.push_back("error " + t + " | " + x); };
    ui.ask_yes_no = [](const std::string&, const std::string&) { return true; };
    ui.stop_running_tools = [&] { events.push_back("stop tools"); };
    ui.post = [&](std::function<void()> f) { posted.push_back(std::move(f)); };
    ui.quit = [&] { events.push_back("quit"); };
    updater::UpdateCheckServices s;
    s.check = [](const std::string&) { return std::optional<Json>(Json{{"version", "3"}}); };
    s.start_worker = [](std::function<void()> f) { f(); };
    updater::UpdateCheck check({"A"}, "2.2.36", ui, s);
    check.check_update();
    for (auto& f : posted) f();
    const std::string refusal = updater::msg::PACKAGED_REFUSAL;
    EXPECT_EQ(events, (std::vector<std::string>{"log กำลังตรวจอัปเดต ...", "stop tools",
                                                std::string("log ") + updater::msg::STARTING_DOWNLOAD,
                                                "log อัปเดตไม่สำเร็จ: " + refusal,
                                                "error อัปเดตไม่สำเร็จ | " + refusal}));
}

TEST(PackagedEdition, HelperModeRefuses) {
    std::string a0 = "tarnwick", a1 = updater::SWAP_HELPER_FLAG, a2 = "/tmp/quorvane_upd_x", a3 = "/tmp",
                a4 = "1", a5 = "/bin/true";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
    EXPECT_EQ(updater::run_swap_helper(6, argv), updater::SWAP_REFUSED);
}

}  // namespace
