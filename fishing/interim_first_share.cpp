// INTERIM: stand-ins for the first share's files not yet landed.

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "fishing/detector.h"

namespace fishing {

namespace detail {
std::optional<Shape> _norm(const cv::Mat& mask) {
    cv::Mat m = mask != 0;
    std::vector<cv::Point> pts;
    cv::findNonZero(m, pts);
    if (pts.empty()) return std::nullopt;
    cv::Mat r;
    cv::resize(m(cv::boundingRect(pts)), r, cv::Size(32, 32), 0, 0, cv::INTER_AREA);
    Shape s;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) s.set(i, j, r.at<uchar>(i, j) > 100);
    return s;
}
}  // namespace detail

double shape_iou(const Shape& a, const Shape& b) {
    return static_cast<double>((a.bits & b.bits).count()) / std::max<std::size_t>(1, (a.bits | b.bits).count());
}

std::pair<std::optional<std::string>, double> ocr_letter(const cv::Mat& mask, const std::vector<ShapeTemplate>& font_tpls) {
    auto n = detail::_norm(mask);
    if (!n) return {std::nullopt, 0.0};
    std::optional<std::string> best;
    double score = 0.0;
    for (const auto& t : font_tpls) {
        double v = shape_iou(*n, t.shape);
        if (v > score) {
            score = v;
            best = t.ch;
        }
    }
    return {best, score};
}

std::vector<ShapeTemplate> build_font_templates(const std::filesystem::path&) { return {}; }
RoundTemplates build_round_templates(const std::filesystem::path&) { return {}; }

bool is_letter(std::string_view ch) { return ch.size() == 1; }
std::string safe_name(std::string_view ch) { return ch == "?" ? "QMARK" : std::string(ch); }

const std::vector<cv::Mat>* LetterTemplates::find(std::string_view letter) const {
    for (const auto& e : entries_)
        if (e.first == letter) return &e.second;
    return nullptr;
}
void LetterTemplates::add(const std::string& letter, cv::Mat mask) {
    for (auto& e : entries_)
        if (e.first == letter) {
            e.second.push_back(std::move(mask));
            return;
        }
    entries_.push_back({letter, {std::move(mask)}});
}

LetterTemplates load_templates(const std::filesystem::path& dir) {
    LetterTemplates out;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return out;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::string stem = f.stem().string();
        std::string ch = stem.substr(0, stem.find('_'));
        if (ch == "QMARK") ch = "?";
        if (ch.size() != 1) continue;
        cv::Mat img = cv::imread(f.string(), cv::IMREAD_GRAYSCALE);
        if (img.empty()) continue;
        out.add(ch, cv::Mat(img > 127) / 255);
    }
    return out;
}
LetterTemplates load_templates() { return load_templates(default_paths().letter_dir); }

std::optional<std::filesystem::path> save_letter_template(const std::filesystem::path& dir, std::string_view ch,
                                                          const cv::Mat& mask) {
    std::filesystem::create_directories(dir);
    auto n = detail::_norm(mask);
    if (!n) return std::nullopt;
    auto path = dir / (safe_name(ch) + ".png");
    for (int k = 2; std::filesystem::exists(path); ++k) path = dir / (safe_name(ch) + "_" + std::to_string(k) + ".png");
    if (!cv::imwrite(path.string(), cv::Mat(mask * 255))) return std::nullopt;
    return path;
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
