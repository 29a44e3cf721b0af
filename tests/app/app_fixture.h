#pragma once
// A main window on the test's own display, with small test tools and a
// recording stand-in for the desktop services.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/main_app.h"
#include "core/files.h"
#include "tk/tk.h"

namespace apptest {

namespace fs = std::filesystem;

// Records what the window asks of the desktop; hotkeys fire on demand from a
// thread of their own, as the real hook does.
class FakePlatform final : public app::ShellPlatform {
  public:
    core::Result<void> add_hotkey(const std::string& key, std::function<void()> cb) override {
        std::lock_guard lock(m);
        if (rejected.count(key))
            return core::fail("unknown key name \"" + key + "\"");
        hotkeys[key] = std::move(cb);
        return {};
    }
    void remove_hotkeys() override {
        std::lock_guard lock(m);
        ++removed;
        hotkeys.clear();
    }
    core::Result<void> start_fresh_copy() override {
        ++copies_started;
        if (!start_error.empty())
            return core::fail(start_error);
        return {};
    }
    core::Result<void> set_click_through(unsigned long, bool on) override {
        click_through.push_back(on);
        return {};
    }
    // Fires a hotkey from another thread and waits for the callback to return.
    bool press(const std::string& key) {
        std::function<void()> cb;
        {
            std::lock_guard lock(m);
            auto it = hotkeys.find(key);
            if (it == hotkeys.end())
                return false;
            cb = it->second;
        }
        std::thread([cb] { cb(); }).join();
        return true;
    }

    std::mutex m;
    std::map<std::string, std::function<void()>> hotkeys;
    std::set<std::string> rejected;
    int removed = 0;
    int copies_started = 0;
    std::string start_error;
    std::vector<bool> click_through;
};

// What the test tools did, in order, shared by all tools of one test.
struct Journal {
    std::vector<std::string> events;
    void add(std::string e) { events.push_back(std::move(e)); }
};

class TestTool final : public shell::ToolTab {
  public:
    TestTool(const std::string& parent, shell::ToolHost& host, std::string name, Journal& j, int rows = 3)
        : host_(host), name_(std::move(name)), j_(j) {
        frame_ = parent + ".tool";
        tk::call({"ttk::frame", frame_});
        for (int i = 0; i < rows; ++i) {
            std::string b = frame_ + ".b" + std::to_string(i);
            tk::call({"ttk::button", b, "-text", name_ + " ปุ่ม " + std::to_string(i)});
            tk::call({"pack", b, "-fill", "x", "-pady", 4});
        }
    }
    std::string name() const override { return name_; }
    std::string widget() const override { return frame_; }
    bool is_running() const override { return running; }
    void toggle() override {
        j_.add("toggle " + name_);
        if (running) {
            stop();
        } else {
            start();
        }
    }
    void start() {
        host_.claim_start(*this);
        running = true;
        j_.add("start " + name_);
    }
    void stop() override {
        running = false;
        j_.add("stop " + name_);
    }
    void shutdown() override {
        running = false;
        j_.add("shutdown " + name_);
        if (throw_on_shutdown)
            throw std::runtime_error("shutdown failed");
    }

    bool running = false;
    bool throw_on_shutdown = false;

  private:
    shell::ToolHost& host_;
    std::string name_;
    Journal& j_;
    std::string frame_;
};

inline std::string read_text(const fs::path& p) {
    return core::read_file(p).value_or("");
}

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tw-app-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        settings = dir / "settings.json";
        platform = std::make_shared<FakePlatform>();
        tk::init("app_tests");
    }
    void TearDown() override {
        app.reset();
        tk::shutdown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void write_settings(const std::string& text) { std::ofstream(settings, std::ios::binary) << text; }

    // Tools named in tab order; rows makes a page taller.
    void start(std::vector<std::string> tool_names = {"นั่งสมาธิ"}, std::optional<double> ppi = std::nullopt,
               int rows = 3) {
        app::MainAppOptions o;
        o.settings_path = settings;
        o.platform = platform;
        o.pixels_per_inch = ppi;
        for (const auto& n : tool_names)
            o.tools.push_back([this, n, rows](const std::string& parent, shell::ToolHost& host) {
                auto t = std::make_unique<TestTool>(parent, host, n, journal, rows);
                tools.push_back(t.get());
                return t;
            });
        app = std::make_unique<app::MainApp>(".", std::move(o));
        pump(300);
    }

    static void pump(int ms) { tk::pump(ms); }
    // Whether the root window is gone (Tk refuses every command then).
    static bool root_gone() {
        try {
            return !tk::window_exists(".");
        } catch (const tk::TclError&) {
            return true;
        }
    }
    static std::string call(const std::vector<tk::Obj>& words) { return tk::call(words).str(); }

    // The log panel's text without the final line break.
    std::string log_text() { return call({app->widgets().log_txt, "get", "1.0", "end-1c"}); }
    // Lines of the log panel with their time stamps taken off.
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::string text = log_text();
        std::size_t a = 0;
        while (a < text.size()) {
            std::size_t b = text.find('\n', a);
            if (b == std::string::npos)
                b = text.size();
            std::string line = text.substr(a, b - a);
            static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\] )");
            out.push_back(std::regex_replace(line, stamp, ""));
            a = b + 1;
        }
        return out;
    }

    fs::path dir, settings;
    std::shared_ptr<FakePlatform> platform;
    Journal journal;
    std::vector<TestTool*> tools;
    std::unique_ptr<app::MainApp> app;
};

}  // namespace apptest
