// INTERIM: stand-in for the first share until it lands.

#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/files.h"
#include "core/numeric.h"
#include "fishing/detector.h"

namespace fishing {

std::filesystem::path letter_dir() { return core::base_dir() / "letters"; }
std::filesystem::path review_dir() { return letter_dir() / "review"; }
std::filesystem::path debug_dir() { return core::base_dir() / "debug"; }
std::filesystem::path cal_file() { return core::base_dir() / "latency.txt"; }

std::optional<Shape> _norm(const cv::Mat& mask) {
    cv::Mat m = mask != 0;
    std::vector<cv::Point> pts;
    cv::findNonZero(m, pts);
    if (pts.empty()) return std::nullopt;
    cv::Mat cut = m(cv::boundingRect(pts));
    cv::Mat r;
    cv::resize(cut, r, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    return cv::Mat(r > 100);
}

double shape_iou(const Shape& a, const Shape& b) {
    const int inter = cv::countNonZero(a & b);
    const int uni = cv::countNonZero(a | b);
    return static_cast<double>(inter) / std::max(1, uni);
}

std::pair<std::optional<std::string>, double> ocr_letter(const cv::Mat& mask, const FontTemplates& font_tpls) {
    auto n = _norm(mask);
    if (!n) return {std::nullopt, 0.0};
    std::optional<std::string> best;
    double score = 0.0;
    for (const auto& [ch, s] : font_tpls) {
        double v = shape_iou(*n, s);
        if (v > score) {
            score = v;
            best = ch;
        }
    }
    return {best, score};
}

std::string safe_name(const std::string& ch) { return ch == "?" ? "QMARK" : ch; }

LetterTemplates load_templates() {
    LetterTemplates out;
    std::error_code ec;
    if (!std::filesystem::is_directory(letter_dir(), ec)) return out;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(letter_dir()))
        if (e.is_regular_file() && e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::string stem = f.stem().string();
        std::string ch = stem.substr(0, stem.find('_'));
        if (ch == "QMARK") ch = "?";
        if (ch.size() != 1) continue;
        cv::Mat img = cv::imread(f.string(), cv::IMREAD_GRAYSCALE);
        if (img.empty()) continue;
        out[ch].push_back(cv::Mat(img > 127) / 255);
    }
    return out;
}

std::optional<std::filesystem::path> save_letter_template(const std::string& ch, const cv::Mat& mask) {
    std::filesystem::create_directories(letter_dir());
    auto n = _norm(mask);
    if (!n) return std::nullopt;
    auto path = letter_dir() / (safe_name(ch) + ".png");
    for (int k = 2; std::filesystem::exists(path); ++k) path = letter_dir() / (safe_name(ch) + "_" + std::to_string(k) + ".png");
    if (!cv::imwrite(path.string(), cv::Mat(mask * 255))) return std::nullopt;
    return path;
}

Detector::Detector(int screen_w, int screen_h) : w(screen_w), h(screen_h) {
    const double s = screen_h / BASE_H;
    box = static_cast<int>(BOX * s);
    r_in = R_IN * s;
    r_out = R_OUT * s;
    letter_r = static_cast<int>(35 * s);
    set_center(static_cast<int>(screen_w * CX_FRAC), static_cast<int>(screen_h * CY_FRAC));
    templates = load_templates();
    lat.assign(N_ROUNDS, LATENCY);
    _build_grids();
}

void Detector::_build_grids() {
    const int n = 2 * box;
    rad.create(n, n, CV_64F);
    ang.create(n, n, CV_64F);
    annulus.create(n, n, CV_8U);
    zone_annulus.create(n, n, CV_8U);
    const double pad = std::max(2.0, 3.0 * r_in / R_IN);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double dx = j - box, dy = i - box;
            const double r = std::hypot(dx, dy);
            rad.at<double>(i, j) = r;
            ang.at<double>(i, j) = core::floor_mod(std::atan2(dy, dx) * 180.0 / M_PI, 360.0);
            annulus.at<uchar>(i, j) = r_in <= r && r <= r_out;
            zone_annulus.at<uchar>(i, j) = r_in + pad <= r && r <= r_out;
        }
}

void Detector::_read_round(const cv::Mat&) {}

bool Detector::locate(const cv::Mat& frame) {
    const int x0 = static_cast<int>(w * SEARCH_X0), x1 = static_cast<int>(w * SEARCH_X1);
    const int y0 = static_cast<int>(h * SEARCH_Y0), y1 = static_cast<int>(h * SEARCH_Y1);
    cv::Rect band = cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, frame.cols, frame.rows);
    if (band.empty()) return false;
    cv::Mat hsv, r1, r2;
    cv::cvtColor(frame(band), hsv, cv::COLOR_BGR2HSV);
    cv::inRange(hsv, cv::Scalar(0, 120, 70), cv::Scalar(10, 255, 255), r1);
    cv::inRange(hsv, cv::Scalar(170, 120, 70), cv::Scalar(180, 255, 255), r2);
    r1 |= r2;
    cv::Mat labels, stats, cents;
    int n = cv::connectedComponentsWithStats(r1, labels, stats, cents, 8);
    const double s = h / BASE_H;
    double best = 1e18;
    std::optional<std::array<double, 3>> pick;
    for (int i = 1; i < n; ++i) {
        const int a = stats.at<int>(i, cv::CC_STAT_AREA), bw = stats.at<int>(i, cv::CC_STAT_WIDTH),
                  bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (a < 1200 * s * s || a > 5500 * s * s || bw < 40 * s || bw > 85 * s || bh < 40 * s || bh > 85 * s) continue;
        const double bcx = stats.at<int>(i, cv::CC_STAT_LEFT) + bw / 2.0, bcy = stats.at<int>(i, cv::CC_STAT_TOP) + bh / 2.0;
        const double d = std::abs(x0 + bcx - cx) + std::abs(y0 + bcy - cy);
        if (d < best) {
            best = d;
            pick = std::array<double, 3>{bcx, bcy, (bw + bh) / 4.0};
        }
    }
    if (!pick) return false;
    set_center(static_cast<int>(core::round_int(x0 + (*pick)[0])), static_cast<int>(core::round_int(y0 + (*pick)[1])));
    _fit_geometry((*pick)[2]);
    return true;
}

}  // namespace fishing
