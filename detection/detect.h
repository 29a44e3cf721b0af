#pragma once
// The row reading entry points: the row-finding cascade (glyph-anchored
// finder, then the edge-based tile grid, then colour segmentation), the
// full read of a frame, the fast scoped read of a frame narrowed to the row,
// the row rectangle that narrows the capture, and teaching templates from a
// frame whose letters are known.
//
// Everything runs on the caller's thread and keeps no state; the only state
// touched is the template store behind the Recogniser. The entry points that
// take a plain frame keep their thread's frame images allocated between calls
// (ThreadFrame, detection/frame.h). Errors of the image library are not
// caught.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/frame.h"
#include "detection/recogniser.h"
#include "detection/types.h"

namespace detection {

// Least score of the fast template-only read.
inline constexpr double TEMPLATE_ACCEPT = 0.86;
// The least score instead for a letter of a look-alike pair (the full
// recogniser's own acceptance): a FreeSans Q scores 0.89 to 0.92 against a
// learnt O of the same font, as an O does against a learnt Q.
inline constexpr double TEMPLATE_ACCEPT_LOOKALIKE = 0.93;
// The lead a look-alike letter needs over its partner when the partner is
// the runner-up (the full recogniser's own look-alike margin): a FreeSans Q
// scores up to 0.92 against a learnt O of its font, and an O of one font
// closer to a learnt Q of another than to its own letter learnt there.
inline constexpr double TEMPLATE_LOOKALIKE_LEAD = 0.1;

// Which finder of the cascade gave the row.
enum class Finder { glyph_anchored, tile_grid, colour };

struct CascadeResult {
    Row boxes;  // in the finder's order, not sorted
    Finder finder = Finder::colour;
};

// Runs the finders in turn until one gives three or more boxes; the last
// finder's boxes stand however few.
CascadeResult find_row(const FrameContext& ctx, int val_min, int sat_max);

// The row of a frame of any size, sorted by x, read by the full recogniser
// when do_ocr is set and there are boxes.
ReadResult detect_sequence(const cv::Mat& frame_bgr, int val_min, int sat_max, bool do_ocr = true,
                           Recogniser& rec = default_recogniser());
// The same on a frame's prepared context.
ReadResult detect_sequence(const FrameContext& ctx, int val_min, int sat_max, bool do_ocr = true,
                           Recogniser& rec = default_recogniser());

// The row of a frame already narrowed to it. fast reads by templates alone;
// otherwise do_ocr reads with the full recogniser; otherwise nothing is read.
// Frames in which no row of blobs is picked go to detect_sequence (without fast).
// A slot whose glyph cannot be boxed whole has an empty box (no width and no
// height) on its centre and is never read: its letter is none.
ReadResult detect_letters_scoped(const cv::Mat& frame_bgr, int val_min, int sat_max, bool do_ocr = true,
                                 bool fast = false, Recogniser& rec = default_recogniser());
// The same on a frame's prepared context; a fall-back to detect_sequence
// shares it.
ReadResult detect_letters_scoped(const FrameContext& ctx, int val_min, int sat_max, bool do_ocr = true,
                                 bool fast = false, Recogniser& rec = default_recogniser());

namespace detail {
// Whether the glyph cut from a box (as the readers cut it) lies wholly inside
// the box's padded crop; false for an empty box.
bool holds_whole_glyph(const cv::Mat& gray, const Box& box);

// The fast read: each box's best template letter when it scores at least
// accept, unless its look-alike partner is the runner-up by less than
// TEMPLATE_LOOKALIKE_LEAD, or it is a letter of a look-alike pair scoring
// below TEMPLATE_ACCEPT_LOOKALIKE; never OCR, never learning.
std::vector<Letter> _template_all(const cv::Mat& gray, const Row& boxes, double accept = TEMPLATE_ACCEPT,
                                  Recogniser& rec = default_recogniser());
}  // namespace detail

// Whether a row (boxes left to right) stands on tile plates: at least three
// of its boxes, and more than half, are tiles: a white glyph on a dark or
// orange plate (the glyph candidates' plate test), or a highlighted plate.
// A line of light letters on the ground, such as a title, is no row.
bool plated_row(const cv::Mat& frame_bgr, const Row& boxes);

// The rectangle of the whole row plus margins, within the frame; none without
// a row of three or more boxes.
std::optional<Box> locate_row_bbox(const cv::Mat& frame_bgr, int val_min, int sat_max, double margin = 0.5,
                                   double vmargin = 0.9);
std::optional<Box> locate_row_bbox(const FrameContext& ctx, int val_min, int sat_max, double margin = 0.5,
                                   double vmargin = 0.9);
// The rectangle step on its own, for a row of boxes in a frame of the given size.
std::optional<Box> row_rectangle(const Row& boxes, cv::Size frame, double margin = 0.5, double vmargin = 0.9);

// Teaches the store the glyphs of a frame whose letters are known, left to
// right. Returns the number of glyphs offered to the store, or none when the
// frame's boxes do not pair with the letters (nothing is taught then).
std::optional<int> learn_from_frame(const cv::Mat& frame_bgr, const std::vector<Letter>& letters, int val_min,
                                    int sat_max, Recogniser& rec = default_recogniser());
std::optional<int> learn_from_frame(const cv::Mat& frame_bgr, const std::vector<std::string>& letters,
                                    int val_min, int sat_max, Recogniser& rec = default_recogniser());
// Letters given as one text: each character (UTF-8 code point) is one letter.
std::optional<int> learn_from_frame(const cv::Mat& frame_bgr, std::string_view letters, int val_min,
                                    int sat_max, Recogniser& rec = default_recogniser());

// Cleans teaching letters: trims white space, upper-cases, drops empty entries.
std::vector<std::string> clean_letters(const std::vector<Letter>& letters);
// Whether a cleaned entry may be stored as a letter: exactly one of A-Z.
bool teachable_letter(const std::string& entry);

}  // namespace detection
