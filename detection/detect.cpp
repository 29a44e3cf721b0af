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
    return detect_sequence(FrameContext(frame_bgr), val_min, sat_max, do_ocr, rec);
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
    std::vector<TemplateMatch> ms = rec.match_templates(norms);
    for (std::size_t k = 0; k < ms.size() && k < where.size(); ++k)
        if (ms[k].letter && ms[k].score >= accept)
            out[where[k]] = ms[k].letter;
    return out;
}

}  // namespace detail

ReadResult detect_letters_scoped(const cv::Mat& frame_bgr, int val_min, int sat_max, bool do_ocr, bool fast,
                                 Recogniser& rec) {
    return detect_letters_scoped(FrameContext(frame_bgr), val_min, sat_max, do_ocr, fast, rec);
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
    for (const Box& b : detail::outer_boxes(white)) {
        const int w = b.width, h = b.height;
        if (h < 8 || h > 0.95 * H || w > 1.9 * h || w < 0.08 * h)
            continue;
        boxes.push_back(b);
    }
    if (boxes.size() < 2)
        return detect_sequence(ctx, val_min, sat_max, do_ocr, rec);
    sort_by_x(boxes);

    const cv::Mat& gray = ctx.gray();
    if (boxes.size() >= 3) {
        const Row blobs = boxes;
        auto picked = detail::_pick_glyph_row(boxes, vp, sp);
        if (!picked)
            return detect_sequence(ctx, val_min, sat_max, do_ocr, rec);
        const double step = picked->step;
        const Row& run = picked->row;
        std::vector<double> ws, hs, cys;
        for (const Box& b : run) {
            ws.push_back(b.width);
            hs.push_back(b.height);
            cys.push_back(centre_y(b));
        }
        const double medw = core::median(ws), medh = core::median(hs), cy = core::median(cys);
        const double x0c = centre_x(run.front());

        // Of two blobs on one slot the later (further right) stays.
        std::map<long long, Box> slots;
        for (const Box& b : run) slots[core::round_int((centre_x(b) - x0c) / step)] = b;
        long long lo = slots.begin()->first, hi = slots.rbegin()->first;
        const double side = std::min(0.85 * step, 2.2 * medh);
        long long hl_quota = 1 - ((hi - lo + 1) - static_cast<long long>(slots.size()));

        // The highlighted tile at an end shows a dark letter on an orange plate
        // and so gives no blob; it joins only a row without holes. The wave
        // lifts or lowers it like any tile, so it is looked for at its own height.
        // It is looked for near the height of the blob beside it: neighbouring
        // tiles stand less than the wave's range apart.
        std::map<long long, double> own_cy;
        for (int d : {-1, +1}) {
            long long sl = d < 0 ? lo - 1 : hi + 1;
            while (hl_quota > 0 && hi - lo + 1 < ROW_MAX_TILES) {
                const double cx = x0c + sl * step;
                const auto beside = slots.find(sl - d);
                const double ref = beside != slots.end() ? centre_y(beside->second) : cy;
                const auto hy = detail::highlighted_plate_y(hsv, vp, cx, ref, side, step);
                if (!hy)
                    break;
                own_cy[sl] = *hy;
                --hl_quota;
                lo = std::min(lo, sl);
                hi = std::max(hi, sl);
                sl += d;
            }
        }

        // A slot without a blob of the run: a tile bobbing further from the
        // line than the run's band allows still has its own blob, which is its
        // box. Otherwise the slot gets the median glyph box at its tile's height
        // (the line, for a hole), kept only when it holds a whole glyph: a box
        // that cuts its glyph would be misread and learnt. A slot whose glyph
        // cannot be boxed whole gets an empty box on its centre: no glyph, so
        // it is never read nor taught.
        // Neighbouring tiles stand less than the wave's range apart in height,
        // so a slot's glyph is looked for near the slot before it; a letter of
        // a line above or below (the title) stands further off.
        Row filled;
        double prev_y = centre_y(slots.begin()->second);
        for (long long n = lo; n <= hi; ++n) {
            auto it = slots.find(n);
            if (it != slots.end()) {
                filled.push_back(it->second);
                prev_y = centre_y(it->second);
                continue;
            }
            const double cx = x0c + n * step;
            const auto oy = own_cy.find(n);
            if (oy == own_cy.end()) {
                const Box* own = nullptr;
                double nearest = WAVE_RANGE * side;
                for (const Box& b : blobs) {
                    const double dy = std::abs(centre_y(b) - prev_y);
                    if (std::abs(centre_x(b) - cx) < 0.3 * step && dy <= nearest && 0.65 * medh <= b.height &&
                        b.height <= 1.5 * medh) {
                        nearest = dy;
                        own = &b;
                    }
                }
                if (own) {
                    filled.push_back(*own);
                    prev_y = centre_y(*own);
                    continue;
                }
            }
            const double ty = oy != own_cy.end() ? oy->second : prev_y;
            const Box synthetic(to_int(cx - medw / 2), to_int(ty - medh / 2), to_int(medw), to_int(medh));
            if (detail::holds_whole_glyph(gray, synthetic))
                filled.push_back(synthetic);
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
    return locate_row_bbox(FrameContext(frame_bgr), val_min, sat_max, margin, vmargin);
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
