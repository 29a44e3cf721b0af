#pragma once
// What the row reading needs of the glyph recognition: the template store's
// matching and learning and the full recogniser. The reading entry points
// take it as an interface so they can be exercised with a scripted stand-in;
// the program uses default_recogniser(), which speaks to the process-wide
// template store.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/types.h"

namespace detection {

// Best match of a glyph template against the store.
struct TemplateMatch {
    Letter letter;        // none when no letter was scored
    double score = -1.0;  // best score, -1 to 1
    Letter second;        // the runner-up letter, none when no other letter was scored
    double second_score = -1.0;
};

class Recogniser {
  public:
    virtual ~Recogniser() = default;
    // Whether the store holds any letter at all.
    virtual bool has_templates() = 0;
    // The normalised template of a box's glyph in the grey image (tight glyph
    // with the default margin, then normalisation), or none.
    virtual std::optional<cv::Mat> glyph_template(const cv::Mat& gray, const Box& box) = 0;
    virtual TemplateMatch match_template(const cv::Mat& norm) = 0;
    // The matches of several templates at once, in order; the same results as
    // match_template on each, which is what this default does. A best or
    // runner-up scoring below floor need not be exact: it may come out lower,
    // as another letter scoring below floor, or as none; one scoring floor or
    // more is exactly match_template's.
    virtual std::vector<TemplateMatch> match_templates(
        const std::vector<cv::Mat>& norms, double floor = -std::numeric_limits<double>::infinity()) {
        (void)floor;
        std::vector<TemplateMatch> out;
        out.reserve(norms.size());
        for (const cv::Mat& n : norms) out.push_back(match_template(n));
        return out;
    }
    // The full recogniser: templates, then OCR; one entry per box.
    virtual std::vector<Letter> ocr_all(const cv::Mat& gray, const Row& boxes) = 0;
    // Offers a template of letter ch to the store (which may refuse it).
    virtual void learn(const cv::Mat& norm, const std::string& ch) = 0;
    // Writes the store when it has changed.
    virtual void save_templates() = 0;
};

// The recogniser over the process-wide template store.
Recogniser& default_recogniser();

}  // namespace detection
