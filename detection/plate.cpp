#include "detection/plate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "detection/frame_hsv.h"

namespace detection {

bool plate_rule(const PlateStats& st) {
    return (st.med < 132 && st.std < 44) || st.orange > ORANGE_FRAC_MIN;
}

namespace detail {
namespace {

int to_int(double x) {
    return static_cast<int>(core::trunc_int(x));
}

// Corners of a square: [x0, x1) x [y0, y1) for a plate square, [x0, x1] x
// [y0, y1] for a closed one.
struct Square {
    int x0, y0, x1, y1;
};

Square plate_square(double cx, double cy, double side) {
    return {to_int(cx - side / 2), to_int(cy - side / 2), to_int(cx + side / 2), to_int(cy + side / 2)};
}

// A plate square in the frame, with at least one pixel: a square of no pixels
// has no statistics to give and is treated like one that leaves the frame.
bool plate_square_usable(const Square& q, const cv::Mat& m) {
    return q.x0 >= 0 && q.y0 >= 0 && q.x1 <= m.cols && q.y1 <= m.rows && q.x1 > q.x0 && q.y1 > q.y0;
}

Square closed_square(double cx, double cy, double r) {
    return {to_int(cx - r), to_int(cy - r), to_int(cx + r), to_int(cy + r)};
}

bool closed_square_in(const Square& q, const cv::Mat& m) {
    return q.x0 >= 0 && q.y0 >= 0 && q.x1 <= m.cols - 1 && q.y1 <= m.rows - 1 && q.x1 >= q.x0 && q.y1 >= q.y0;
}

bool is_ink(int vv, int ss) {
    return vv > INK_V_MIN && ss < INK_S_MAX;
}
bool is_orange(int hh, int ss) {
    return hh >= 6 && hh <= 30 && ss > 90;
}

// Median and population deviation of the values counted in a histogram.
std::pair<double, double> hist_median_std(const std::array<std::int64_t, 256>& hist, std::int64_t n) {
    auto nth = [&](std::int64_t k) {
        std::int64_t seen = 0;
        for (int i = 0; i < 256; ++i) {
            seen += hist[i];
            if (seen > k)
                return static_cast<double>(i);
        }
        return 255.0;
    };
    double med = (n % 2 == 1) ? nth(n / 2) : (nth(n / 2 - 1) + nth(n / 2)) / 2.0;
    double sum = 0.0;
    for (int i = 0; i < 256; ++i) sum += static_cast<double>(hist[i]) * i;
    double mean = sum / static_cast<double>(n);
    double ss = 0.0;
    for (int i = 0; i < 256; ++i) {
        if (hist[i] == 0)
            continue;
        double d = i - mean;
        ss += static_cast<double>(hist[i]) * (d * d);
    }
    return {med, std::sqrt(ss / static_cast<double>(n))};
}

// Mean of the ring of a closed square, each corner counted twice.
double ring_mean(const cv::Mat& v, const Square& q) {
    double sum = 0.0;
    const std::uint8_t* top = v.ptr<std::uint8_t>(q.y0);
    const std::uint8_t* bot = v.ptr<std::uint8_t>(q.y1);
    for (int x = q.x0; x <= q.x1; ++x) sum += top[x] + bot[x];
    for (int y = q.y0; y <= q.y1; ++y) {
        const std::uint8_t* r = v.ptr<std::uint8_t>(y);
        sum += r[q.x0] + r[q.x1];
    }
    double count = 2.0 * (q.x1 - q.x0 + 1) + 2.0 * (q.y1 - q.y0 + 1);
    return sum / count;
}

}  // namespace

}  // namespace detail

namespace {

// The grey image by the image library's own conversion. The library hands a
// conversion of more than one stripe of 64 K pixels to its thread pool; a
// frame of a few stripes (a row's narrowed capture) gains nothing there but
// waits for the pool's threads, and leaves them spinning on the processors
// the next steps need. Such a frame is converted in bands of less than one
// stripe each, which the library runs on the calling thread: the same
// per-pixel conversion, so the same bytes.
constexpr int GREY_STRIPE = 1 << 16;
constexpr int GREY_OWN_THREAD_MAX = 8 * GREY_STRIPE;

void grey_into(const cv::Mat& bgr, cv::Mat& gray) {
    const double pixels = static_cast<double>(bgr.rows) * bgr.cols;
    if (bgr.empty() || pixels > GREY_OWN_THREAD_MAX || bgr.cols > GREY_STRIPE) {
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        return;
    }
    gray.create(bgr.size(), CV_8UC1);
    const int band = std::max(1, (GREY_STRIPE - 1) / std::max(1, bgr.cols));
    for (int y = 0; y < bgr.rows; y += band) {
        const int h = std::min(band, bgr.rows - y);
        cv::Mat out = gray.rowRange(y, y + h);
        cv::cvtColor(bgr.rowRange(y, y + h), out, cv::COLOR_BGR2GRAY);
    }
}

struct ThreadContext {
    FrameContext ctx;
    bool busy = false;
};
ThreadContext& thread_context() {
    thread_local ThreadContext t;
    return t;
}

}  // namespace

ThreadFrame::ThreadFrame(const cv::Mat& frame_bgr) {
    ThreadContext& t = thread_context();
    if (!t.busy) {
        t.busy = true;
        shared_ = true;
        ctx_ = &t.ctx;
    } else {
        ctx_ = &own_;
    }
    try {
        ctx_->prepare(frame_bgr);
    } catch (...) {
        if (shared_) {
            t.ctx.forget_frame();
            t.busy = false;
        }
        throw;
    }
}

ThreadFrame::~ThreadFrame() {
    if (!shared_) return;
    ThreadContext& t = thread_context();
    t.ctx.forget_frame();
    t.busy = false;
}

void FrameContext::prepare(const cv::Mat& frame_bgr) {
    bgr_ = frame_bgr;
    // One pass for the HSV image, the planes the finders take and the ink.
    detail::bgr_to_hsv_planes(frame_bgr, hsv_, s_, v_, ink_);
    detail::close_ink(ink_, white_);
    grey_into(frame_bgr, gray_);
}

namespace detail {

HsvPlanes hsv_planes(const cv::Mat& frame_bgr) {
    HsvPlanes p;
    cv::cvtColor(frame_bgr, p.hsv, cv::COLOR_BGR2HSV);
    cv::extractChannel(p.hsv, p.v, 2);
    cv::extractChannel(p.hsv, p.s, 1);
    return p;
}

void ink_mask_into(const cv::Mat& v, const cv::Mat& s, cv::Mat& ink) {
    CV_Assert(v.type() == CV_8UC1 && s.type() == CV_8UC1 && v.size() == s.size());
    ink.create(v.size(), CV_8UC1);
    for (int y = 0; y < v.rows; ++y) {
        const std::uint8_t* vr = v.ptr<std::uint8_t>(y);
        const std::uint8_t* sr = s.ptr<std::uint8_t>(y);
        std::uint8_t* out = ink.ptr<std::uint8_t>(y);
        // Branch-free, so that the compiler makes one vector compare of it.
        for (int x = 0; x < v.cols; ++x)
            out[x] = static_cast<std::uint8_t>(-static_cast<int>((vr[x] > INK_V_MIN) & (sr[x] < INK_S_MAX)));
    }
}

void close_ink(const cv::Mat& ink, cv::Mat& out) {
    static const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::morphologyEx(ink, out, cv::MORPH_CLOSE, kernel);
}

void white_mask_into(const cv::Mat& v, const cv::Mat& s, cv::Mat& ink, cv::Mat& out) {
    ink_mask_into(v, s, ink);
    close_ink(ink, out);
}

cv::Mat white_mask(const cv::Mat& hsv) {
    cv::Mat planes[3], ink, white;
    cv::split(hsv, planes);
    white_mask_into(planes[2], planes[1], ink, white);
    return white;
}

std::vector<Box> outer_boxes(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> cnts;
    cv::findContours(mask, cnts, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<Box> out;
    out.reserve(cnts.size());
    for (const auto& c : cnts) out.push_back(cv::boundingRect(c));
    return out;
}

std::vector<Box> blob_boxes(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> cnts;
    std::vector<cv::Vec4i> tree;
    cv::findContours(mask, cnts, tree, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    std::vector<Box> out;
    out.reserve(cnts.size());
    for (std::size_t i = 0; i < cnts.size(); ++i)
        if (tree[i][3] < 0)
            out.push_back(cv::boundingRect(cnts[i]));
    return out;
}

GlyphCandidates _row_glyph_candidates(const FrameContext& ctx) {
    const int H = ctx.v().rows;
    GlyphCandidates res;
    for (const Box& b : blob_boxes(ctx.white())) {
        const int w = b.width, h = b.height;
        if (h < 13 || h > 0.35 * H || w > 1.9 * h || w < 0.08 * h)
            continue;
        if (_is_tile_at(ctx.hsv(), ctx.v(), centre_x(b), centre_y(b), 2.1 * h))
            res.out.push_back(b);
    }
    res.hsv = ctx.hsv();
    res.v = ctx.v();
    res.s = ctx.s();
    return res;
}

GlyphCandidates _row_glyph_candidates(const cv::Mat& frame_bgr) {
    return _row_glyph_candidates(FrameContext(frame_bgr));
}

std::optional<PlateStats> _tile_body_stats(const cv::Mat& hsv, const cv::Mat& v, double cx, double cy,
                                           double side) {
    (void)v;  // the value plane is channel 2 of hsv; reading hsv once is faster
    Square q = plate_square(cx, cy, side);
    if (!plate_square_usable(q, hsv))
        return std::nullopt;
    // The value histogram in four parts, pixel by pixel in turn: a plate's
    // values are much alike, and four counters for one value keep the
    // increments of neighbouring pixels from waiting on each other. The body
    // (values below 160) is the histogram's lower part.
    std::array<std::array<std::int64_t, 256>, 4> part{};
    std::int64_t n_orange = 0;
    for (int y = q.y0; y < q.y1; ++y) {
        const std::uint8_t* px = hsv.ptr<std::uint8_t>(y);
        int x = q.x0;
        for (; x + 4 <= q.x1; x += 4) {
            const std::uint8_t* p = px + 3 * x;
            n_orange += is_orange(p[0], p[1]) + is_orange(p[3], p[4]) + is_orange(p[6], p[7]) +
                        is_orange(p[9], p[10]);
            ++part[0][p[2]];
            ++part[1][p[5]];
            ++part[2][p[8]];
            ++part[3][p[11]];
        }
        for (; x < q.x1; ++x) {
            const std::uint8_t* p = px + 3 * x;
            n_orange += is_orange(p[0], p[1]);
            ++part[0][p[2]];
        }
    }
    std::array<std::int64_t, 256> all{};
    std::array<std::int64_t, 256> body{};
    for (int i = 0; i < 256; ++i) {
        all[i] = part[0][i] + part[1][i] + part[2][i] + part[3][i];
        if (i < 160)
            body[i] = all[i];
    }
    const std::int64_t total = static_cast<std::int64_t>(q.x1 - q.x0) * (q.y1 - q.y0);
    std::int64_t n_body = 0;
    for (int i = 0; i < 160; ++i) n_body += body[i];
    PlateStats st;
    st.orange = static_cast<double>(n_orange) / static_cast<double>(total);
    if (static_cast<double>(n_body) < 0.35 * static_cast<double>(total)) {
        if (st.orange > ORANGE_FRAC_MIN) {
            std::tie(st.med, st.std) = hist_median_std(all, total);
            return st;
        }
        return std::nullopt;
    }
    std::tie(st.med, st.std) = hist_median_std(body, n_body);
    return st;
}

bool _is_tile_at(const cv::Mat& hsv, const cv::Mat& v, double cx, double cy, double side) {
    auto st = _tile_body_stats(hsv, v, cx, cy, side);
    return st && plate_rule(*st);
}

double _white_frac_at(const cv::Mat& hsv, const cv::Mat& v, double cx, double cy, double side) {
    (void)v;
    Square q = plate_square(cx, cy, side);
    if (!plate_square_usable(q, hsv))
        return 0.0;
    std::int64_t ink = 0;
    for (int y = q.y0; y < q.y1; ++y) {
        const std::uint8_t* px = hsv.ptr<std::uint8_t>(y);
        for (int x = q.x0; x < q.x1; ++x)
            if (is_ink(px[3 * x + 2], px[3 * x + 1]))
                ++ink;
    }
    const std::int64_t total = static_cast<std::int64_t>(q.x1 - q.x0) * (q.y1 - q.y0);
    return static_cast<double>(ink) / static_cast<double>(total);
}

RingProfile ring_profile(const cv::Mat& v, double cx, double cy, double step) {
    RingProfile rp;
    const int limit = std::max(14, to_int(0.55 * step));
    for (int r = 6; r < limit; r += 2) {
        Square q = closed_square(cx, cy, r);
        if (!closed_square_in(q, v))
            break;
        rp.prof.push_back(ring_mean(v, q));
        rp.radii.push_back(r);
    }
    return rp;
}

bool border_peak(const RingProfile& rp, double step) {
    const auto& prof = rp.prof;
    const std::size_t n = prof.size();
    if (n < 3)
        return false;
    std::size_t p = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (prof[i] > prof[p])
            p = i;
    if (p == 0 || p == n - 1)
        return false;
    if (rp.radii[p] < 0.25 * step)
        return false;
    double lo_before = *std::min_element(prof.begin(), prof.begin() + static_cast<std::ptrdiff_t>(p));
    double lo_after = *std::min_element(prof.begin() + static_cast<std::ptrdiff_t>(p) + 1, prof.end());
    return prof[p] - lo_before >= 18 && prof[p] - lo_after >= 18;
}

bool _tile_border_at(const cv::Mat& v, double cx, double cy, double step) {
    return border_peak(ring_profile(v, cx, cy, step), step);
}

double _plate_glow(const cv::Mat& v, double cx, double cy, double step) {
    const int r_in = std::max(4, to_int(0.18 * step));
    Square qi = closed_square(cx, cy, r_in);
    if (!closed_square_in(qi, v))
        return 0.0;
    // The plate's own light is its brighter half: a bold dark letter (an N,
    // a W) covers much of the plate's middle and would hide the glow.
    std::vector<std::uint8_t> px;
    px.reserve(static_cast<std::size_t>(qi.x1 - qi.x0 + 1) * static_cast<std::size_t>(qi.y1 - qi.y0 + 1));
    for (int y = qi.y0; y <= qi.y1; ++y) {
        const std::uint8_t* r = v.ptr<std::uint8_t>(y);
        for (int x = qi.x0; x <= qi.x1; ++x) px.push_back(r[x]);
    }
    const auto half = px.begin() + static_cast<std::ptrdiff_t>(px.size() / 2);
    std::nth_element(px.begin(), half, px.end());
    double sum = 0.0;
    for (auto it = half; it != px.end(); ++it) sum += *it;
    const double inner = sum / static_cast<double>(px.end() - half);
    const int r_out = to_int(0.58 * step);
    Square qo = closed_square(cx, cy, r_out);
    qo.x0 = std::max(qo.x0, 0);
    qo.y0 = std::max(qo.y0, 0);
    qo.x1 = std::min(qo.x1, v.cols - 1);
    qo.y1 = std::min(qo.y1, v.rows - 1);
    // Only a negative pitch turns the outer square inside out; it has no ring.
    if (qo.x1 < qo.x0 || qo.y1 < qo.y0)
        return 0.0;
    return inner - ring_mean(v, qo);
}

bool highlighted_plate_at(const cv::Mat& hsv, const cv::Mat& v, double cx, double y, double side, double step) {
    auto st = _tile_body_stats(hsv, v, cx, y, side);
    return st && st->orange > ORANGE_FRAC_MIN && _tile_border_at(v, cx, y, step) &&
           _plate_glow(v, cx, y, step) >= GLOW_MIN;
}

namespace {

// How far from the row's line a highlighted tile is looked for, as a share of
// the side the row's glyphs give: the wave's range, and a little more, since a
// tile may be larger than that side.
constexpr double HIGHLIGHT_REACH = 0.5;

// The centre height of the orange plate standing across the slot at cx within
// the wave's reach of cy: the middle of the longest run of rows whose middle
// part is mostly orange. None when there is no such run, or when it is far
// taller than a tile (an orange floor, not a plate).
std::optional<double> orange_plate_centre(const cv::Mat& hsv, double cx, double cy, double side) {
    const int reach = to_int(HIGHLIGHT_REACH * side);
    const int x0 = std::max(0, to_int(cx - 0.45 * side)), x1 = std::min(hsv.cols, to_int(cx + 0.45 * side));
    // The tile may be somewhat larger than the side the row's glyphs suggest.
    const int y0 = std::max(0, to_int(cy - side) - reach), y1 = std::min(hsv.rows, to_int(cy + side) + reach);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    int best_a = 0, best_len = 0, run_a = 0, run_len = 0;
    for (int y = y0; y <= y1; ++y) {
        int n = 0;
        if (y < y1) {
            const std::uint8_t* px = hsv.ptr<std::uint8_t>(y);
            for (int x = x0; x < x1; ++x)
                if (is_orange(px[3 * x], px[3 * x + 1]))
                    ++n;
        }
        if (y < y1 && n > ORANGE_FRAC_MIN * (x1 - x0)) {
            if (run_len == 0)
                run_a = y;
            ++run_len;
        } else {
            if (run_len > best_len) {
                best_a = run_a;
                best_len = run_len;
            }
            run_len = 0;
        }
    }
    if (best_len == 0 || best_len > 1.5 * side)
        return std::nullopt;
    return best_a + best_len / 2.0;
}

}  // namespace

std::optional<double> highlighted_plate_y(const cv::Mat& hsv, const cv::Mat& v, double cx, double cy, double side,
                                          double step) {
    // The plate's own rows tell its height best; where they do not (the test
    // fails there, or no plate stands out), the heights at which the test
    // holds are searched.
    if (const auto pc = orange_plate_centre(hsv, cx, cy, side);
        pc && std::abs(*pc - cy) <= HIGHLIGHT_REACH * side && highlighted_plate_at(hsv, v, cx, *pc, side, step))
        return *pc;
    const int reach = to_int(HIGHLIGHT_REACH * side);
    // Runs of consecutive passing offsets: the test holds over a stretch
    // around the tile's centre, and only by chance at a stray height or two.
    // The longest run wins, then the one nearest the line, then the upper one.
    std::optional<std::pair<int, int>> best;
    int best_dist = 0;
    std::optional<int> run_start;
    for (int d = -reach; d <= reach + 1; ++d) {
        const bool pass = d <= reach && highlighted_plate_at(hsv, v, cx, cy + d, side, step);
        if (pass && !run_start)
            run_start = d;
        if (!pass && run_start) {
            const int a = *run_start, b = d - 1;
            const int dist = (a <= 0 && b >= 0) ? 0 : std::min(std::abs(a), std::abs(b));
            const int len = b - a, best_len = best ? best->second - best->first : -1;
            if (len > best_len || (len == best_len && dist < best_dist)) {
                best = std::make_pair(a, b);
                best_dist = dist;
            }
            run_start.reset();
        }
    }
    if (!best)
        return std::nullopt;
    return cy + (best->first + best->second) / 2.0;
}

std::pair<double, double> _blob_white_stats(const cv::Mat& v, const cv::Mat& s, const Box& b) {
    cv::Rect r = clip_to(b, v.size());
    if (r.area() <= 0)
        return {0.0, 0.0};
    std::int64_t n = 0;
    double sum = 0.0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const std::uint8_t* vr = v.ptr<std::uint8_t>(y);
        const std::uint8_t* sr = s.ptr<std::uint8_t>(y);
        for (int x = r.x; x < r.x + r.width; ++x) {
            if (is_ink(vr[x], sr[x])) {
                ++n;
                sum += vr[x];
            }
        }
    }
    if (n == 0)
        return {0.0, 0.0};
    return {static_cast<double>(n) / static_cast<double>(r.area()), sum / static_cast<double>(n)};
}

}  // namespace detail
}  // namespace detection
