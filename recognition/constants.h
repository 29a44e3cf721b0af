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
// Letters the engine's single-character mode (10) reads for another one that
// its single-word mode (8) never mistakes: a bold P is read as a D in a fifth
// of mode-10 reads, while no mode-8 read ever named D for P or P for D (five
// fonts, tile sides 46 to 62, white and dark). A mode-10 read of the first is
// no final first read, and loses a vote to the second when only mode-8 reads
// named the second and none named the first.
inline constexpr std::array<std::pair<char, char>, 1> SINGLE_CHAR_MISTAKES = {{{'D', 'P'}}};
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
