// The settings store: what a start makes of every kind of settings.json, and
// that saving never loses the file or the values in memory.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "shell/settings.h"

namespace fs = std::filesystem;
using core::Json;
using shell::load_settings;
using shell::save_settings;

namespace {

const std::string SUFFIX = " — สำรองไฟล์เดิมไว้ที่ settings.json.broken";

class SettingsFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tw-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = dir / "settings.json";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string read(const fs::path& p) { return core::read_file(p).value_or("<missing>"); }
    std::vector<std::string> keys(const Json& j) {
        std::vector<std::string> out;
        for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
        return out;
    }

    fs::path dir, path;
};

// The whole file a fresh start writes: the 24 defaults in order, CR LF, two
// spaces, reals with their shortest form, no line break at the end.
const char* DEFAULTS_FILE =
    "{\r\n"
    "  \"region\": null,\r\n"
    "  \"result_region\": null,\r\n"
    "  \"result_watch_secs\": 2.5,\r\n"
    "  \"save_fails\": true,\r\n"
    "  \"val_min\": 150,\r\n"
    "  \"sat_max\": 90,\r\n"
    "  \"key_delay_min\": 0.08,\r\n"
    "  \"key_delay_max\": 0.2,\r\n"
    "  \"hold_key\": \"e\",\r\n"
    "  \"hold_duration\": 0.8,\r\n"
    "  \"do_hold\": true,\r\n"
    "  \"after_delay\": 0.3,\r\n"
    "  \"repress_start\": true,\r\n"
    "  \"idle_retry_secs\": 1.5,\r\n"
    "  \"loop_delay\": 0.05,\r\n"
    "  \"dry_run\": false,\r\n"
    "  \"hotkey_toggle\": \"f5\",\r\n"
    "  \"hotkey_quit\": \"f9\",\r\n"
    "  \"update_url\": \"\",\r\n"
    "  \"active_tab\": 0,\r\n"
    "  \"cfg_ver\": 3,\r\n"
    "  \"log_overlay\": false,\r\n"
    "  \"log_overlay_pos\": null,\r\n"
    "  \"bee\": {\r\n"
    "    \"region\": null,\r\n"
    "    \"human\": true\r\n"
    "  }\r\n"
    "}";

TEST_F(SettingsFiles, NoFileGivesDefaultsAndTheFirstSaveWritesThemInOrder) {
    auto loaded = load_settings(path);
    EXPECT_EQ(loaded.data, shell::DEFAULTS);
    EXPECT_FALSE(loaded.error);
    EXPECT_FALSE(fs::exists(path)) << "the load must write nothing";
    ASSERT_TRUE(save_settings(loaded.data, path));
    EXPECT_EQ(read(path), DEFAULTS_FILE);
    EXPECT_EQ(load_settings(path).data, shell::DEFAULTS);
}

TEST_F(SettingsFiles, WrittenTextKeepsNonAsciiRealsAndNesting) {
    Json d = shell::DEFAULTS;
    d["region"] = Json{{"left", 10}, {"top", -5}, {"width", 600}, {"height", 120}};
    d["max_wave_secs"] = 7.0;
    d["note"] = "นั่งสมาธิ";
    d["log_overlay_pos"] = Json::array({40, 300});
    d["empty"] = Json::array();
    ASSERT_TRUE(save_settings(d, path));
    std::string text = read(path);
    EXPECT_NE(text.find("  \"region\": {\r\n    \"left\": 10,\r\n    \"top\": -5,"), std::string::npos);
    EXPECT_NE(text.find("\"max_wave_secs\": 7.0,\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"note\": \"นั่งสมาธิ\""), std::string::npos);
    EXPECT_NE(text.find("\"log_overlay_pos\": [\r\n    40,\r\n    300\r\n  ],"), std::string::npos);
    EXPECT_NE(text.find("\"empty\": []\r\n}"), std::string::npos);
    auto back = load_settings(path).data;
    EXPECT_EQ(back, d);
    EXPECT_TRUE(back["max_wave_secs"].is_number_float());
}

// Files that cannot be read: the pure defaults, the warning, and the old
// content kept aside, with settings.json itself untouched.
TEST_F(SettingsFiles, UnreadableFilesAreKeptAsideAndGiveTheDefaults) {
    const std::string cases[] = {
        "",
        "this is not json",
        "{\"val_min\": 10,",
        "[1, 2, 3]",
        "\"text\"",
        "\xEF\xBB\xBF{\"val_min\": 10}",
        "{\"bee\": 5}",
        "{\"bee\": \"xy\"}",
        "{\"bee\": [[\"human\"]]}",
        "{\"cfg_ver\": \"two\"}",
        "{\"cfg_ver\": [2]}",
        "{\"cfg_ver\": {\"v\": 2}}",
        // Deep enough to overrun the stack of a recursive parser.
        "{\"region\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        fs::remove(dir / "settings.json.broken");
        write(text);
        auto loaded = load_settings(path);
        EXPECT_EQ(loaded.data, shell::DEFAULTS);
        ASSERT_TRUE(loaded.error);
        EXPECT_EQ(loaded.error->rfind("อ่าน settings.json ไม่ได้ (", 0), 0u) << *loaded.error;
        EXPECT_TRUE(loaded.error->ends_with(")" + SUFFIX)) << *loaded.error;
        EXPECT_EQ(read(dir / "settings.json.broken"), text);
        EXPECT_EQ(read(path), text);
    }
}

TEST_F(SettingsFiles, BackupThatCannotBeMadeLeavesTheWarningWithoutItsSuffix) {
    write("{broken");
    fs::create_directory(dir / "settings.json.broken");  // a copy cannot replace a folder
    auto loaded = load_settings(path);
    EXPECT_EQ(loaded.data, shell::DEFAULTS);
    ASSERT_TRUE(loaded.error);
    EXPECT_TRUE(loaded.error->ends_with(")")) << *loaded.error;
    EXPECT_EQ(loaded.error->find(SUFFIX), std::string::npos);
    // Without a copy the file is the only one of what it holds: never replaced.
    EXPECT_FALSE(save_settings(loaded.data, path).ok());
    EXPECT_EQ(read(path), "{broken");
}

// A settings.json linked to a file elsewhere that is no settings file: neither
// copied into the program folder nor replaced by the first save.
TEST_F(SettingsFiles, LinkToAForeignFileIsNeitherCopiedNorReplaced) {
    const fs::path foreign = dir / "elsewhere.conf";
    std::ofstream(foreign) << "root:x:0:0";
    fs::create_symlink(foreign, path);
    auto loaded = load_settings(path);
    ASSERT_TRUE(loaded.error);
    EXPECT_FALSE(fs::exists(dir / "settings.json.broken"));
    EXPECT_FALSE(save_settings(loaded.data, path).ok());
    EXPECT_EQ(read(foreign), "root:x:0:0");
    EXPECT_TRUE(fs::is_symlink(path));
}

// A linked settings file that reads well stays linked when it is saved.
TEST_F(SettingsFiles, LinkedFileStaysLinkedAndKeepsItsPermissions) {
    const fs::path real = dir / "real.json";
    ASSERT_TRUE(save_settings(shell::DEFAULTS, real));
    fs::permissions(real, fs::perms(0600));
    fs::create_symlink("real.json", path);
    Json d = load_settings(path).data;
    d["val_min"] = 170;
    ASSERT_TRUE(save_settings(d, path));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(load_settings(real).data["val_min"], 170);
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));
}

// A FIFO or a link to a device in the place of the file: read without
// blocking or growing, and never copied aside or replaced.
TEST_F(SettingsFiles, FilesThatAreNoRegularFilesGiveTheDefaults) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    auto loaded = load_settings(path);
    EXPECT_EQ(loaded.data, shell::DEFAULTS);
    EXPECT_TRUE(loaded.error);
    EXPECT_FALSE(fs::exists(dir / "settings.json.broken"));
    EXPECT_FALSE(save_settings(loaded.data, path).ok());
    EXPECT_TRUE(fs::is_fifo(path));
    fs::remove(path);

    fs::create_symlink("/dev/zero", path);
    loaded = load_settings(path);
    EXPECT_EQ(loaded.data, shell::DEFAULTS);
    EXPECT_TRUE(loaded.error);
    EXPECT_FALSE(fs::exists(dir / "settings.json.broken"));
}

struct MergeCase {
    const char* file;
    Json expect;  // members the loaded map must hold
};

TEST_F(SettingsFiles, MergeAndMigrations) {
    const Json region = {{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4}};
    const MergeCase cases[] = {
        // no cfg_ver: taken as version 3, nothing migrated
        {R"({"hotkey_toggle": "f7", "hold_duration": 1.2, "region": {"left": 1, "top": 2, "width": 3, "height": 4}})",
         {{"hotkey_toggle", "f7"}, {"hold_duration", 1.2}, {"region", region}, {"cfg_ver", 3}}},
        // version 1 and every false value: all four changes
        {R"({"cfg_ver": 1, "hotkey_toggle": "f7", "hold_duration": 1.2, "region": {"left": 1}})",
         {{"hotkey_toggle", "f5"}, {"hold_duration", 0.8}, {"region", nullptr}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": null, "hotkey_toggle": "f7", "hold_duration": 1.2})",
         {{"hotkey_toggle", "f5"}, {"hold_duration", 0.8}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": 0, "hotkey_toggle": "f7"})", {{"hotkey_toggle", "f5"}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": false, "hotkey_toggle": "f7"})", {{"hotkey_toggle", "f5"}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": "", "hotkey_toggle": "f7"})", {{"hotkey_toggle", "f5"}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": true, "hotkey_toggle": "f7"})", {{"hotkey_toggle", "f5"}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": 1.9, "hotkey_toggle": "f7"})", {{"hotkey_toggle", "f5"}, {"cfg_ver", 3}}},
        // version 2: only the region and the version change
        {R"({"cfg_ver": 2, "hotkey_toggle": "f7", "hold_duration": 1.2, "region": {"left": 1}})",
         {{"hotkey_toggle", "f7"}, {"hold_duration", 1.2}, {"region", nullptr}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": "2", "hotkey_toggle": "f7", "region": {"left": 1}})",
         {{"hotkey_toggle", "f7"}, {"region", nullptr}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": " +2 ", "hotkey_toggle": "f7"})", {{"hotkey_toggle", "f7"}, {"cfg_ver", 3}}},
        {R"({"cfg_ver": 2.9, "region": {"left": 1}})", {{"region", nullptr}, {"cfg_ver", 3}}},
        // newer versions are left as they are and written back
        {R"({"cfg_ver": 9, "hotkey_toggle": "f7", "region": {"left": 1}})",
         {{"hotkey_toggle", "f7"}, {"region", {{"left", 1}}}, {"cfg_ver", 9}}},
        {R"({"cfg_ver": "99999999999999999999999", "hotkey_toggle": "f7"})",
         {{"hotkey_toggle", "f7"}, {"cfg_ver", "99999999999999999999999"}}},
        // values are taken whatever their type
        {R"({"val_min": "abc", "log_overlay_pos": "here"})",
         {{"val_min", "abc"}, {"log_overlay_pos", "here"}}},
        // bee: null gives the defaults' object, an object is laid over it member by member
        {R"({"bee": null})", {{"bee", {{"region", nullptr}, {"human", true}}}}},
        {R"({"bee": {"extra": 1, "human": false}})",
         {{"bee", {{"region", nullptr}, {"human", false}, {"extra", 1}}}}},
        {R"({"bee": [["human", false], ["x", 2]]})",
         {{"bee", {{"region", nullptr}, {"human", false}, {"x", 2}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write(c.file);
        auto loaded = load_settings(path);
        EXPECT_FALSE(loaded.error) << *loaded.error;
        for (auto it = c.expect.begin(); it != c.expect.end(); ++it)
            EXPECT_EQ(loaded.data[it.key()], it.value()) << it.key();
        EXPECT_EQ(read(path), c.file) << "the load must not rewrite the file";
    }
}

TEST_F(SettingsFiles, ExtraKeysFollowTheDefaultsInStoredOrderAndAreWrittenBack) {
    write(R"({"zeta": 1, "always_on_top": true, "val_min": 99, "alpha": [1]})");
    auto loaded = load_settings(path);
    auto k = keys(loaded.data);
    ASSERT_EQ(k.size(), 27u);
    EXPECT_EQ(k[4], "val_min");
    EXPECT_EQ(loaded.data["val_min"], 99);
    EXPECT_EQ((std::vector<std::string>(k.begin() + 24, k.end())),
              (std::vector<std::string>{"zeta", "always_on_top", "alpha"}));
    ASSERT_TRUE(save_settings(loaded.data, path));
    EXPECT_EQ(keys(load_settings(path).data), k);
}

// The write goes to a temporary file first: a write that fails half-way (here:
// the file-size limit, as a full disk would) leaves the old file whole.
TEST_F(SettingsFiles, FailedWriteLeavesThePreviousFileWhole) {
    Json d = shell::DEFAULTS;
    ASSERT_TRUE(save_settings(d, path));
    const std::string before = read(path);
    d["big"] = std::string(64 * 1024, 'x');

    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = save_settings(d, path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(r);
    EXPECT_EQ(read(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no stray temporary";
}

TEST_F(SettingsFiles, ReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    write("{}");
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_FALSE(save_settings(shell::DEFAULTS, path));
    EXPECT_EQ(read(path), "{}");
}

TEST_F(SettingsFiles, LockedFolderStillTakesChangesInPlace) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write into any folder";
    write("{}");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = save_settings(shell::DEFAULTS, path);
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_TRUE(r);
    EXPECT_EQ(read(path), shell::settings_text(shell::DEFAULTS));
}

TEST(SettingsValues, ConversionsOfHandEditedValues) {
    struct Case {
        Json in;
        std::optional<std::int64_t> as_int;
    };
    const Case cases[] = {
        {2, 2},
        {-3, -3},
        {2.9, 2},
        {-2.9, -2},
        {true, 1},
        {false, 0},
        {"7", 7},
        {" -12\t", -12},
        {"+4", 4},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"x", std::nullopt},
        {"-", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object(), std::nullopt},
        {Json(1e300), INT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::json_to_int(c.in), c.as_int) << c.in.dump();

    for (const Json& falsy :
         {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
        EXPECT_FALSE(shell::json_truthy(falsy)) << falsy.dump();
    for (const Json& truthy :
         {Json(true), Json(-1), Json(0.1), Json(" "), Json("0"), Json::array({0}), Json{{"a", 0}}})
        EXPECT_TRUE(shell::json_truthy(truthy)) << truthy.dump();
}

TEST(SettingsMap, TypedReadsFallBackOnTheWrongType) {
    shell::Settings s(Json{{"a", "text"}, {"b", 3}, {"c", "2"}, {"d", 0.5}, {"e", Json::array()}});
    EXPECT_EQ(s.get_int("a", 7), 7);
    EXPECT_EQ(s.get_int("b", 7), 3);
    EXPECT_EQ(s.get_int("c", 7), 2);
    EXPECT_EQ(s.get_int("missing", 7), 7);
    EXPECT_EQ(s.get_double("a", 1.5), 1.5);
    EXPECT_EQ(s.get_double("b", 1.5), 3.0);
    EXPECT_EQ(s.get_string("b", "x"), "x");
    EXPECT_TRUE(s.get_bool("a", false));
    EXPECT_FALSE(s.get_bool("e", true));
    EXPECT_TRUE(s.get_bool("missing", true));
    s.set("new", 1);
    s.set("a", 2);
    auto snap = s.snapshot();
    EXPECT_EQ(snap.begin().key(), "a");
    EXPECT_EQ((--snap.end()).key(), "new");
}

// The Tk thread changes the map while a worker reads it and takes copies; run
// under the tsan preset this shows any unguarded access.
TEST(SettingsMap, SharedBetweenThreads) {
    shell::Settings s(shell::DEFAULTS);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done) {
            auto copy = s.snapshot();
            EXPECT_TRUE(copy.contains("val_min"));
            (void)s.get_bool("close_menu", false);
        }
    });
    for (int i = 0; i < 2000; ++i) s.set("k" + std::to_string(i % 50), i);
    done = true;
    worker.join();
    EXPECT_EQ(s.get_int("k49", -1), 1999);
}

}  // namespace
