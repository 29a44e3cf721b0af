#include "fixtures.h"

#include <random>

#include <opencv2/imgproc.hpp>

namespace fixtures {

void draw_tile(cv::Mat& img, int cx, int cy, int tile, int border, const cv::Scalar& plate,
               const std::string& letter, const cv::Scalar& glyph) {
    const int x = cx - tile / 2, y = cy - tile / 2;
    cv::rectangle(img, cv::Rect(x, y, tile, tile), GOLD, cv::FILLED);
    cv::rectangle(img, cv::Rect(x + border, y + border, tile - 2 * border, tile - 2 * border), plate,
                  cv::FILLED);
    if (letter.empty())
        return;
    int base = 0;
    cv::Size ts = cv::getTextSize(letter, cv::FONT_HERSHEY_SIMPLEX, 0.9, 2, &base);
    cv::putText(img, letter, cv::Point(cx - ts.width / 2, cy + ts.height / 2), cv::FONT_HERSHEY_SIMPLEX, 0.9,
                glyph, 2, cv::LINE_8);
}

void draw_row(cv::Mat& img, const TileRow& row, const std::string& highlight_letter) {
    const int n = static_cast<int>(row.letters.size());
    int first = row.first_cx;
    if (row.highlight == Highlight::left) {
        draw_tile(img, first, row.cy, row.tile, row.border, ORANGE_PLATE, highlight_letter, DARK_GLYPH);
        first += row.pitch;
    }
    for (int i = 0; i < n; ++i)
        draw_tile(img, first + i * row.pitch, row.cy, row.tile, row.border, PLATE, row.letters.substr(i, 1),
                  row.glyph);
    if (row.highlight == Highlight::right)
        draw_tile(img, first + n * row.pitch, row.cy, row.tile, row.border, ORANGE_PLATE, highlight_letter,
                  DARK_GLYPH);
}

cv::Mat glyph_frame(Highlight highlight) {
    cv::Mat img(160, 640, CV_8UC3, BACKGROUND);
    TileRow row;
    row.highlight = highlight;
    draw_row(img, row);
    return img;
}

void draw_outlines(cv::Mat& img, int tiles, int first_cx, int cy, bool plate) {
    // Outlines without a plate: nothing for the plate tests to prove, and the
    // yellow letters are too saturated to count as glyph ink.
    const std::string letters = "KDXSMAPRWN";
    for (int i = 0; i < tiles; ++i) {
        const int cx = first_cx + 60 * i;
        if (plate)
            cv::rectangle(img, cv::Rect(cx - 24, cy - 24, 48, 48), PLATE, cv::FILLED);
        cv::rectangle(img, cv::Rect(cx - 24, cy - 24, 48, 48), GOLD, 3, cv::LINE_8);
        const std::string l = letters.substr(static_cast<std::size_t>(i % 10), 1);
        int base = 0;
        cv::Size ts = cv::getTextSize(l, cv::FONT_HERSHEY_SIMPLEX, 0.9, 2, &base);
        cv::putText(img, l, cv::Point(cx - ts.width / 2, cy + ts.height / 2), cv::FONT_HERSHEY_SIMPLEX, 0.9,
                    YELLOW_GLYPH, 2, cv::LINE_8);
    }
}

cv::Mat edge_frame(int tiles) {
    cv::Mat img(160, 640, CV_8UC3, BACKGROUND);
    draw_outlines(img, tiles, 80, 80);
    return img;
}

cv::Mat colour_frame(int bars) {
    cv::Mat img(160, 640, CV_8UC3, cv::Scalar(40, 200, 60));
    for (int i = 0; i < bars; ++i)
        cv::rectangle(img, cv::Rect(100 + 40 * i, 68, 6, 24), cv::Scalar(255, 255, 255), cv::FILLED);
    return img;
}

cv::Mat grass(int width, int height, unsigned seed, int cell) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> val(150, 220), sat(100, 200), hue(35, 50);
    const int gw = width / cell + 2, gh = height / cell + 2;
    cv::Mat coarse_v(gh, gw, CV_8U), coarse_s(gh, gw, CV_8U), coarse_h(gh, gw, CV_8U);
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            coarse_v.at<uchar>(y, x) = static_cast<uchar>(val(gen));
            coarse_s.at<uchar>(y, x) = static_cast<uchar>(sat(gen));
            coarse_h.at<uchar>(y, x) = static_cast<uchar>(hue(gen));
        }
    cv::Mat v, s, h;
    cv::resize(coarse_v, v, cv::Size(gw * cell, gh * cell), 0, 0, cv::INTER_LINEAR);
    cv::resize(coarse_s, s, cv::Size(gw * cell, gh * cell), 0, 0, cv::INTER_LINEAR);
    cv::resize(coarse_h, h, cv::Size(gw * cell, gh * cell), 0, 0, cv::INTER_LINEAR);
    cv::Rect r(0, 0, width, height);
    cv::Mat hsv, bgr;
    cv::merge(std::vector<cv::Mat>{h(r), s(r), v(r)}, hsv);
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    return bgr;
}

cv::Mat title_on_grass() {
    cv::Mat img = grass(640, 160);
    for (int i = 0; i < 6; ++i)
        cv::putText(img, std::string(1, "TARNWK"[i]), cv::Point(120 + 66 * i, 92), cv::FONT_HERSHEY_SIMPLEX, 0.9,
                    cv::Scalar(250, 250, 250), 2, cv::LINE_8);
    return img;
}

}  // namespace fixtures
