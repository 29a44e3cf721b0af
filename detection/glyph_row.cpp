#include "detection/glyph_row.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "core/numeric.h"
#include "detection/plate.h"

namespace detection::detail {
namespace {

double median_of(std::vector<double> v) {
    return core::median(v);
}

// Two candidates are the same candidate when all four numbers are equal.
struct BoxLess {
    bool operator()(const Box& a, const Box& b) const {
        return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
    }
};

void sort_by_x(std::vector<Box>& boxes) {
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
}

}  // namespace

std::optional<GlyphRun> _pick_glyph_row(const std::vector<Box>& cands, const cv::Mat& v, const cv::Mat& s) {
    // Choosing the run: each candidate in turn anchors a band of like-sized
    // candidates on its line; the band's evenly spaced members make its run.
    bool have = false;
    double best_cy = 0.0;
    std::size_t best_len = 0;
    double best_step = 0.0;
    std::vector<Box> best_row;

    std::vector<Box> band;
    std::vector<double> gaps, widths;
    std::vector<Box> spaced;
    for (const Box& a : cands) {
        const double hi = a.height;
        const double cyi = a.y + hi / 2.0;
        band.clear();
        for (const Box& b : cands) {
            if (std::abs(centre_y(b) - cyi) < 0.75 * hi && 0.65 * hi <= b.height && b.height <= 1.5 * hi)
                band.push_back(b);
        }
        if (band.size() < 3)
            continue;
        sort_by_x(band);
        gaps.clear();
        widths.clear();
        for (std::size_t i = 0; i < band.size(); ++i) {
            widths.push_back(band[i].width);
            if (i > 0)
                gaps.push_back(centre_x(band[i]) - centre_x(band[i - 1]));
        }
        const double step = median_of(gaps);
        const double medw = median_of(widths);
        if (step < 1.6 * medw || step < 1.8 * hi || step > 4.2 * hi)
            continue;
        // Candidates of no height would let a zero pitch through; nothing can
        // be spaced by it.
        if (!(step > 0.0))
            continue;
        spaced.clear();
        spaced.push_back(band[0]);
        for (std::size_t i = 1; i < band.size(); ++i) {
            const double g = centre_x(band[i]) - centre_x(band[i - 1]);
            const double k = core::round_half_even(g / step);
            if (k >= 1 && std::abs(g - k * step) < 0.25 * step)
                spaced.push_back(band[i]);
        }
        if (spaced.size() < 3)
            continue;
        if (!have || cyi > best_cy || (cyi == best_cy && spaced.size() > best_len)) {
            have = true;
            best_cy = cyi;
            best_len = spaced.size();
            best_step = step;
            best_row = spaced;
        }
    }
    if (!have)
        return std::nullopt;
    GlyphRun run{best_step, std::move(best_row)};
    sort_by_x(run.row);

    // Growing the run: one pitch beyond each end, the first candidate in
    // candidate order that looks like the end box and is as white as the row.
    const double step = run.step;
    std::set<Box, BoxLess> used(run.row.begin(), run.row.end());
    std::vector<double> inkv;
    for (const Box& b : run.row) inkv.push_back(_blob_white_stats(v, s, b).second);
    const double row_v = median_of(inkv);
    bool added = true;
    while (added) {
        added = false;
        for (int d : {-1, +1}) {
            if (static_cast<int>(run.row.size()) >= ROW_MAX_TILES)
                continue;
            const Box e = d < 0 ? run.row.front() : run.row.back();
            const double ecx = centre_x(e), ecy = centre_y(e), eh = e.height;
            for (const Box& c : cands) {
                if (used.count(c))
                    continue;
                if (!(std::abs(centre_x(c) - (ecx + d * step)) < 0.3 * step))
                    continue;
                if (!(std::abs(centre_y(c) - ecy) < 0.75 * eh))
                    continue;
                if (!(0.65 * eh <= c.height && c.height <= 1.5 * eh))
                    continue;
                auto [frac, mv] = _blob_white_stats(v, s, c);
                if (!(frac >= 0.2 && mv >= row_v - 40))
                    continue;
                if (d < 0)
                    run.row.insert(run.row.begin(), c);
                else
                    run.row.push_back(c);
                used.insert(c);
                added = true;
                break;
            }
        }
    }
    return run;
}

Row _row_tile_glyph_boxes(const cv::Mat& frame_bgr) {
    return _row_tile_glyph_boxes(FrameContext(frame_bgr));
}

Row _row_tile_glyph_boxes(const FrameContext& ctx) {
    GlyphCandidates gc = _row_glyph_candidates(ctx);
    auto run = _pick_glyph_row(gc.out, gc.v, gc.s);
    if (!run)
        return {};
    const double step = run->step;
    std::vector<double> hs, cys;
    for (const Box& b : run->row) {
        hs.push_back(b.height);
        cys.push_back(centre_y(b));
    }
    const double medh = median_of(hs);
    const double cy = median_of(cys);
    const double side = std::min(0.85 * step, 2.2 * medh);
    const double x0 = centre_x(run->row.front());

    std::set<long long> slots;
    for (const Box& b : run->row) slots.insert(core::round_int((centre_x(b) - x0) / step));
    std::set<long long> filled = slots;
    const long long lo = *slots.begin(), hi = *slots.rbegin();

    // Holes between found glyphs: a plate there is a tile whose glyph gave no
    // candidate.
    for (long long n = lo; n <= hi; ++n) {
        if (filled.count(n))
            continue;
        if (_is_tile_at(gc.hsv, gc.v, x0 + n * step, cy, side))
            filled.insert(n);
    }

    // The glyphs of the run by slot, and the height of a slot's neighbour:
    // neighbouring tiles stand less than the wave's range apart in height,
    // while the row's median line may lie further from a tile than that.
    std::map<long long, Box> slot_glyph;
    for (const Box& b : run->row) slot_glyph[core::round_int((centre_x(b) - x0) / step)] = b;
    std::map<long long, double> own_cy;  // highlighted tiles found at their own height
    auto height_at = [&](long long n) {
        if (const auto g = slot_glyph.find(n); g != slot_glyph.end())
            return centre_y(g->second);
        if (const auto o = own_cy.find(n); o != own_cy.end())
            return o->second;
        return cy;
    };

    // Ends: tiles beyond the run whose glyph gave no candidate, among them at
    // most one highlighted tile for the whole row. The wave lifts or lowers
    // the highlighted tile like any other, so it is looked for near its
    // neighbour's height and its box follows it.
    int hl_quota = 1;
    for (int d : {-1, +1}) {
        long long n = d < 0 ? lo - 1 : hi + 1;
        while (static_cast<int>(filled.size()) < ROW_MAX_TILES) {
            const double cx = x0 + n * step;
            auto st = _tile_body_stats(gc.hsv, gc.v, cx, cy, side);
            const bool glyph_tile = st && plate_rule(*st) && [&] {
                const double wf = _white_frac_at(gc.hsv, gc.v, cx, cy, 0.7 * side);
                return 0.02 < wf && wf < 0.45;
            }();
            if (!glyph_tile) {
                if (hl_quota <= 0)
                    break;
                const auto hy = highlighted_plate_y(gc.hsv, gc.v, cx, height_at(n - d), side, step);
                if (!hy)
                    break;
                --hl_quota;
                own_cy[n] = *hy;
            }
            filled.insert(n);
            n += d;
        }
    }

    const int m = static_cast<int>(core::trunc_int(0.18 * side));
    const int iside = static_cast<int>(core::trunc_int(side));
    // Tiles bob up and down in the wave. A box at the row's median height can
    // cut the top or the bottom off a glyph that stands well away from it (a T
    // becomes an I, a Q an O), and such cut glyphs would then be learnt. So a
    // slot whose glyph would not fit in the median box's padded crop takes its
    // height from that glyph instead: the run's box first, else a candidate
    // within 0.3 pitch across that is the slot's own glyph: of the row's glyph
    // size and within the wave's range of the height of the slot before it,
    // the nearest in height; never a letter of a line above or below (the
    // title over the row). Every other box keeps the row's one height.
    double prev_y = centre_y(run->row.front());
    for (long long n : filled) {
        if (slot_glyph.count(n) || own_cy.count(n)) {
            prev_y = height_at(n);
            continue;
        }
        const double cx = x0 + n * step;
        double nearest = WAVE_RANGE * side;
        for (const Box& c : gc.out) {
            const double dy = std::abs(centre_y(c) - prev_y);
            if (std::abs(centre_x(c) - cx) < 0.3 * step && dy <= nearest && 0.65 * medh <= c.height &&
                c.height <= 1.5 * medh) {
                nearest = dy;
                slot_glyph[n] = c;
            }
        }
        if (const auto g = slot_glyph.find(n); g != slot_glyph.end())
            prev_y = centre_y(g->second);
    }
    const int h = iside - 2 * m;
    const int row_top = static_cast<int>(core::trunc_int(cy - side / 2)) + m;
    const int pad = static_cast<int>(core::trunc_int(h * 0.18));  // the glyph cutter's own margin
    Row out;
    for (long long n : filled) {
        const double cx = x0 + n * step;
        int top = row_top;
        if (const auto hy = own_cy.find(n); hy != own_cy.end()) {
            top = static_cast<int>(core::trunc_int(hy->second - side / 2)) + m;
        } else if (const auto it = slot_glyph.find(n); it != slot_glyph.end()) {
            const Box& g = it->second;
            if (g.y < row_top - pad || g.y + g.height > row_top + h + pad)
                top = static_cast<int>(core::trunc_int(centre_y(g) - side / 2)) + m;
        }
        out.emplace_back(static_cast<int>(core::trunc_int(cx - side / 2)) + m, top, h, h);
    }
    return out;
}

}  // namespace detection::detail
