#include "detection/recogniser.h"

#include <algorithm>
#include <limits>

#include "recognition/batch.h"
#include "recognition/glyph.h"
#include "recognition/learning.h"
#include "recognition/matching.h"
#include "recognition/template_store.h"

namespace detection {
namespace {

// The process-wide store and recogniser of the recognition module; it keeps
// no state of its own, so one instance serves every thread.
class StoreRecogniser final : public Recogniser {
  public:
    bool has_templates() override { return !recognition::template_store().empty(); }
    std::optional<cv::Mat> glyph_template(const cv::Mat& gray, const Box& box) override {
        return recognition::detail::_norm_template(recognition::detail::_tight_glyph(gray, box));
    }
    TemplateMatch match_template(const cv::Mat& norm) override {
        recognition::TemplateMatch m = recognition::detail::_match_template(norm);
        return {m.best_ch, m.best};
    }
    // The store's own matcher takes one glyph at a time, which streams the
    // whole store through the cache once per glyph; a row's glyphs are scored
    // template by template instead, each template loaded once for the whole
    // row. The scores come from the store's own scorer and the choice follows
    // its rule (store order, a strictly greater score replaces), so the
    // results are the store's.
    std::vector<TemplateMatch> match_templates(const std::vector<cv::Mat>& norms) override {
        std::vector<TemplateMatch> out(norms.size());
        const recognition::TemplateMap map = recognition::template_store().templates();
        std::vector<double> letter_best(norms.size());
        for (const auto& [ch, seq] : map) {
            if (seq.empty())
                continue;
            std::fill(letter_best.begin(), letter_best.end(), -std::numeric_limits<double>::infinity());
            for (const auto& t : seq)
                for (std::size_t i = 0; i < norms.size(); ++i)
                    letter_best[i] =
                        std::max(letter_best[i], recognition::detail::template_score(norms[i], t));
            for (std::size_t i = 0; i < norms.size(); ++i) {
                if (letter_best[i] > out[i].score) {
                    out[i].score = letter_best[i];
                    out[i].letter = ch;
                }
            }
        }
        return out;
    }
    std::vector<Letter> ocr_all(const cv::Mat& gray, const Row& boxes) override {
        return recognition::detail::_ocr_all(gray, boxes);
    }
    void learn(const cv::Mat& norm, const std::string& ch) override { recognition::detail::_learn(norm, ch); }
    void save_templates() override { recognition::save_templates(); }
};

}  // namespace

Recogniser& default_recogniser() {
    static StoreRecogniser rec;
    return rec;
}

}  // namespace detection
