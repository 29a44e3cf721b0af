#pragma once
// The wave-QTE tab built on the test's own display for a recording host: its
// log lines, saves, message boxes and the monitors it is shown.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/settings.h"
#include "shell/tool_tab.h"
#include "shell/ui_widgets.h"
#include "tk/tk.h"
#include "wave_tool/vesk_tool.h"

namespace tabtest {

namespace fs = std::filesystem;

// The program folder, fixed before anything asks for it.
inline const fs::path& home() {
    static const fs::path d = [] {
        std::string tmpl = (fs::temp_directory_path() / "tarnwick-tab-XXXXXX").string();
        const char* made = ::mkdtemp(tmpl.data());
        fs::path p = made ? made : "/tmp";
        ::setenv("TARNWICK_HOME", p.c_str(), 1);
        return p;
    }();
    return d;
}
// Made before any test runs, removed when the test program ends.
struct HomeFolder {
    HomeFolder() { (void)home(); }
    ~HomeFolder() {
        std::error_code ec;
        fs::remove_all(home(), ec);
    }
};
inline const HomeFolder home_folder;

class FakeHost final : public shell::ToolHost {
  public:
    explicit FakeHost(core::Json data) : settings(std::move(data)) {}
    shell::Settings& s() override { return settings; }
    core::Result<void> save_settings() override {
        ++saves;
        // A real file when one is given, so its failures are the real ones.
        if (file) {
            auto r = shell::save_settings(settings.snapshot(), *file);
            if (r) saved = settings.snapshot();
            return r;
        }
        saved = settings.snapshot();
        return {};
    }
    void log(const std::string& msg) override {
        std::lock_guard lock(m);
        lines.push_back(msg);
    }
    std::string root() const override { return "."; }
    void claim_start(shell::ToolTab&) override { ++claims; }

    std::vector<std::string> log_lines() {
        std::lock_guard lock(m);
        return lines;
    }
    void clear_log() {
        std::lock_guard lock(m);
        lines.clear();
    }

    shell::Settings settings;
    std::optional<fs::path> file;  // none: saves always succeed
    std::atomic<int> saves{0};
    std::atomic<int> claims{0};
    core::Json saved;
    std::mutex m;
    std::vector<std::string> lines;
};

struct Box {
    wave_tool::BoxKind kind;
    std::string title, text;
};

inline std::vector<platform::Monitor> two_monitors() {
    return {{0, 0, 4480, 1440, false}, {0, 0, 1920, 1080, true}, {1920, 0, 2560, 1440, false}};
}

class TabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tk::init("wave_tool_tests");
        shell::apply_dark_theme(".");
        tk::call({"wm", "geometry", ".", "640x780+0+0"});
    }
    void TearDown() override {
        if (tab) {
            tab->shutdown();
            tab->join_workers();
        }
        tab.reset();
        host.reset();
        tk::shutdown();
    }

    // Settings: the shell's defaults with the given members laid over them.
    void build(const core::Json& over = core::Json::object(),
               std::vector<platform::Monitor> monitors = two_monitors(), wave_tool::VeskToolEnv env = {}) {
        core::Json data = shell::DEFAULTS;
        for (const auto& [k, v] : over.items()) data[k] = v;
        host = std::make_unique<FakeHost>(data);
        if (!env.monitors) {
            env.monitors = [this] {
                ++monitor_reads;
                return core::Result<std::vector<platform::Monitor>>(monitor_list);
            };
        }
        monitor_list = std::move(monitors);
        if (!env.message_box)
            env.message_box = [this](wave_tool::BoxKind k, const std::string&, const std::string& title,
                                     const std::string& text) { boxes.push_back({k, title, text}); };
        if (!env.engine)
            env.engine = [this](wave_tool::VeskTool&, core::StopToken& stop) {
                ++engine_runs;
                while (!stop.stop_requested()) stop.wait_for(0.01);
            };
        tab = std::make_unique<wave_tool::VeskTool>(".", *host, std::move(env));
        tk::call({"pack", tab->widget(), "-fill", "both", "-expand", 1});
        tk::update();
    }

    static std::string call(const std::vector<tk::Obj>& w) { return tk::call(w).str(); }
    static std::string cget(const std::string& w, const char* opt) { return call({w, "cget", opt}); }
    static std::string var(const std::string& name) { return tk::get_var(name).str(); }
    static void set(const std::string& name, const std::string& v) { tk::set_var(name, v); }

    template <class F>
    static bool pump_until(F cond, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            tk::pump(10);
            if (cond()) return true;
        }
        return cond();
    }

    // The tab's own lines without its tag.
    std::vector<std::string> tab_lines() {
        std::vector<std::string> out;
        for (const auto& l : host->log_lines()) {
            const std::string tag = "[สมาธิ] ";
            out.push_back(l.rfind(tag, 0) == 0 ? l.substr(tag.size()) : "UNTAGGED " + l);
        }
        return out;
    }

    std::unique_ptr<FakeHost> host;
    std::unique_ptr<wave_tool::VeskTool> tab;
    std::vector<platform::Monitor> monitor_list;
    std::atomic<int> monitor_reads{0};
    std::atomic<int> engine_runs{0};
    std::vector<Box> boxes;
};

}  // namespace tabtest
