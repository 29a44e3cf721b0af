#pragma once
// Shared fixtures of the recognition tests: a private program folder, synthetic
// templates with chosen scores, drawn glyphs and a scripted OCR engine.

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "recognition/glyph.h"
#include "recognition/ocr.h"
#include "recognition/template_store.h"
#include "portable.h"

namespace rtest {

namespace fs = std::filesystem;
using recognition::GlyphTemplate;

// p with suffix (ASCII) added to its last part, whatever letters p holds.
inline fs::path with_suffix(fs::path p, const char* suffix) {
    p += suffix;
    return p;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        path_ = test_support::make_temp_dir("tarnwick-test-ทดสอบ-");
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::vector<double> to_vec(const GlyphTemplate& t) {
    return std::vector<double>(t.ptr<float>(0), t.ptr<float>(0) + t.total());
}

inline GlyphTemplate from_vec(const std::vector<double>& v) {
    GlyphTemplate t(48, 48, CV_32FC1);
    for (std::size_t i = 0; i < v.size(); ++i) t.ptr<float>(0)[i] = static_cast<float>(v[i]);
    return t;
}

// A zero-mean vector of unit length orthogonal to every vector of basis.
inline std::vector<double> orthonormal(const std::vector<std::vector<double>>& basis, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd;
    std::vector<double> v(48 * 48);
    for (auto& x : v) x = nd(gen);
    auto normalise = [](std::vector<double>& w) {
        double mean = 0;
        for (double x : w) mean += x;
        mean /= static_cast<double>(w.size());
        double n = 0;
        for (auto& x : w) {
            x -= mean;
            n += x * x;
        }
        n = std::sqrt(n);
        for (auto& x : w) x /= n;
    };
    normalise(v);
    for (int round = 0; round < 2; ++round)
        for (const auto& b : basis) {
            double d = 0;
            for (std::size_t i = 0; i < v.size(); ++i) d += v[i] * b[i];
            for (std::size_t i = 0; i < v.size(); ++i) v[i] -= d * b[i];
        }
    normalise(v);
    return v;
}

// A random template.
inline GlyphTemplate random_template(unsigned seed) { return from_vec(orthonormal({}, seed)); }

// A template that scores s against q (up to single-precision rounding) and is
// unrelated to the other templates made with distinct seeds.
inline GlyphTemplate with_score(const GlyphTemplate& q, double s, unsigned seed) {
    const auto qv = to_vec(q);
    const auto u = orthonormal({qv}, seed);
    std::vector<double> v(qv.size());
    const double c = std::sqrt(1.0 - s * s);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = s * qv[i] + c * u[i];
    return from_vec(v);
}

// A grey frame with capital letters drawn in white on dark tiles; boxes[i] is
// the tile of text[i].
struct DrawnRow {
    cv::Mat gray;
    std::vector<recognition::Box> boxes;
};

inline DrawnRow draw_row(const std::string& text, int tile = 48, double scale = 1.2, int thickness = 3) {
    DrawnRow row;
    const int gap = 12;
    const int w = static_cast<int>(text.size()) * (tile + gap) + gap;
    row.gray = cv::Mat(tile + 2 * gap, w, CV_8UC1, cv::Scalar(40));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const cv::Rect r(gap + static_cast<int>(i) * (tile + gap), gap, tile, tile);
        row.gray(r).setTo(40);
        int base = 0;
        const std::string s(1, text[i]);
        const cv::Size ts = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
        cv::putText(row.gray, s, cv::Point(r.x + (tile - ts.width) / 2, r.y + (tile + ts.height) / 2),
                    cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(255), thickness, cv::LINE_AA);
        row.boxes.push_back(r);
    }
    return row;
}

// An OCR engine whose answers the test sets per (image, mode). Unset reads give
// no item. Safe for the pool's parallel calls.
class FakeEngine final : public recognition::OcrEngine {
public:
    using Key = std::pair<std::string, std::string>;  // image bytes, configuration

    void answer(const cv::Mat& img, int psm, const std::string& text, const std::string& conf) {
        std::lock_guard lk(mu_);
        answers_[{bytes(img), recognition::detail::ocr_config(psm)}] = {text, conf};
    }
    void fail_always() { fail_ = true; }
    core::Result<recognition::OcrData> image_to_data(const cv::Mat& img, const std::string& config) override {
        std::lock_guard lk(mu_);
        configs_.push_back(config);
        if (fail_) return core::fail("engine missing");
        recognition::OcrData d;
        auto it = answers_.find({bytes(img), config});
        if (it != answers_.end()) {
            d.text.push_back(it->second.first);
            d.conf.push_back(it->second.second);
        }
        return d;
    }
    std::size_t calls() const {
        std::lock_guard lk(mu_);
        return configs_.size();
    }
    std::vector<std::string> configs() const {
        std::lock_guard lk(mu_);
        return configs_;
    }

private:
    static std::string bytes(const cv::Mat& img) {
        const cv::Mat c = img.isContinuous() ? img : img.clone();
        return std::to_string(c.rows) + "x" + std::to_string(c.cols) + ":" +
               std::string(reinterpret_cast<const char*>(c.data), c.total() * c.elemSize());
    }
    mutable std::mutex mu_;
    std::map<Key, std::pair<std::string, std::string>> answers_;
    std::vector<std::string> configs_;
    bool fail_ = false;
};

// The python3 that has numpy, or an empty string.
inline std::string python_with_numpy() {
    for (const char* py : {"/usr/bin/python3", "python3"}) {
        const std::string cmd = std::string(py) + " -c 'import numpy' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return {};
}

}  // namespace rtest
