#include "detection/recogniser.h"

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
        return {m.best_ch, m.best, m.second_ch, m.second};
    }
    // A row's glyphs in one pass over the store, each stored template read
    // once for all of them; the store's own scores and choice.
    std::vector<TemplateMatch> match_templates(const std::vector<cv::Mat>& norms, double floor) override {
        std::vector<TemplateMatch> out;
        out.reserve(norms.size());
        for (const auto& m : recognition::template_store().match_many(norms, floor))
            out.push_back({m.best_ch, m.best, m.second_ch, m.second});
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
