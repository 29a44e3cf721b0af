// Reading the centre letter: learnt masks first, a vote of guesses for close
// races and font-shape guesses, and the letter in force kept while a glyph
// matches nothing.

#include <opencv2/imgproc.hpp>

#include "fishing/detector.h"

namespace fishing {

LetterRead Detector::read_letter(const cv::Mat& mid_hsv) {
    LetterRead out = _read_letter_raw(mid_hsv);
    const auto& c = out.letter;
    if (c && c == last_letter_read)
        ++letter_streak;
    else
        letter_streak = c ? 1 : 0;
    last_letter_read = c;
    return out;
}

LetterRead Detector::_read_letter_raw(const cv::Mat& mid_hsv) {
    cv::Mat mask;
    cv::inRange(mid_hsv, cv::Scalar(15, 40, 120), cv::Scalar(42, 255, 255), mask);
    mask /= 255;
    const int n = cv::countNonZero(mask);

    if (n < 40) {
        if (++gap_frames >= 2) {
            current_letter.reset();
            letter_is_guess = false;
            votes.clear();
            round_rotation = 0.0;
            rot_time = 0.0;
            letter_streak = 0;
            last_letter_read.reset();
        }
        return {std::nullopt, std::nullopt};
    }
    gap_frames = 0;
    const auto g = detail::_norm(mask);

    std::optional<std::string> best;
    double score = 0.0, second = 0.0;
    if (g) {
        for (const auto& [ch, shapes] : templates.shapes()) {
            for (const auto& t : shapes) {
                const double iou = shape_iou(*g, t);
                if (iou > score) {
                    if (best != ch) second = score;
                    best = ch;
                    score = iou;
                } else if (iou > second && best != ch) {
                    second = iou;
                }
            }
        }
    }

    auto vote = [&](const std::string& ch) {
        votes.push_back(ch);
        if (votes.size() > 9) votes.erase(votes.begin(), votes.end() - 9);
        // The most frequent vote; on a tie the one voted first among them.
        std::string winner;
        long most = 0;
        for (const auto& v : votes) {
            const long k = std::count(votes.begin(), votes.end(), v);
            if (k > most) {
                most = k;
                winner = v;
            }
        }
        current_letter = winner;
        letter_is_guess = true;
        guess_mask = mask.clone();
        return winner;
    };

    if (score >= 0.7 && score - second >= 0.08) {
        current_letter = best;
        letter_is_guess = false;
        return {best, std::nullopt};
    }
    if (score >= 0.7) return {vote(*best), std::nullopt};

    const auto [ch, conf] = ocr_letter(mask, font_tpls);
    if (ch && conf >= OCR_MIN_CONF && n >= 100) return {vote(*ch), std::nullopt};

    if (current_letter) return {current_letter, std::nullopt};
    return {std::nullopt, mask};
}

}  // namespace fishing
