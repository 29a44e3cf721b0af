#pragma once
// A scripted recogniser: templates carry the box they were cut from, so a
// test can say which box matches which letter with what score, and every call
// into the store is recorded.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detection/recogniser.h"

namespace fixtures {

class FakeRecogniser final : public detection::Recogniser {
  public:
    bool templates = true;                                     // what has_templates() says
    std::map<int, std::pair<std::string, double>> match_by_x;  // box x -> (letter or "" for none, score)
    std::pair<std::string, double> default_match{"Q", 0.99};
    std::map<int, std::pair<std::string, double>> runner_up_by_x;  // box x -> (runner-up letter, score)
    bool cut_fails = false;  // glyph_template gives none
    std::string ocr_letter = "O";

    int ocr_calls = 0;
    int match_calls = 0;
    int saves = 0;
    std::vector<detection::Row> ocr_rows;
    std::vector<std::pair<int, std::string>> learnt;  // (box x, letter)

    bool has_templates() override { return templates; }
    std::optional<cv::Mat> glyph_template(const cv::Mat&, const detection::Box& box) override {
        if (cut_fails)
            return std::nullopt;
        return cv::Mat(1, 1, CV_32S, cv::Scalar(box.x));
    }
    detection::TemplateMatch match_template(const cv::Mat& norm) override {
        ++match_calls;
        const int x = norm.at<int>(0, 0);
        auto it = match_by_x.find(x);
        const auto& m = it != match_by_x.end() ? it->second : default_match;
        detection::TemplateMatch out;
        out.letter = m.first.empty() ? detection::Letter{} : detection::Letter{m.first};
        out.score = m.second;
        if (auto r = runner_up_by_x.find(x); r != runner_up_by_x.end()) {
            out.second = r->second.first;
            out.second_score = r->second.second;
        }
        return out;
    }
    std::vector<detection::Letter> ocr_all(const cv::Mat&, const detection::Row& boxes) override {
        ++ocr_calls;
        ocr_rows.push_back(boxes);
        return std::vector<detection::Letter>(boxes.size(), ocr_letter);
    }
    void learn(const cv::Mat& norm, const std::string& ch) override {
        learnt.emplace_back(norm.at<int>(0, 0), ch);
    }
    void save_templates() override { ++saves; }
};

}  // namespace fixtures
