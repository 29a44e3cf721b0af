// Reading the centre letter: learnt masks first, a vote of guesses for close
// races and font-shape guesses, and the letter in force kept while a glyph
// matches nothing.

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "fishing/detector.h"

namespace fishing {

namespace {

// How far below the best font fit a character may be and still win on its
// width over height.
constexpr double ASPECT_TIE = 0.04;

}  // namespace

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
    // The pixel counts below hold for the 1080-line letter square; a glyph's
    // pixels grow with the square's area.
    const double k = static_cast<double>(letter_r) / LETTER_R_1080;
    const double area = k * k;

    if (n < BLANK_PIXELS * area) {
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

    // A learnt image at 0.7-0.8 does not tell P from R or F, nor O from C:
    // when the font shape of another character fits the glyph better than
    // the best learnt image, the learnt read is not trusted.
    bool font_beats = false;
    if (score >= 0.7 && g)
        for (const auto& t : font_tpls)
            if (t.ch != *best && shape_iou(*g, t.shape) > score) {
                font_beats = true;
                break;
            }
    if (!font_beats) {
        if (score >= 0.7 && score - second >= 0.08) {
            current_letter = best;
            letter_is_guess = false;
            return {best, std::nullopt};
        }
        if (score >= 0.7) return {vote(*best), std::nullopt};
    }

    // A guess needs a glyph of some substance: enough ink, or, for the thin
    // strokes of a light font, ink that stands as tall as a capital does.
    auto [ch, conf] = ocr_letter(mask, font_tpls);
    // Shapes are stretched to a square, so a narrow 0 and a round O of one
    // font can fit a glyph alike: among characters that fit nearly as well
    // as the best, the one whose width over height is closest to the
    // glyph's wins.
    if (ch && g) {
        const double a = std::log(ink_aspect(mask));
        const double floor = conf - ASPECT_TIE;
        double closest = 1e9;
        for (const auto& t : font_tpls) {
            const double iou = shape_iou(*g, t.shape);
            if (iou < floor) continue;
            const double d = std::abs(std::log(t.aspect) - a);
            if (d < closest) {
                closest = d;
                ch = t.ch;
                conf = iou;
            }
        }
    }
    const bool substantial =
        n >= GUESS_PIXELS * area || cv::boundingRect(mask).height >= GUESS_HEIGHT * letter_r;
    if (ch && conf >= OCR_MIN_CONF && substantial) return {vote(*ch), std::nullopt};

    if (current_letter) return {current_letter, std::nullopt};
    return {std::nullopt, mask};
}

}  // namespace fishing
