#pragma once
// The recognition constants every part of letter reading shares.

#include <array>
#include <string_view>
#include <utility>

namespace recognition {

// Least OCR confidence (0 to 100) at which a first read is final.
inline constexpr double HIGH_CONF = 85.0;
// Page-segmentation modes of the voting reads, in this order.
inline constexpr std::array<int, 2> OCR_PSMS = {10, 8};
// The only characters the OCR engine may return.
inline constexpr std::string_view OCR_WHITELIST = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

namespace detail {

// Side of every glyph template in pixels.
inline constexpr int TEMPLATE_SIZE = 48;
// Least best template score for the batch reader to take a template match.
inline constexpr double NCC_ACCEPT = 0.93;
// Least lead of the best score over the runner-up.
inline constexpr double NCC_MARGIN = 0.04;
// The lead required instead when the runner-up is the best letter's look-alike.
inline constexpr double NCC_MARGIN_CONFUSED = 0.1;
// Templates kept per letter; learning drops the oldest beyond it.
inline constexpr int MAX_PER_LETTER = 15;
// Least OCR confidence at which a read is learnt as a template.
inline constexpr double LEARN_CONF = 85.0;

// The look-alike letter pairs (unordered).
inline constexpr std::array<std::pair<char, char>, 10> CONFUSABLE = {{
    {'E', 'F'}, {'P', 'D'}, {'O', 'Q'}, {'C', 'G'}, {'B', 'R'},
    {'I', 'J'}, {'U', 'V'}, {'I', 'H'}, {'I', 'L'}, {'I', 'T'},
}};

}  // namespace detail
}  // namespace recognition
