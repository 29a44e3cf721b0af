#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "core/numeric.h"
#include "fishing/detector.h"

namespace fishing {

namespace {

int trunc_to_int(double x) { return static_cast<int>(core::trunc_int(x)); }

// The highest score, ties to the higher digit; -1 for an empty list.
std::pair<int, double> best_digit(const Shape& s, const std::vector<ShapeTemplate>& tpls) {
    int best = -1;
    double best_score = -1.0;
    for (const auto& t : tpls) {
        const double score = shape_iou(s, t.shape);
        const int digit = t.ch.empty() ? 0 : t.ch[0] - '0';
        if (score > best_score || (score == best_score && digit > best)) {
            best = digit;
            best_score = score;
        }
    }
    return {best, best_score};
}

}  // namespace

void Detector::_read_round(const cv::Mat& frame) {
    // Without counter shapes there is nothing to read against.
    if (round_full_tpls.empty()) return;
    const double s = h / BASE_H;
    const int a = trunc_to_int(95 * s), b = trunc_to_int(125 * s);
    const int c = trunc_to_int(48 * s), e = trunc_to_int(2 * s);
    // The strip under the wheel, cut by the frame.
    const int r0 = std::clamp(cy + a, 0, frame.rows), r1 = std::clamp(cy + b, 0, frame.rows);
    const int c0 = std::clamp(cx - c, 0, frame.cols), c1 = std::clamp(cx + e, 0, frame.cols);
    if (r1 <= r0 || c1 <= c0) return;
    cv::Mat hsv;
    cv::cvtColor(frame(cv::Range(r0, r1), cv::Range(c0, c1)), hsv, cv::COLOR_BGR2HSV);
    cv::Mat white(hsv.size(), CV_8U);
    for (int y = 0; y < hsv.rows; ++y) {
        const auto* p = hsv.ptr<cv::Vec3b>(y);
        auto* q = white.ptr<unsigned char>(y);
        for (int x = 0; x < hsv.cols; ++x) q[x] = (p[x][2] > 170 && p[x][1] < 60) ? 1 : 0;
    }
    const int count = cv::countNonZero(white);
    if (count < (40 * s) * s) return;
    const auto shape = detail::_norm(white);
    if (!shape) return;

    int r = best_digit(*shape, round_full_tpls).first;

    // The digit alone: the columns left of 36 % of the ink's width.
    const cv::Rect ink = cv::boundingRect(white);
    const int xmin = ink.x, xmax = ink.x + ink.width - 1;
    const int cut = xmin + trunc_to_int((xmax - xmin) * 0.36);
    cv::Mat digit = white.clone();
    if (cut < digit.cols) digit.colRange(std::max(cut, 0), digit.cols).setTo(0);
    if (cv::countNonZero(digit) >= 15) {
        const cv::Rect db = cv::boundingRect(digit);
        if (static_cast<double>(db.width) / std::max(1, db.height) < 0.45) {
            r = 1;  // a narrow upright stroke
        } else if (const auto ds = detail::_norm(digit)) {
            const auto [d, score] = best_digit(*ds, round_digit_tpls);
            if (d >= 0 && score >= 0.5) r = d;
        }
    }

    round_votes.push_back(r);
    if (round_votes.size() > 5) round_votes.erase(round_votes.begin(), round_votes.end() - 5);
    // The most frequent read; the smallest of equally frequent ones.
    int best = 0, best_n = 0;
    for (int v : round_votes) {
        const int n = static_cast<int>(std::count(round_votes.begin(), round_votes.end(), v));
        if (n > best_n || (n == best_n && v < best)) {
            best = v;
            best_n = n;
        }
    }
    round_no = best;
}

}  // namespace fishing
