#include "fishing/detector.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/files.h"
#include "core/notice.h"
#include "core/numeric.h"

namespace fishing {

namespace {

int trunc_to_int(double x) { return static_cast<int>(core::trunc_int(x)); }

// The delays of latency.txt laid over lat. A file that is there but cannot be
// read or holds no delays is copied aside once as latency.txt.broken before
// the next save replaces it; one that cannot be copied (a link, a FIFO, a
// file we may not read) is never replaced, said in one line.
std::array<double, N_ROUNDS> read_latency_file(const std::filesystem::path& p, std::array<double, N_ROUNDS> lat) {
    const auto there = core::entry_exists(p);
    if (there && !there.value()) return lat;
    auto text = core::read_file(p);
    if (text) {
        if (auto read = parse_latency(text.value(), lat)) return *read;
    }
    const std::string why = text ? std::string("not a list of press delays") : text.error();
    if (core::set_aside_unreadable(p, why))
        core::notice("อ่าน " + p.filename().string() + " ไม่ได้ (" + why + ") — สำรองไฟล์เดิมไว้ที่ " +
                     p.filename().string() + ".broken แล้วเริ่มดีเลย์ใหม่");
    return lat;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           c == '\x1c' || c == '\x1d' || c == '\x1e' || c == '\x1f';
}

// A float token as the text reader accepts it: fixed or exponent notation with
// an optional sign, "inf", "infinity" and "nan" in any case; nothing else.
std::optional<double> parse_float(std::string_view tok) {
    std::string_view t = tok;
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    auto lower = [](std::string_view s) {
        std::string r(s);
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return r;
    };
    std::string lw = lower(t);
    if (lw == "inf" || lw == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (lw == "nan") return std::nan("");
    // Digits, one point, an exponent; underscores between digits are not taken.
    std::size_t i = 0, digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t ed = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++ed;
        if (ed == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    double v = 0.0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as a float parser gives.
        v = std::strtod(std::string(t).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
        return std::nullopt;
    }
    return neg ? -v : v;
}

}  // namespace

std::optional<std::array<double, N_ROUNDS>> parse_latency(std::string_view text,
                                                          std::array<double, N_ROUNDS> lat) {
    // Every token is parsed before a delay changes, so one bad token keeps all.
    // Only the first N_ROUNDS values and the count matter.
    std::vector<double> vals;
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !is_space(text[j])) ++j;
        if (j > i) {
            auto v = parse_float(text.substr(i, j - i));
            if (!v) return std::nullopt;
            if (vals.size() < static_cast<std::size_t>(N_ROUNDS)) vals.push_back(*v);
            ++count;
        }
        i = j;
    }
    if (count == 1) vals.assign(N_ROUNDS, vals[0]);
    while (!vals.empty() && vals.size() < static_cast<std::size_t>(N_ROUNDS)) vals.push_back(vals.back());
    for (std::size_t k = 0; k < vals.size() && k < static_cast<std::size_t>(N_ROUNDS); ++k) {
        // max keeps LAT_MIN unless v is greater, so nan gives LAT_MIN.
        double v = vals[k];
        double lo = v > LAT_MIN ? v : LAT_MIN;
        lat[k] = LAT_MAX < lo ? LAT_MAX : lo;
    }
    return lat;
}

Detector::Detector(int screen_w, int screen_h, const DataPaths& data_paths) : paths(data_paths) {
    w = screen_w;
    h = screen_h;
    const double s = screen_h / BASE_H;
    box = trunc_to_int(BOX * s);
    r_in = R_IN * s;
    r_out = R_OUT * s;
    letter_r = trunc_to_int(LETTER_R_1080 * s);
    set_center(trunc_to_int(screen_w * CX_FRAC), trunc_to_int(screen_h * CY_FRAC));
    templates = load_templates(paths.letter_dir);
    font_tpls = build_font_templates(paths.font_dir, paths.extra_fonts);
    lat.fill(LATENCY);
    lat = read_latency_file(paths.cal_file, lat);
    RoundTemplates rt = build_round_templates(paths.font_dir);
    round_full_tpls = std::move(rt.full);
    round_digit_tpls = std::move(rt.digit);
    round_votes.clear();
    round_no = 0;
    _build_grids();
}

void Detector::_build_grids() {
    const int side = 2 * box;
    rad.create(side, side, CV_64F);
    ang.create(side, side, CV_64F);
    annulus.create(side, side, CV_8U);
    zone_annulus.create(side, side, CV_8U);
    const double pad = std::max(2.0, 3.0 * r_in / R_IN);
    const double z_in = r_in + pad;
    constexpr double deg = 180.0 / 3.14159265358979323846;
    for (int i = 0; i < side; ++i) {
        auto* rr = rad.ptr<double>(i);
        auto* ar = ang.ptr<double>(i);
        auto* an = annulus.ptr<unsigned char>(i);
        auto* zn = zone_annulus.ptr<unsigned char>(i);
        const double dy = i - box;
        for (int j = 0; j < side; ++j) {
            const double dx = j - box;
            const double r = std::hypot(dx, dy);
            rr[j] = r;
            ar[j] = core::floor_mod(std::atan2(dy, dx) * deg, 360.0);
            an[j] = (r_in <= r && r <= r_out) ? 255 : 0;
            zn[j] = (z_in <= r && r <= r_out) ? 255 : 0;
        }
    }
}

void Detector::set_center(int new_cx, int new_cy) {
    cx = new_cx;
    cy = new_cy;
}

double Detector::latency() const {
    if (fixed_latency) return *fixed_latency;
    return lat[static_cast<std::size_t>(round_index())];
}

int Detector::fitted_box(double crad) {
    const double c = std::clamp(crad, 12.0, 90.0);
    return std::max(40, trunc_to_int(BOX / 24.0 * c));
}

void Detector::_fit_geometry(double crad) {
    const double c = std::clamp(crad, 12.0, 90.0);
    const int nb = fitted_box(c);
    if (nb == box) return;
    r_in = R_IN / 24.0 * c;
    r_out = R_OUT / 24.0 * c;
    box = nb;
    letter_r = std::max(12, trunc_to_int(35.0 / 24.0 * c));
    _build_grids();
}

cv::Mat Detector::crop(const cv::Mat& frame) const {
    // Rows cy-box .. cy+box-1 and columns cx-box .. cx+box-1, cut by the frame.
    const int r0 = std::clamp(cy - box, 0, frame.rows), r1 = std::clamp(cy + box, 0, frame.rows);
    const int c0 = std::clamp(cx - box, 0, frame.cols), c1 = std::clamp(cx + box, 0, frame.cols);
    if (r1 <= r0 || c1 <= c0) return cv::Mat(0, 0, frame.type());
    return frame(cv::Range(r0, r1), cv::Range(c0, c1));
}

}  // namespace fishing
