// One set of frame images for every finder: a context prepared again and again
// for frames of changing size gives every entry point the results of a fresh
// one; and the edge finder's pruned pair search finds what the full search
// over every pair finds.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "detection/detect.h"
#include "detection/frame_hsv.h"
#include "detection/plate.h"
#include "detection/tile_grid.h"
#include "fixtures.h"

namespace {

using namespace detection;
namespace fs = std::filesystem;

// A frame of the detection fuzz target's input form: width and height bytes,
// the two thresholds, then the pixels repeated.
struct FuzzFrame {
    cv::Mat frame;
    int val_min, sat_max;
};

FuzzFrame decode(const std::vector<unsigned char>& d) {
    const int w = d[0] + 1, h = d[1] + 1;
    cv::Mat frame(h, w, CV_8UC3);
    std::size_t at = 0;
    const std::size_t n = d.size() - 4;
    for (int y = 0; y < h; ++y) {
        auto* row = frame.ptr<std::uint8_t>(y);
        for (int x = 0; x < w * 3; ++x) {
            row[x] = d[4 + at];
            if (++at == n) at = 0;
        }
    }
    return {frame, d[2], d[3]};
}

std::vector<FuzzFrame> corpus_frames() {
    std::vector<FuzzFrame> out;
    const char* src = std::getenv("TARNWICK_SOURCE_DIR");
    if (!src) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(src) / "tests" / "fuzz" / "corpus" / "detect", ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), {});
        if (d.size() >= 5) out.push_back(decode(d));
    }
    return out;
}

cv::Mat stones(int n, unsigned seed) {
    cv::Mat frame = fixtures::grass(1920, 1080, 14);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> x(0, 1880), y(0, 1040), side(20, 34), shade(60, 110);
    for (int i = 0; i < n; ++i) {
        const int s = side(gen), g = shade(gen);
        cv::rectangle(frame, cv::Rect(x(gen), y(gen), s, s), cv::Scalar(g, g + 10, g), cv::FILLED);
    }
    return frame;
}

// Every frame the detection tests draw, and the fuzz corpus.
std::vector<FuzzFrame> all_frames() {
    std::vector<FuzzFrame> f = corpus_frames();
    for (auto hl : {fixtures::Highlight::none, fixtures::Highlight::left, fixtures::Highlight::right})
        f.push_back({fixtures::glyph_frame(hl), 150, 90});
    f.push_back({fixtures::edge_frame(), 150, 90});
    f.push_back({fixtures::colour_frame(), 150, 90});
    f.push_back({fixtures::grass(1920, 1080, 11), 150, 90});
    f.push_back({stones(200, 5), 150, 90});
    cv::Mat outlined = fixtures::grass(1280, 720, 13, 24);
    fixtures::draw_outlines(outlined, 8, 400, 500, true);
    f.push_back({outlined, 150, 90});
    return f;
}

void expect_same(const ReadResult& a, const ReadResult& b) {
    EXPECT_EQ(a.boxes, b.boxes);
    EXPECT_EQ(a.letters.size(), b.letters.size());
}

TEST(FrameContext, ReusedForFramesOfChangingSizeGivesFreshResults) {
    const auto frames = all_frames();
    ASSERT_GE(frames.size(), 9u);
    FrameContext ctx;
    // Each frame twice, the sizes changing between neighbours.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& f : frames) {
            ctx.prepare(f.frame);
            cv::Mat hsv, gray;
            cv::cvtColor(f.frame, hsv, cv::COLOR_BGR2HSV);
            cv::cvtColor(f.frame, gray, cv::COLOR_BGR2GRAY);
            EXPECT_EQ(cv::norm(ctx.hsv(), hsv, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(ctx.gray(), gray, cv::NORM_INF), 0.0);
            EXPECT_EQ(cv::norm(ctx.white(), detail::white_mask(hsv), cv::NORM_INF), 0.0);
            expect_same(detect_sequence(ctx, f.val_min, f.sat_max, false),
                        detect_sequence(f.frame, f.val_min, f.sat_max, false));
            expect_same(detect_letters_scoped(ctx, f.val_min, f.sat_max, false, false),
                        detect_letters_scoped(f.frame, f.val_min, f.sat_max, false, false));
            EXPECT_EQ(locate_row_bbox(ctx, f.val_min, f.sat_max), locate_row_bbox(f.frame, f.val_min, f.sat_max));
        }
}

TEST(FrameContext, ThreadFrameIsReusedLetsGoOfTheFrameAndNestsApart) {
    const cv::Mat a = fixtures::glyph_frame(fixtures::Highlight::none);
    const cv::Mat b = fixtures::colour_frame();
    const FrameContext* shared = nullptr;
    {
        const ThreadFrame outer(a);
        shared = &outer.ctx();
        {
            // A reader inside another gets a context of its own.
            const ThreadFrame inner(b);
            EXPECT_NE(&inner.ctx(), shared);
            EXPECT_EQ(inner.ctx().bgr().data, b.data);
            EXPECT_EQ(cv::norm(inner.ctx().hsv(), FrameContext(b).hsv(), cv::NORM_INF), 0.0);
        }
        EXPECT_EQ(outer.ctx().bgr().data, a.data);
        EXPECT_EQ(cv::norm(outer.ctx().gray(), FrameContext(a).gray(), cv::NORM_INF), 0.0);
    }
    // The thread's context again, for a frame of another size, holding no
    // frame once done.
    {
        const ThreadFrame again(b);
        EXPECT_EQ(&again.ctx(), shared);
        EXPECT_EQ(cv::norm(again.ctx().white(), FrameContext(b).white(), cv::NORM_INF), 0.0);
    }
    EXPECT_TRUE(shared->bgr().empty());
    cv::Mat frame = a.clone();
    (void)detect_sequence(frame, 150, 90, false);
    (void)detect_letters_scoped(frame, 150, 90, false, false);
    (void)locate_row_bbox(frame, 150, 90);
    ASSERT_NE(frame.u, nullptr);
    EXPECT_EQ(frame.u->refcount, 1);
}

TEST(FrameContext, GreyInBandsEqualsTheImageLibrarysWholeConversion) {
    // Small frames are converted band by band on the calling thread, large
    // ones whole: sizes with and without a last short band, one row, one
    // column, the largest banded size and the first one past it, a row wider
    // than a band, and views whose rows are not contiguous.
    const std::vector<cv::Size> sizes = {{1, 1},     {1580, 135}, {1580, 41}, {1580, 42},  {1581, 83},
                                         {5000, 1},  {1, 700},    {1024, 512}, {1024, 513}, {65536, 3},
                                         {65537, 2}, {1920, 1080}, {333, 333}};
    FrameContext ctx;
    for (const cv::Size& sz : sizes) {
        cv::Mat source(sz.height + 3, sz.width + 7, CV_8UC3);
        cv::randu(source, 0, 256);
        for (const cv::Point at : {cv::Point(0, 0), cv::Point(7, 3)}) {
            const cv::Mat frame = source(cv::Rect(at, sz));
            cv::Mat want;
            cv::cvtColor(frame, want, cv::COLOR_BGR2GRAY);
            ctx.prepare(frame);
            ASSERT_EQ(ctx.gray().size(), sz);
            EXPECT_EQ(cv::norm(ctx.gray(), want, cv::NORM_INF), 0.0) << sz << " at " << at;
        }
    }
}

TEST(FrameContext, InkMaskOfThePlanesIsTheRangeTestOnEveryPixelValue) {
    // Every saturation and value, with hues spread over the byte: the planes'
    // mask equals the range test on the HSV image it was always made with.
    cv::Mat hsv(256, 256 * 3, CV_8UC3);
    for (int s = 0; s < 256; ++s)
        for (int x = 0; x < hsv.cols; ++x)
            hsv.at<cv::Vec3b>(s, x) = cv::Vec3b(static_cast<std::uint8_t>((x * 7) % 256), static_cast<std::uint8_t>(s),
                                                static_cast<std::uint8_t>(x % 256));
    cv::Mat planes[3], ink, range;
    cv::split(hsv, planes);
    detail::ink_mask_into(planes[2], planes[1], ink);
    cv::inRange(hsv, cv::Scalar(0, 0, INK_V_MIN + 1), cv::Scalar(255, INK_S_MAX - 1, 255), range);
    EXPECT_EQ(cv::norm(ink, range, cv::NORM_INF), 0.0);
    // A view into a wider image (rows not contiguous) gives the same.
    cv::Mat wide(300, 900, CV_8UC3, cv::Scalar(0, 0, 255));
    hsv.copyTo(wide(cv::Rect(10, 20, hsv.cols, hsv.rows)));
    cv::split(wide, planes);
    const cv::Rect part(10, 20, hsv.cols, hsv.rows);
    detail::ink_mask_into(planes[2](part), planes[1](part), ink);
    EXPECT_EQ(cv::norm(ink, range, cv::NORM_INF), 0.0);
}

TEST(FrameContext, OnePassHsvEqualsTheImageLibrarysOnEveryColour) {
    // Every 8-bit BGR colour once, in a 4096 x 4096 frame: the HSV image, the
    // planes and the ink of the one pass equal the library's conversion, its
    // split and the range test, on every path this processor has.
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int i = 0; i < 4096 * 4096; ++i) {
        all.data[3 * i] = static_cast<std::uint8_t>(i & 255);
        all.data[3 * i + 1] = static_cast<std::uint8_t>((i >> 8) & 255);
        all.data[3 * i + 2] = static_cast<std::uint8_t>((i >> 16) & 255);
    }
    auto expect_library = [](const cv::Mat& bgr, detail::HsvPath path) {
        cv::Mat hsv, planes[3], ink, range;
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        cv::split(hsv, planes);
        cv::inRange(hsv, cv::Scalar(0, 0, INK_V_MIN + 1), cv::Scalar(255, INK_S_MAX - 1, 255), range);
        cv::Mat h2, s2, v2, ink2;
        detail::bgr_to_hsv_planes(bgr, h2, s2, v2, ink2, path);
        const int p = static_cast<int>(path);
        EXPECT_EQ(cv::norm(h2, hsv, cv::NORM_INF), 0.0) << p;
        EXPECT_EQ(cv::norm(s2, planes[1], cv::NORM_INF), 0.0) << p;
        EXPECT_EQ(cv::norm(v2, planes[2], cv::NORM_INF), 0.0) << p;
        EXPECT_EQ(cv::norm(ink2, range, cv::NORM_INF), 0.0) << p;
    };
    for (const auto path : {detail::HsvPath::plain, detail::HsvPath::avx2, detail::HsvPath::avx512}) {
        if (!detail::hsv_path_available(path)) continue;
        expect_library(all, path);
        // Widths that leave a tail after the blocks of 16, and views whose
        // rows are not contiguous.
        for (int w : {1, 15, 16, 17, 33, 1581}) expect_library(all(cv::Rect(3, 5, w, 40)), path);
    }
}

// The pair search over every ordered pair, as it was before pruning.
std::vector<Box> every_pair_search(const std::vector<Box>& cands) {
    const std::size_t n = cands.size();
    std::vector<Box> best;
    for (std::size_t i = 0; i < n; ++i) {
        const Box& A = cands[i];
        const int x1 = A.x, w1 = A.width, h1 = A.height;
        const double cy1 = A.y + h1 / 2.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const Box& B = cands[j];
            const int step = B.x - x1;
            if (step < 0.9 * std::max(w1, B.width) || step <= 0) continue;
            if (std::abs(h1 - B.height) > 0.35 * h1) continue;
            const double cy2 = B.y + B.height / 2.0;
            if (std::abs(cy1 - cy2) > 0.9 * h1) continue;
            std::map<long long, std::size_t> slots;
            for (std::size_t c = 0; c < n; ++c) {
                const Box& C = cands[c];
                if (std::abs(C.height - h1) > 0.35 * h1) continue;
                const double k = core::round_half_even(static_cast<double>(C.x - x1) / step);
                const double slot_x = x1 + k * step;
                if (k < 0 || std::abs(slot_x - C.x) > 0.3 * step) continue;
                if (std::abs(C.y + C.height / 2.0 - (cy1 + k * (cy2 - cy1))) > 0.9 * h1) continue;
                const auto key = static_cast<long long>(k);
                auto it = slots.find(key);
                if (it == slots.end())
                    slots.emplace(key, c);
                else if (std::abs(slot_x - C.x) < std::abs(slot_x - cands[it->second].x))
                    it->second = c;
            }
            std::vector<std::size_t> run;
            auto close_run = [&] {
                if (run.size() > best.size()) {
                    best.clear();
                    for (std::size_t c : run) best.push_back(cands[c]);
                }
            };
            long long prev = 0;
            for (const auto& [k, c] : slots) {
                if (!run.empty() && k - prev > 2) {
                    close_run();
                    run.clear();
                }
                run.push_back(c);
                prev = k;
            }
            close_run();
        }
    }
    std::stable_sort(best.begin(), best.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
    return best;
}

TEST(PairSearch, FindsWhatEveryPairFinds) {
    // The candidates of every drawn frame and of the fuzz corpus.
    for (const auto& f : all_frames()) {
        cv::Mat gray;
        cv::cvtColor(f.frame, gray, cv::COLOR_BGR2GRAY);
        const auto cands = detail::_square_tile_candidates(gray);
        EXPECT_EQ(detail::_best_tile_row(cands), every_pair_search(cands)) << f.frame.cols << "x" << f.frame.rows;
    }
    // Random tables: rows of like tiles with gaps, slopes and jitter among
    // strays of other sizes, and ties in distance to a slot.
    std::mt19937 gen(17);
    auto uni = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(gen); };
    for (int t = 0; t < 400; ++t) {
        std::vector<Box> cands;
        const int rows = uni(0, 3);
        for (int r = 0; r < rows; ++r) {
            const int side = uni(12, 60), pitch = side + uni(-6, 30), x0 = uni(0, 400), y0 = uni(0, 600);
            const int slope = uni(-4, 4), tiles = uni(2, 10);
            for (int k = 0; k < tiles; ++k) {
                if (uni(0, 5) == 0) continue;
                cands.emplace_back(x0 + k * pitch + uni(-3, 3), y0 + k * slope + uni(-4, 4), side + uni(-5, 5),
                                   side + uni(-5, 5));
            }
        }
        for (int s = uni(0, 40); s > 0; --s) cands.emplace_back(uni(0, 900), uni(0, 700), uni(0, 70), uni(0, 70));
        std::shuffle(cands.begin(), cands.end(), gen);
        EXPECT_EQ(detail::_best_tile_row(cands), every_pair_search(cands)) << "table " << t;
    }
}

}  // namespace
