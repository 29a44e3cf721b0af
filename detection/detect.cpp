#include "detection/detect.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "core/utf8.h"
#include "detection/glyph_row.h"
#include "detection/legacy.h"
#include "detection/plate.h"
#include "detection/tile_grid.h"
#include "recognition/glyph.h"
#include "recognition/matching.h"

namespace detection {
namespace {

int to_int(double x) {
    return static_cast<int>(core::trunc_int(x));
}

void sort_by_x(Row& boxes) {
    std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
}

std::vector<Letter> no_letters(std::size_t n) {
    return std::vector<Letter>(n);
}

// The white space a typed answer may carry around its letter (the Unicode
// space characters, so a full-width space from an input method trims too).
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// How much less white than the whitest letter of a row another letter of it
// may be (the glyph-anchored finder's growth allows as much).
constexpr double LETTER_V_SPREAD = 40.0;
// How far two tiles either side of a highlighted one may stand apart in
// height, over the blob height: the wave (up to 0.3 of a side, about 0.7 of a
// letter's height) parts them by at most about 1.1 heights; a title line above
// the row stands several heights off.
constexpr double HIGHLIGHT_LINE_DY = 1.5;
// The least mean value of a letter's ink: real letters are very white (about
// 205 and above), light rock and spots that pass the ink thresholds are not.
constexpr double LETTER_V_MIN = 180.0;

// The least-squares line x = x0 + n * step through the centres of the boxes by
// slot number n; (x0, step) as given when it cannot be fitted.
std::pair<double, double> slot_line(const std::map<long long, Box>& slots, double x0, double step) {
    if (slots.size() < 2)
        return {x0, step};
    double mn = 0.0, mx = 0.0;
    for (const auto& [n, b] : slots) {
        mn += static_cast<double>(n);
        mx += centre_x(b);
    }
    mn /= static_cast<double>(slots.size());
    mx /= static_cast<double>(slots.size());
    double sxy = 0.0, sxx = 0.0;
    for (const auto& [n, b] : slots) {
        sxy += (static_cast<double>(n) - mn) * (centre_x(b) - mx);
        sxx += (static_cast<double>(n) - mn) * (static_cast<double>(n) - mn);
    }
    if (!(sxx > 0.0) || !(sxy > 0.0))
        return {x0, step};
    const double fitted = sxy / sxx;
    return {mx - fitted * mn, fitted};
}

// The glyph box of a tile whose plate (of the given side) is centred on
// (cx, cy): the plate's square inset by 0.18 of the side on every edge.
Box inset_glyph_box(double cx, double cy, double side) {
    const int m = to_int(0.18 * side);
    const int h = to_int(side) - 2 * m;
    return Box(to_int(cx - side / 2) + m, to_int(cy - side / 2) + m, h, h);
}

// The box of the dark letter inside a highlighted plate's inset square: the
// bounding box of the largest dark shape (Otsu within the square widened by
// half its inset, still inside the plate's border) that touches no side, so a
// dark letter is boxed as tightly as a white letter's blob and its crops stay
// off the plate's border and glow, as a white letter's do; a tail (Q, J) may
// reach past the square. A plate's height found a pixel or two off its centre
// brings the widened square onto the bright border, and the threshold then
// parts the border from plate and letter together: the square itself is
// tried next. The square when neither holds such a shape.
Box dark_glyph_box(const cv::Mat& gray, const Box& square, double side) {
    for (const int grow : {to_int(0.09 * side), 0}) {
        const Box sq = Box(square.x - grow, square.y - grow, square.width + 2 * grow, square.height + 2 * grow) &
                       Box(0, 0, gray.cols, gray.rows);
        if (sq.width < 4 || sq.height < 4)
            continue;
        cv::Mat dark;
        cv::threshold(gray(sq), dark, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
        int best = -1;
        for (int i = 1; i < n; ++i) {
            const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
            const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            if (x == 0 || y == 0 || x + w >= sq.width || y + h >= sq.height)
                continue;
            if (best < 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA))
                best = i;
        }
        if (best >= 0)
            return Box(sq.x + stats.at<int>(best, cv::CC_STAT_LEFT), sq.y + stats.at<int>(best, cv::CC_STAT_TOP),
                       stats.at<int>(best, cv::CC_STAT_WIDTH), stats.at<int>(best, cv::CC_STAT_HEIGHT));
    }
    return square;
}

// A highlighted tile found between two blobs one slot apart from it: a
// blob-sized stand-in on its plate (for the run search) and its glyph box.
struct BetweenPlate {
    Box stand_in;
    Box glyph_box;
    double side = 0;
};

// The highlighted plate halfway between blobs a and b (left to right), when
// the two are like-sized glyphs two pitches apart: the pitch the half
// distance gives must be one the run search accepts.
std::optional<BetweenPlate> highlight_between(const detail::HsvPlanes& p, const Box& a, const Box& b) {
    const double h = (a.height + b.height) / 2.0, w = (a.width + b.width) / 2.0;
    if (!(0.65 * a.height <= b.height && b.height <= 1.5 * a.height))
        return std::nullopt;
    const double step = (centre_x(b) - centre_x(a)) / 2.0;
    if (step < 1.8 * h || step > 4.2 * h || step < 1.6 * w)
        return std::nullopt;
    const double side = std::min(0.85 * step, 2.2 * h);
    const double cx = (centre_x(a) + centre_x(b)) / 2.0, cy = (centre_y(a) + centre_y(b)) / 2.0;
    // Most gaps between two glyphs show no orange at all: a cheap look first.
    const auto st = detail::_tile_body_stats(p.hsv, p.v, cx, cy, side);
    if (!st || st->orange <= 0.5 * ORANGE_FRAC_MIN)
        return std::nullopt;
    const auto hy = detail::highlighted_plate_y(p.hsv, p.v, cx, cy, side, step);
    if (!hy)
        return std::nullopt;
    return BetweenPlate{Box(to_int(cx - w / 2), to_int(*hy - h / 2), to_int(w), to_int(h)),
                        inset_glyph_box(cx, *hy, side), side};
}

}  // namespace

CascadeResult find_row(const FrameContext& ctx, int val_min, int sat_max) {
    CascadeResult r;
    r.boxes = detail::_row_tile_glyph_boxes(ctx);
    r.finder = Finder::glyph_anchored;
    if (r.boxes.size() >= 3)
        return r;
    r.boxes = detail::_tile_glyph_boxes(ctx);
    r.finder = Finder::tile_grid;
    if (r.boxes.size() >= 3)
        return r;
    r.boxes = detail::_legacy_glyph_boxes(ctx, val_min, sat_max);
    r.finder = Finder::colour;
    return r;
}

ReadResult detect_sequence(const cv::Mat& frame_bgr, int val_min, int sat_max, bool do_ocr, Recogniser& rec) {
    const ThreadFrame f(frame_bgr);
    return detect_sequence(f.ctx(), val_min, sat_max, do_ocr, rec);
}

ReadResult detect_sequence(const FrameContext& ctx, int val_min, int sat_max, bool do_ocr, Recogniser& rec) {
    ReadResult res;
    res.boxes = find_row(ctx, val_min, sat_max).boxes;
    sort_by_x(res.boxes);
    if (!res.boxes.empty() && do_ocr)
        res.letters = rec.ocr_all(ctx.gray(), res.boxes);
    else
        res.letters = no_letters(res.boxes.size());
    return res;
}

namespace detail {

bool holds_whole_glyph(const cv::Mat& gray, const Box& box) {
    if (box.empty())
        return false;
    const auto cut = recognition::detail::cut_glyph(gray, box);
    return cut && cut->whole;
}

std::vector<Letter> _template_all(const cv::Mat& gray, const Row& boxes, double accept, Recogniser& rec) {
    std::vector<Letter> out(boxes.size());
    if (!rec.has_templates())
        return out;
    // Matched as one batch: a row's glyphs against the whole store at once.
    std::vector<cv::Mat> norms;
    std::vector<std::size_t> where;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (auto norm = rec.glyph_template(gray, boxes[i])) {
            norms.push_back(std::move(*norm));
            where.push_back(i);
        }
    }
    if (norms.empty())
        return out;
    // Only a best of accept or more is taken, and only a runner-up within the
    // look-alike lead of such a best can stop it: matches below that floor
    // need not be exact (a margin of 0.01 keeps the rounding of the two
    // subtractions out of the decision).
    const double floor = accept - TEMPLATE_LOOKALIKE_LEAD - 0.01;
    std::vector<TemplateMatch> ms = rec.match_templates(norms, floor);
    // A letter of a look-alike pair is taken only on a close match, and only
    // when its partner, if it is the runner-up, trails it by the full
    // recogniser's look-alike margin: a FreeSans Q scores up to 0.93 against
    // a learnt O of its font, while a learnt Q whose glyph came out one pixel
    // wider or taller (the wave's sub-pixel height moves an edge pixel across
    // the threshold) scores only about 0.73 against it, as against 0.99 for a
    // Q of the same size. Such a glyph is left to the full recogniser, which
    // learns the letter it reads, so the store soon holds both sizes.
    for (std::size_t k = 0; k < ms.size() && k < where.size(); ++k) {
        const TemplateMatch& m = ms[k];
        if (!m.letter || m.score < accept)
            continue;
        if (m.second && recognition::detail::confusable_pair(*m.letter, *m.second) &&
            m.score - m.second_score < TEMPLATE_LOOKALIKE_LEAD)
            continue;
        if (m.score < TEMPLATE_ACCEPT_LOOKALIKE && recognition::is_confusable(*m.letter))
            continue;
        out[where[k]] = m.letter;
    }
    return out;
}

}  // namespace detail

ReadResult detect_letters_scoped(const cv::Mat& frame_bgr, int val_min, int sat_max, bool do_ocr, bool fast,
                                 Recogniser& rec) {
    const ThreadFrame f(frame_bgr);
    return detect_letters_scoped(f.ctx(), val_min, sat_max, do_ocr, fast, rec);
}

ReadResult detect_letters_scoped(const FrameContext& ctx, int val_min, int sat_max, bool do_ocr, bool fast,
                                 Recogniser& rec) {
    const cv::Mat& hsv = ctx.hsv();
    const cv::Mat& vp = ctx.v();
    const cv::Mat& sp = ctx.s();
    const int H = vp.rows;
    const cv::Mat& white = ctx.white();

    // The light letter blobs are the row's candidates: a frame narrowed to the
    // row leaves little room for false blobs, and some levels' coloured tile
    // borders would fail a plate proof.
    Row boxes;
    for (const Box& b : detail::blob_boxes(white)) {
        const int w = b.width, h = b.height;
        if (h < 8 || h > 0.95 * H || w > 1.9 * h || w < 0.08 * h)
            continue;
        boxes.push_back(b);
    }
    if (boxes.size() < 2)
        return detect_sequence(ctx, val_min, sat_max, do_ocr, rec);
    sort_by_x(boxes);

    const cv::Mat& gray = ctx.gray();
    // The planes as the plate tests take them: headers on the context's own.
    const detail::HsvPlanes p{hsv, vp, sp};
    // A row of two blobs is read as it stands, unless a highlighted plate
    // stands between them: the tile whose dark letter gave no blob.
    if (boxes.size() == 2) {
        if (const auto hl = highlight_between(p, boxes[0], boxes[1])) {
            const Box glyph = dark_glyph_box(gray, hl->glyph_box, hl->side);
            const Box mid = detail::holds_whole_glyph(gray, glyph)
                                ? glyph
                                : Box(to_int(centre_x(hl->glyph_box)), to_int(centre_y(hl->glyph_box)), 0, 0);
            boxes = {boxes[0], mid, boxes[1]};
        }
    } else {
        const Row blobs = boxes;
        // A letter with a tail (J, Q) stands taller than the row's others; its
        // plate is sized by the row's usual height, or its square would reach
        // past the plate, and off a frame cut close to the row.
        std::vector<double> blob_hs;
        for (const Box& b : blobs) blob_hs.push_back(b.height);
        const double usual_h = core::median(blob_hs);
        // The run is looked for among the letters on plates first: light
        // rock, grass or spots behind the row give blobs too, and a line of
        // them lower down would win. Such blobs are less white than a letter,
        // and dark rock can pass for a plate. Rows whose plates fail the test
        // (some levels' coloured borders) are looked for among all blobs.
        Row on_plates;
        std::vector<double> ink_v;
        double whitest = 0.0;
        for (const Box& b : blobs) {
            const double plate_side = 2.1 * std::min(static_cast<double>(b.height), usual_h);
            if (detail::_is_tile_at(p.hsv, p.v, centre_x(b), centre_y(b), plate_side)) {
                const double iv = detail::_blob_white_stats(p.v, p.s, b).second;
                on_plates.push_back(b);
                ink_v.push_back(iv);
                whitest = std::max(whitest, iv);
            }
        }
        for (std::size_t i = on_plates.size(); i-- > 0;)
            if (ink_v[i] < whitest - LETTER_V_SPREAD)
                on_plates.erase(on_plates.begin() + static_cast<std::ptrdiff_t>(i));
        std::optional<GlyphRun> picked;
        std::optional<BetweenPlate> stand_in;
        // No evenly spaced run: the highlighted tile may have split it (its
        // letter gives no blob). A stand-in blob on its plate mends the run.
        auto pick = [&](const Row& cands) {
            if (cands.size() >= 3)
                picked = detail::_pick_glyph_row(cands, p.v, p.s);
            if (picked || cands.size() < 2)
                return;
            // Each candidate with the next one to its right on its line: a
            // title's letters above the row fall between two tiles in x.
            for (std::size_t i = 0; i + 1 < cands.size() && !stand_in; ++i)
                for (std::size_t j = i + 1; j < cands.size(); ++j)
                    if (std::abs(centre_y(cands[j]) - centre_y(cands[i])) <= HIGHLIGHT_LINE_DY * cands[i].height) {
                        stand_in = highlight_between(p, cands[i], cands[j]);
                        break;
                    }
            if (!stand_in)
                return;
            Row with = cands;
            with.push_back(stand_in->stand_in);
            sort_by_x(with);
            picked = detail::_pick_glyph_row(with, p.v, p.s);
            if (!picked)
                stand_in.reset();
        };
        pick(on_plates);
        if (!picked && on_plates.size() < blobs.size())
            pick(blobs);
        if (!picked)
            return detect_sequence(ctx, val_min, sat_max, do_ocr, rec);
        const Row& run = picked->row;
        std::vector<double> ws, hs, cys;
        for (const Box& b : run) {
            ws.push_back(b.width);
            hs.push_back(b.height);
            cys.push_back(centre_y(b));
        }
        const double medw = core::median(ws), medh = core::median(hs), cy = core::median(cys);

        // Of two blobs on one slot the later (further right) stays.
        std::map<long long, Box> slots;
        for (const Box& b : run)
            slots[core::round_int((centre_x(b) - centre_x(run.front())) / picked->step)] = b;
        long long lo = slots.begin()->first, hi = slots.rbegin()->first;
        // The run's pitch is a median of gaps between glyph centres, which
        // narrow and wide letters shift; a slot a few pitches off (the
        // highlighted end tile) is placed by the line through all of them.
        // Plain names, not a structured binding: the lambdas below take them.
        const std::pair<double, double> line = slot_line(slots, centre_x(run.front()), picked->step);
        const double x0c = line.first, step = line.second;
        const double side = std::min(0.85 * step, 2.2 * medh);

        // Highlighted tiles by slot, at the height of their plate's centre.
        std::map<long long, double> own_cy;
        for (auto it = slots.begin(); stand_in && it != slots.end(); ++it)
            if (it->second == stand_in->stand_in) {
                own_cy[it->first] = centre_y(stand_in->glyph_box);
                slots.erase(it);
                break;
            }

        // The blob of the tile on the slot at cx whose neighbour of known
        // height stands at ref_y: a letter-sized blob on the slot, nearest that
        // height and at most reach from it, as white as the run's letters. Not
        // only among the letters that passed the plate test: the glow of a
        // highlighted neighbour can fail a white tile's.
        double run_white = 0.0;
        for (const Box& b : run)
            run_white = std::max(run_white, detail::_blob_white_stats(p.v, p.s, b).second);
        auto own_blob = [&](double cx, double ref_y, double reach) -> const Box* {
            const Box* mine = nullptr;
            double nearest = reach;
            for (const Box& b : blobs) {
                const double dy = std::abs(centre_y(b) - ref_y);
                if (std::abs(centre_x(b) - cx) < 0.3 * step && dy <= nearest && 0.65 * medh <= b.height &&
                    b.height <= 1.5 * medh &&
                    detail::_blob_white_stats(p.v, p.s, b).second >= run_white - LETTER_V_SPREAD) {
                    nearest = dy;
                    mine = &b;
                }
            }
            return mine;
        };

        // The holes of the run. A tile bobbing further from the line than the
        // run's band allows still has its own blob, which is its box. A hole
        // on a highlighted plate is that tile. The rest get the median glyph
        // box at the height of the tile before them.
        // Neighbouring tiles stand less than the wave's range apart in height,
        // so a slot's glyph is looked for near the slot before it; a letter of
        // a line above or below (the title) stands further off.
        std::map<long long, Box> own;
        std::map<long long, double> hole_y;
        double prev_y = centre_y(slots.begin()->second);
        long long prev_n = slots.begin()->first;
        for (long long n = lo; n <= hi; ++n) {
            if (const auto it = slots.find(n); it != slots.end()) {
                prev_y = centre_y(it->second);
                prev_n = n;
                continue;
            }
            if (const auto oy = own_cy.find(n); oy != own_cy.end()) {
                prev_y = oy->second;
                prev_n = n;
                continue;
            }
            const double cx = x0c + n * step;
            // The nearest slot of known height, on either side: the wave
            // moves a tile further from it the further off it stands.
            long long ref_n = prev_n;
            double ref_y = prev_y;
            for (long long k = n + 1; k <= hi && k - n < n - ref_n; ++k)
                if (const auto it = slots.find(k); it != slots.end()) {
                    ref_n = k;
                    ref_y = centre_y(it->second);
                    break;
                }
            const Box* mine =
                own_blob(cx, ref_y, WAVE_RANGE * side * static_cast<double>(std::abs(n - ref_n)));
            if (mine) {
                own[n] = *mine;
                prev_y = centre_y(*mine);
                prev_n = n;
                continue;
            }
            if (own_cy.empty())
                if (const auto hy = detail::highlighted_plate_y(p.hsv, p.v, cx, prev_y, side, step)) {
                    own_cy[n] = *hy;
                    prev_y = *hy;
                    prev_n = n;
                    continue;
                }
            hole_y[n] = prev_y;
        }

        // The highlighted tile at an end shows a dark letter on an orange plate
        // and so gives no blob; a row takes one highlighted tile at most, and
        // none while it has a hole. A hole that the tile's own blob fills is
        // no hole. The wave lifts or lowers the end tile like any tile, so it
        // is looked for near the height of the blob beside it: neighbouring
        // tiles stand less than the wave's range apart. Beyond it, or beyond
        // the run's last blob, a tile the wave took out of the run's band still
        // has its own blob on the next slot (a white tile outside a highlighted
        // one, a last tile low in the wave), and the row goes on with it.
        auto slot_y = [&](long long n) {
            if (const auto it = slots.find(n); it != slots.end())
                return centre_y(it->second);
            if (const auto it = own.find(n); it != own.end())
                return centre_y(it->second);
            if (const auto it = own_cy.find(n); it != own_cy.end())
                return it->second;
            return cy;
        };
        long long hl_quota = 1 - static_cast<long long>(hole_y.size() + own_cy.size());
        for (int d : {-1, +1}) {
            long long sl = d < 0 ? lo - 1 : hi + 1;
            while (hi - lo + 1 < ROW_MAX_TILES) {
                const double cx = x0c + sl * step;
                const double ref = slot_y(sl - d);
                if (const Box* mine = own_blob(cx, ref, WAVE_RANGE * side)) {
                    own[sl] = *mine;
                } else {
                    if (hl_quota <= 0)
                        break;
                    const auto hy = detail::highlighted_plate_y(hsv, vp, cx, ref, side, step);
                    if (!hy)
                        break;
                    // An empty slot frame over orange ground (wood) looks
                    // like a lit plate but holds no letter.
                    const Box square = inset_glyph_box(cx, *hy, side);
                    if (dark_glyph_box(gray, square, side) == square)
                        break;
                    own_cy[sl] = *hy;
                    --hl_quota;
                }
                lo = std::min(lo, sl);
                hi = std::max(hi, sl);
                sl += d;
            }
        }

        // A highlighted tile is boxed as a whole tile is: the inset square of
        // its plate, about the plate's centre, tightened to its dark letter as
        // a white letter's blob is boxed. Any other slot without a blob
        // gets the median glyph box. Either is kept only when it holds a whole
        // glyph: a box that cuts its glyph would be misread and learnt. A slot
        // whose glyph cannot be boxed whole gets an empty box on its centre:
        // no glyph, so it is never read nor taught.
        Row filled;
        for (long long n = lo; n <= hi; ++n) {
            if (const auto it = slots.find(n); it != slots.end()) {
                filled.push_back(it->second);
                continue;
            }
            if (const auto it = own.find(n); it != own.end()) {
                filled.push_back(it->second);
                continue;
            }
            const double cx = x0c + n * step;
            const auto oy = own_cy.find(n);
            const double ty = oy != own_cy.end() ? oy->second : hole_y.at(n);
            const Box box = oy != own_cy.end() ? dark_glyph_box(gray, inset_glyph_box(cx, ty, side), side)
                                               : Box(to_int(cx - medw / 2), to_int(ty - medh / 2),
                                                     to_int(medw), to_int(medh));
            if (detail::holds_whole_glyph(gray, box))
                filled.push_back(box);
            else
                filled.emplace_back(to_int(cx), to_int(ty), 0, 0);
        }
        boxes = std::move(filled);
    }

    ReadResult res;
    if (fast) {
        res.letters = detail::_template_all(gray, boxes, TEMPLATE_ACCEPT, rec);
    } else if (do_ocr) {
        res.letters = rec.ocr_all(gray, boxes);
    } else {
        res.letters = no_letters(boxes.size());
    }
    for (std::size_t i = 0; i < boxes.size() && i < res.letters.size(); ++i)
        if (boxes[i].empty())
            res.letters[i].reset();
    res.boxes = std::move(boxes);
    return res;
}

bool plated_row(const cv::Mat& frame_bgr, const Row& boxes) {
    if (boxes.size() < 3)
        return false;
    const detail::HsvPlanes p = detail::hsv_planes(frame_bgr);
    std::vector<Box> blobs;
    for (const Box& b : detail::blob_boxes(detail::white_mask(p.hsv)))
        if (b.height >= 8)
            blobs.push_back(b);
    // The glyph of a box: the tallest light blob whose centre lies in it.
    std::vector<const Box*> glyph(boxes.size(), nullptr);
    std::vector<double> hs, gaps;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        if (i > 0)
            gaps.push_back(centre_x(b) - centre_x(boxes[i - 1]));
        if (b.empty())
            continue;
        for (const Box& g : blobs)
            if (b.contains(cv::Point(to_int(centre_x(g)), to_int(centre_y(g)))) &&
                (!glyph[i] || g.height > glyph[i]->height))
                glyph[i] = &g;
        if (glyph[i])
            hs.push_back(glyph[i]->height);
    }
    const double step = core::median(gaps);
    const double side = hs.empty() ? 0.85 * step : std::min(0.85 * step, 2.2 * core::median(hs));
    // A box is a tile when its glyph sits on a plate (the glyph candidates'
    // test), or when it is the highlighted plate, whose dark letter gives no
    // light blob.
    int tiles = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        if (glyph[i]) {
            const Box& g = *glyph[i];
            tiles += detail::_blob_white_stats(p.v, p.s, g).second >= LETTER_V_MIN &&
                     detail::_is_tile_at(p.hsv, p.v, centre_x(g), centre_y(g), 2.1 * g.height);
        } else if (!b.empty() && step > 0) {
            tiles += detail::highlighted_plate_at(p.hsv, p.v, centre_x(b), centre_y(b), side, step);
        }
    }
    return tiles >= 3 && 2 * tiles > static_cast<int>(boxes.size());
}

std::optional<Box> row_rectangle(const Row& boxes, cv::Size frame, double margin, double vmargin) {
    if (boxes.size() < 3)
        return std::nullopt;
    int x0 = boxes.front().x, y0 = boxes.front().y;
    int x1 = boxes.front().x + boxes.front().width, y1 = boxes.front().y + boxes.front().height;
    for (const Box& b : boxes) {
        x0 = std::min(x0, b.x);
        y0 = std::min(y0, b.y);
        x1 = std::max(x1, b.x + b.width);
        y1 = std::max(y1, b.y + b.height);
    }
    const int w = x1 - x0, h = y1 - y0;
    const int mx = to_int(w * margin), my = to_int(h * vmargin);
    const int left = std::max(0, x0 - mx);
    const int top = std::max(0, y0 - my - 3);
    const int right = std::min(frame.width, x1 + mx);
    const int bottom = std::min(frame.height, y1 + my);
    // A rectangle with nothing inside (a row wholly off the frame, or margins
    // that eat it) would hand the engine an empty capture region.
    if (right <= left || bottom <= top)
        return std::nullopt;
    return Box(left, top, right - left, bottom - top);
}

std::optional<Box> locate_row_bbox(const cv::Mat& frame_bgr, int val_min, int sat_max, double margin,
                                   double vmargin) {
    const ThreadFrame f(frame_bgr);
    return locate_row_bbox(f.ctx(), val_min, sat_max, margin, vmargin);
}

std::optional<Box> locate_row_bbox(const FrameContext& ctx, int val_min, int sat_max, double margin,
                                   double vmargin) {
    CascadeResult r = find_row(ctx, val_min, sat_max);
    return row_rectangle(r.boxes, ctx.bgr().size(), margin, vmargin);
}

std::vector<std::string> clean_letters(const std::vector<Letter>& letters) {
    std::vector<std::string> out;
    for (const Letter& e : letters) {
        if (!e)
            continue;
        std::vector<char32_t> cps = core::utf8_decode(*e);
        std::size_t a = 0, b = cps.size();
        while (a < b && is_space(cps[a])) ++a;
        while (b > a && is_space(cps[b - 1])) --b;
        if (a == b)
            continue;
        std::string t;
        for (std::size_t i = a; i < b; ++i) {
            char32_t c = cps[i];
            // Only capitals A-Z are ever taught, so only the small letters
            // whose capital is one of them need upper-casing: a-z, and the
            // dotless i and the long s of some keyboard layouts.
            if (c >= U'a' && c <= U'z')
                c = c - U'a' + U'A';
            else if (c == 0x0131)
                c = U'I';
            else if (c == 0x017F)
                c = U'S';
            t += core::utf8_encode(c);
        }
        out.push_back(std::move(t));
    }
    return out;
}

bool teachable_letter(const std::string& entry) {
    return entry.size() == 1 && entry[0] >= 'A' && entry[0] <= 'Z';
}

std::optional<int> learn_from_frame(const cv::Mat& frame_bgr, const std::vector<Letter>& letters, int val_min,
                                    int sat_max, Recogniser& rec) {
    const std::vector<std::string> clean = clean_letters(letters);
    const FrameContext ctx(frame_bgr);
    const Row boxes = detect_letters_scoped(ctx, val_min, sat_max, false, false, rec).boxes;
    if (boxes.empty() || boxes.size() != clean.size())
        return std::nullopt;
    const cv::Mat& gray = ctx.gray();
    int n = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // The letter becomes a store member and a file name part: only A-Z.
        if (!teachable_letter(clean[i]))
            continue;
        // A box that does not hold its whole glyph would teach a cut letter.
        if (!detail::holds_whole_glyph(gray, boxes[i]))
            continue;
        auto norm = rec.glyph_template(gray, boxes[i]);
        if (!norm)
            continue;
        rec.learn(*norm, clean[i]);
        ++n;
    }
    rec.save_templates();
    return n;
}

std::optional<int> learn_from_frame(const cv::Mat& frame_bgr, const std::vector<std::string>& letters,
                                    int val_min, int sat_max, Recogniser& rec) {
    return learn_from_frame(frame_bgr, std::vector<Letter>(letters.begin(), letters.end()), val_min, sat_max,
                            rec);
}

std::optional<int> learn_from_frame(const cv::Mat& frame_bgr, std::string_view letters, int val_min,
                                    int sat_max, Recogniser& rec) {
    std::vector<Letter> each;
    for (char32_t c : core::utf8_decode(letters)) each.emplace_back(core::utf8_encode(c));
    return learn_from_frame(frame_bgr, each, val_min, sat_max, rec);
}

}  // namespace detection
