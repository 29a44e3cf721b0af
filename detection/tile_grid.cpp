#include "detection/tile_grid.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "detection/plate.h"

namespace detection::detail {
namespace {

int to_int(double x) {
    return static_cast<int>(core::trunc_int(x));
}

}  // namespace

std::vector<Box> _square_tile_candidates(const cv::Mat& gray) {
    cv::Mat edges, closed;
    return _square_tile_candidates(gray, edges, closed);
}

std::vector<Box> _square_tile_candidates(const cv::Mat& gray, cv::Mat& edges, cv::Mat& closed) {
    const int H = gray.rows;
    cv::Canny(gray, edges, 40, 140, 3, false);
    static const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::morphologyEx(edges, closed, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 2);
    const int cap = std::max(64, to_int(0.08 * H));
    std::vector<Box> out;
    for (const Box& b : outer_boxes(closed)) {
        const int w = b.width, h = b.height;
        if (h < 12 || w < 12 || h > 0.95 * H || h > cap || w > cap)
            continue;
        const double ratio = static_cast<double>(w) / static_cast<double>(h);
        if (ratio < 0.6 || ratio > 1.6)
            continue;
        out.push_back(b);
    }
    return out;
}

std::vector<Box> _best_tile_row(const std::vector<Box>& cands) {
    const std::size_t n = cands.size();
    std::vector<Box> best;
    // Candidates of like height to the pair's left member, in list order:
    // every other candidate fails the first grid test anyway.
    std::vector<std::size_t> like;
    std::map<long long, std::size_t> slots;
    std::vector<std::size_t> run;
    for (std::size_t i = 0; i < n; ++i) {
        const Box& A = cands[i];
        const int x1 = A.x, w1 = A.width, h1 = A.height;
        const double cy1 = A.y + h1 / 2.0;
        like.clear();
        for (std::size_t c = 0; c < n; ++c)
            if (!(std::abs(cands[c].height - h1) > 0.35 * h1))
                like.push_back(c);
        // Every run of a pair holds like candidates only, one per slot: when
        // there are no more of them than the best run has, no pair of A can
        // give a longer one.
        if (like.size() <= best.size())
            continue;
        // The pair's right member passes the same height test, so only like
        // candidates are tried, in list order as before.
        for (std::size_t j : like) {
            if (j == i)
                continue;
            const Box& B = cands[j];
            const int step = B.x - x1;
            if (step < 0.9 * std::max(w1, B.width))
                continue;
            if (step <= 0)
                continue;  // only outlines of no width get here
            const double cy2 = B.y + B.height / 2.0;
            if (std::abs(cy1 - cy2) > 0.9 * h1)
                continue;

            slots.clear();
            for (std::size_t c : like) {
                const Box& C = cands[c];
                const double k = core::round_half_even(static_cast<double>(C.x - x1) / step);
                const double slot_x = x1 + k * step;
                if (k < 0 || std::abs(slot_x - C.x) > 0.3 * step)
                    continue;
                const double exp_cy = cy1 + k * (cy2 - cy1);
                if (std::abs(C.y + C.height / 2.0 - exp_cy) > 0.9 * h1)
                    continue;
                const auto key = static_cast<long long>(k);
                auto it = slots.find(key);
                if (it == slots.end()) {
                    slots.emplace(key, c);
                } else if (std::abs(slot_x - C.x) < std::abs(slot_x - cands[it->second].x)) {
                    it->second = c;
                }
            }

            // Runs of slot numbers that step over at most one empty slot.
            auto close_run = [&] {
                if (run.size() > best.size()) {
                    best.clear();
                    for (std::size_t c : run) best.push_back(cands[c]);
                }
            };
            run.clear();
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

Row tile_row_glyph_boxes(const std::vector<Box>& row) {
    if (row.size() < 3)
        return {};
    std::vector<double> diffs, widths, heights;
    for (std::size_t i = 0; i < row.size(); ++i) {
        widths.push_back(row[i].width);
        heights.push_back(row[i].height);
        if (i > 0)
            diffs.push_back(row[i].x - row[i - 1].x);
    }
    const double step = core::median(diffs);
    const double medw = core::median(widths);
    if (step > 2.2 * medw)
        return {};
    // A run search never yields tiles on one x; a hand-made row could.
    if (!(step > 0.0))
        return {};
    const double x0 = row.front().x;
    std::vector<double> sl, cys;
    long long last = 0;
    for (const Box& t : row) {
        const long long s = core::round_int((t.x - x0) / step);
        sl.push_back(static_cast<double>(s));
        cys.push_back(t.y + t.height / 2.0);
        last = std::max(last, s);
    }
    const int w = to_int(medw);
    const int h = to_int(core::median(heights));

    // Least-squares line through (slot, centre height), mean-centred.
    const double ms = core::mean(sl), mc = core::mean(cys);
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < sl.size(); ++i) {
        const double ds = sl[i] - ms;
        sxy += ds * (cys[i] - mc);
        sxx += ds * ds;
    }
    const double a = sxx > 0.0 ? sxy / sxx : 0.0;
    const double b = mc - a * ms;

    const int mx = to_int(w * TILE_INSET), my = to_int(h * TILE_INSET);
    Row boxes;
    for (long long s = 0; s <= last; ++s) {
        const int left = to_int(x0 + s * step);
        const int cy = to_int(a * s + b);
        boxes.emplace_back(left + mx, cy - h / 2 + my, w - 2 * mx, h - 2 * my);
    }
    return boxes;
}

Row _tile_glyph_boxes(const cv::Mat& gray) {
    return tile_row_glyph_boxes(_best_tile_row(_square_tile_candidates(gray)));
}

Row _tile_glyph_boxes(const FrameContext& ctx) {
    return tile_row_glyph_boxes(_best_tile_row(_square_tile_candidates(ctx.gray(), ctx.scratch(0), ctx.scratch(1))));
}

}  // namespace detection::detail
