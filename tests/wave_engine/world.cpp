#include "world.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "portable.h"
#include "shell/settings.h"

namespace enginetest {

namespace fs = std::filesystem;

core::Json default_settings() {
    core::Json s = shell::DEFAULTS;
    return s;
}

TestHost::TestHost() : settings(default_settings()) {
    dir = test_support::make_temp_dir("tarnwick-engine-ทดสอบ-");
}

TestHost::~TestHost() {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void TestHost::log(const std::string& msg) {
    {
        std::lock_guard lock(m_);
        logs_.push_back(msg);
    }
    if (on_log) on_log(msg);
}

void TestHost::_ask_teach(const cv::Mat&, std::vector<std::string>& letters, const core::Json&) {
    ++teach_calls;
    if (teach_answer) teach_answer(letters);
}

std::vector<std::string> TestHost::logs() const {
    std::lock_guard lock(m_);
    return logs_;
}

int TestHost::count_logs(const std::string& prefix) const {
    std::lock_guard lock(m_);
    int n = 0;
    for (const auto& l : logs_)
        if (l.rfind(prefix, 0) == 0) ++n;
    return n;
}

Row ScriptedDetector::row_of(int n) {
    Row r;
    for (int i = 0; i < n; ++i) r.push_back(Box{100 + 40 * i, 30, 30, 40});
    return r;
}

std::vector<Letter> letters_of(int n) {
    static const std::string abc = "ABCDFGHJKMNOPQRSUVWXYZ";
    std::vector<Letter> out;
    for (int i = 0; i < n; ++i) out.emplace_back(std::string(1, abc[static_cast<std::size_t>(i) % abc.size()]));
    return out;
}

int ScriptedDetector::count_of(const std::string& kind) const {
    int n = 0;
    for (const auto& c : calls)
        if (c.kind == kind) ++n;
    return n;
}

detection::ReadResult ScriptedDetector::detect_letters_scoped(const cv::Mat&, int, int, bool do_ocr, bool fast) {
    std::string kind = fast ? "fast" : do_ocr ? "full" : "count";
    calls.push_back({kind, clock_.now()});
    if (throw_on && *throw_on == kind) throw std::runtime_error("detector failed");
    detection::ReadResult r;
    if (kind == "count") {
        int n;
        if (stop_when_done) {
            n = counts.empty() ? 0 : counts.front();
            if (!counts.empty()) counts.pop_front();
            if (counts.empty()) stop_when_done->request_stop();
        } else if (!counts.empty()) {
            n = counts.front();
            if (counts.size() > 1) counts.pop_front();
        } else {
            n = tiles_at(clock_.now());
        }
        last_count = n;
        r.boxes = boxes(n);
        r.letters.assign(r.boxes.size(), std::nullopt);
        return r;
    }
    int n = last_count;
    r.boxes = boxes(n);
    if (kind == "fast") {
        int i = count_of("fast") - 1;
        r.letters = this->fast ? this->fast(i, n) : letters_of(n);
    } else {
        r.letters = this->full ? this->full(n) : std::vector<Letter>(static_cast<std::size_t>(n));
    }
    if (r.letters.empty()) r.boxes.clear();
    return r;
}

std::vector<Letter> ScriptedDetector::ocr_boxes(const cv::Mat&, const Row& boxes) {
    calls.push_back({"ocr", clock_.now()});
    if (throw_on && *throw_on == "ocr") throw std::runtime_error("detector failed");
    return ocr ? ocr(boxes) : std::vector<Letter>(boxes.size());
}

std::optional<Box> ScriptedDetector::locate_row_bbox(const cv::Mat&, int, int) {
    calls.push_back({"locate", clock_.now()});
    if (throw_on && *throw_on == "locate") throw std::runtime_error("detector failed");
    return locate(clock_.now());
}

std::optional<int> ScriptedDetector::learn_from_frame(const cv::Mat&, const std::vector<std::string>& letters, int,
                                                      int) {
    calls.push_back({"learn", clock_.now()});
    learned.push_back(letters);
    return learn_result;
}

World::World() {
    screen.set_monitors({platform::Monitor{0, 0, 640, 360, true}});
    screen.draw([this](const platform::fake::FrameContext& ctx) {
        cv::Mat img = cv::Mat::zeros(screen_size, CV_8UC3);
        if (paint) paint(img, ctx);
        tick(ctx.time);
        return img;
    });
    clock.on_time = [this](double t) { tick(t); };
    host.settings["do_hold"] = false;
}

void World::tick(double t) {
    if (on_time) on_time(t);
    if (t >= stop_at) stop.request_stop();
    if (t >= start + limit_) {
        hit_limit = true;
        stop.request_stop();
    }
}

std::unique_ptr<wave_engine::Run> World::make_run() {
    core::Json s = host.settings;
    auto r = std::make_unique<wave_engine::Run>(host, deps(), stop, s, host.region.value());
    r->set_dry(s.value("dry_run", false));
    r->open_grabber();
    return r;
}

wave_engine::EngineDeps World::deps() {
    wave_engine::EngineDeps d;
    d.clock = &clock;
    d.open_grabber = screen.factory();
    d.keys = keys_override ? keys_override : &keys;
    d.layout = layout_override ? layout_override : static_cast<platform::LayoutSwitcher*>(&layout);
    d.detector = &det;
    d.random = &rng;
    d.record_round = [this](bool passed) {
        rounds.push_back(passed);
        wave_engine::RoundTotals t;
        for (bool p : rounds) {
            ++t.rounds;
            (p ? t.passed : t.failed) += 1;
        }
        return t;
    };
    return d;
}

void World::run(double limit) {
    std::string err = run_error(limit);
    EXPECT_EQ(err, "");
}

std::string World::run_error(double limit) {
    limit_ = limit;
    std::string err;
    try {
        wave_engine::run(host, deps(), stop);
    } catch (const std::exception& e) {
        err = e.what();
    }
    EXPECT_FALSE(hit_limit) << "the run did not stop by itself";
    EXPECT_TRUE(keys.held().empty()) << "a key is still held";
    return err;
}

std::vector<std::string> World::typed() const {
    std::vector<std::string> out;
    std::string hold = host.settings.value("hold_key", std::string("e"));
    for (const auto& e : keys.events())
        if (e.down && e.key != hold && e.key != "esc") out.push_back(e.key);
    return out;
}

std::vector<platform::fake::KeyEvent> World::downs(const std::string& key) const {
    std::vector<platform::fake::KeyEvent> out;
    for (const auto& e : keys.events())
        if (e.down && e.key == key) out.push_back(e);
    return out;
}

std::vector<platform::fake::KeyEvent> World::letter_downs() const {
    std::vector<platform::fake::KeyEvent> out;
    std::string hold = host.settings.value("hold_key", std::string("e"));
    for (const auto& e : keys.events())
        if (e.down && e.key != hold && e.key != "esc") out.push_back(e);
    return out;
}

void fill(cv::Mat& screen, const Region& r, cv::Scalar bgr) {
    cv::rectangle(screen, cv::Rect(r.left, r.top, r.width, r.height), bgr, cv::FILLED);
}

void paint_pause_menu(cv::Mat& screen) { fill(screen, Region{0, 54, 102, 252}, cv::Scalar(20, 20, 230)); }

}  // namespace enginetest
