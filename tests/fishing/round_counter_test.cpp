#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "fishing/detector.h"
#include "helpers.h"

namespace {

using fishing::Detector;
using fishing::Shape;
using ftest::TempDir;

Shape cells(int n) {
    Shape s;
    for (int i = 0; i < n; ++i) s.bits.set(static_cast<std::size_t>(i));
    return s;
}

// A detector whose counter shapes are chosen by the test.
struct Counter {
    TempDir dir;
    Detector d;
    explicit Counter(int w = 1920, int h = 1080) : d(w, h, ftest::paths_without_fonts(dir.path())) {
        d.round_full_tpls = {{"3", cells(1024)}};
    }
    cv::Mat frame() const { return cv::Mat::zeros(d.h, d.w, CV_8UC3); }
    // Paints frame pixel (x, y) of the strip-relative offset from (cx, cy).
    void paint(cv::Mat& f, int dx, int dy, cv::Vec3b bgr = {255, 255, 255}) const {
        f.at<cv::Vec3b>(d.cy + dy, d.cx + dx) = bgr;
    }
    bool reads(const cv::Mat& f) {
        const auto before = d.round_votes.size();
        d._read_round(f);
        return d.round_votes.size() != before;
    }
};

TEST(RoundCounter, StripAndWhiteCountPerScreenHeight) {
    struct Case {
        int h, top, bottom, left, right, need;  // rows cy+top..cy+bottom, cols cx+left..cx+right
    };
    const Case cases[] = {
        {1080, 95, 124, -48, 1, 40},
        {1440, 126, 165, -64, 1, 72},
        {720, 63, 82, -32, 0, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        // The n pixels: the four corners of the strip, then its top rows.
        auto pixels = [&](int n, bool one_outside) {
            std::vector<cv::Point> p = {{c.left, c.top}, {c.right, c.bottom}, {c.right, c.top}, {c.left, c.bottom}};
            for (int y = c.top + 1; static_cast<int>(p.size()) < n; ++y)
                for (int x = c.left + 1; x < c.right && static_cast<int>(p.size()) < n; ++x) p.push_back({x, y});
            if (one_outside) p[1] += cv::Point(0, 1);
            return p;
        };
        for (auto [n, outside, expect] : {std::tuple{c.need, false, true}, {c.need - 1, false, false},
                                          {c.need, true, false}}) {
            Counter k(c.h * 16 / 9, c.h);
            cv::Mat f = k.frame();
            for (auto q : pixels(n, outside)) k.paint(f, q.x, q.y);
            EXPECT_EQ(k.reads(f), expect) << n << (outside ? " one below the strip" : "");
        }
        // The other three edges: a pixel just outside each leaves it short.
        for (cv::Point shift : {cv::Point(0, -1), cv::Point(-1, 0), cv::Point(1, 0)}) {
            Counter k(c.h * 16 / 9, c.h);
            cv::Mat f = k.frame();
            auto p = pixels(c.need, false);
            p[shift.y < 0 ? 0 : (shift.x < 0 ? 3 : 2)] += shift;
            for (auto q : p) k.paint(f, q.x, q.y);
            EXPECT_FALSE(k.reads(f)) << shift;
        }
    }
}

TEST(RoundCounter, WhiteIsValueAbove170AndSaturationBelow60) {
    const std::pair<cv::Vec3b, bool> cases[] = {
        {{170, 170, 170}, false}, {{171, 171, 171}, true}, {{195, 195, 255}, false}, {{196, 196, 255}, true}};
    for (auto [bgr, white] : cases) {
        Counter k;
        cv::Mat f = k.frame();
        for (int y = 95; y < 125; ++y)
            for (int x = -48; x < 2; ++x) k.paint(f, x, y, bgr);
        EXPECT_EQ(k.reads(f), white) << bgr;
    }
}

// A counter text: a digit block of w x h at the strip's left edge and a bar at its right edge.
cv::Mat counter_frame(const Counter& k, int w, int h) {
    cv::Mat f = k.frame();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) k.paint(f, -48 + x, 95 + y);
    for (int y = 0; y < 30; ++y)
        for (int x = 47; x < 50; ++x) k.paint(f, -48 + x, 95 + y);
    return f;
}

TEST(RoundCounter, DigitPart) {
    // The ink spans columns 0..49, so the cut is column 17 and the digit part
    // is what lies in columns 0..16. The full-text read is 3; the digit
    // shape 4 is a full grid, which any block matches exactly.
    struct Case {
        int w, h, digit_cells, expect;
        const char* why;
    };
    const Case cases[] = {
        {8, 20, 1024, 1, "8/20 is below 0.45: a one"},
        {9, 20, 1024, 4, "9/20 is exactly 0.45: compared"},
        {2, 7, 1024, 3, "14 pixels: the full-text read stands"},
        {3, 5, 1024, 4, "15 pixels: compared"},
        {10, 20, 512, 4, "a score of exactly 0.5 replaces the full-text read"},
        {10, 20, 511, 3, "a score just below 0.5 does not"},
    };
    for (const auto& c : cases) {
        Counter k;
        k.d.round_digit_tpls = {{"4", cells(c.digit_cells)}};
        k.d._read_round(counter_frame(k, c.w, c.h));
        ASSERT_EQ(k.d.round_votes.size(), 1u) << c.why;
        EXPECT_EQ(k.d.round_votes.back(), c.expect) << c.why;
    }
}

TEST(RoundCounter, TiesGoToTheHigherDigit) {
    Counter k;
    k.d.round_full_tpls = {{"2", cells(1024)}, {"4", cells(1024)}, {"1", cells(1024)}, {"0", cells(10)}};
    k.d._read_round(counter_frame(k, 20, 30));
    EXPECT_EQ(k.d.round_no, 4);
    // Without counter shapes nothing is read.
    k.d.round_full_tpls.clear();
    k.d._read_round(counter_frame(k, 20, 30));
    EXPECT_EQ(k.d.round_votes.size(), 1u);
}

TEST(RoundCounter, MajorityOfTheLastFive) {
    Counter k;
    const cv::Mat f = counter_frame(k, 20, 30);
    auto read = [&](int digit) {
        k.d.round_full_tpls = {{std::to_string(digit), cells(1024)}};
        k.d._read_round(f);
    };
    for (int v : {3, 3, 4, 4, 2}) read(v);
    EXPECT_EQ(k.d.round_no, 3);
    read(4);
    EXPECT_EQ(k.d.round_votes, (std::vector<int>{3, 4, 4, 2, 4}));
    EXPECT_EQ(k.d.round_no, 4);
    // An abandoned read changes nothing.
    k.d._read_round(k.frame());
    EXPECT_EQ(k.d.round_votes, (std::vector<int>{3, 4, 4, 2, 4}));
    EXPECT_EQ(k.d.round_no, 4);
    EXPECT_DOUBLE_EQ(k.d.latency(), k.d.lat[4]);
}

TEST(RoundCounter, StripOutsideTheFrame) {
    Counter k;
    k.d.set_center(5, 1070);
    k.d._read_round(k.frame());
    k.d.set_center(-100, 10);
    cv::Mat small = cv::Mat::zeros(20, 20, CV_8UC3);
    k.d._read_round(small);
    EXPECT_TRUE(k.d.round_votes.empty());
}

TEST(RoundCounter, ReadsDrawnCountersWithTheFonts) {
    // Counters drawn in a font read back as their round.
    TempDir dir;
    auto paths = fishing::DataPaths::under(dir.path(), dir.path() / "fonts");
    ftest::link_fonts(paths.font_dir, {"arial.ttf"});
    Detector d(1920, 1080, paths);
    for (int n = 0; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const std::string text = std::to_string(n) + "/6";
        cv::Mat glyph = fishing::draw_text(paths.font_dir / "arial.ttf", 22, text, {50, 30}, {24, 15});
        cv::Mat f = cv::Mat::zeros(1080, 1920, CV_8UC3);
        cv::Mat roi = f(cv::Rect(d.cx - 48, d.cy + 95, 50, 30));
        cv::cvtColor(glyph, roi, cv::COLOR_GRAY2BGR);
        d.round_votes.clear();
        d._read_round(f);
        ASSERT_EQ(d.round_votes.size(), 1u);
        EXPECT_EQ(d.round_no, n);
    }
}

}  // namespace
