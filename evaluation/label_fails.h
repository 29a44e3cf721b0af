#pragma once
// The failure labeller's decisions, kept apart from its window: which capture of
// the fails folder is put on display, what the user's three actions (teach and
// move on, skip, delete) do to the capture and to the folder, and the texts the
// window shows. The window (evaluation/labeler.h) only renders what this class
// hands back and shows its message boxes.
//
// Threads: one labeller is used by one thread only (the Tk thread).
//
// File names in the fails folder are outside input. They are only ever shown
// as text, and the labeller moves or deletes nothing outside the fails folder
// and its labeled sub-folder.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

namespace evaluation {

// The folders and the settings file the labeller uses, in the program folder.
const std::filesystem::path& FAILS_DIR();
const std::filesystem::path& DONE_DIR();
const std::filesystem::path& SETTINGS_PATH();

// A row as the row reader gives it: one entry per box, none for an unread box.
struct RowRead {
    std::vector<std::optional<std::string>> letters;
    std::vector<cv::Rect> boxes;
};

// What the labeller needs of the row reader, learning and the template store.
// The window wires these to the detection and recognition modules; tests give
// fakes.
struct LabelerServices {
    // The full read of a frame (val_min, sat_max).
    std::function<RowRead(const cv::Mat& frame, int val_min, int sat_max)> read_row;
    // Teaches letters from a frame; the number of glyphs taught, or none when
    // the frame's boxes cannot be paired with the letters. Saves the store.
    std::function<std::optional<int>(const cv::Mat& frame, const std::vector<std::string>& letters, int val_min,
                                     int sat_max)>
        teach;
    // True when the template store holds no change that failed to reach disk.
    std::function<bool()> store_saved;
    // (letters known, templates) of the template store.
    std::function<std::pair<std::size_t, std::size_t>()> store_counts;
};

// A message box for the window to show.
struct LabelerMessage {
    enum class Kind { info, warning };
    Kind kind = Kind::info;
    std::string title;
    std::string text;
    bool operator==(const LabelerMessage&) const = default;
};

// A capture to put on display.
struct LabelerDisplay {
    std::filesystem::path path;
    std::string count_text;  // the counter line
    std::string read_text;   // the current-read line
    std::string prefill;     // what the answer field is filled with
    cv::Mat preview;         // BGR, boxes outlined, enlarged; empty when unreadable
    bool readable = true;    // false: decoding or reading it raised an error
};

// The walk has ended: show this box, then close the window.
struct LabelerFinish {
    LabelerMessage message;
};

// What show() hands back: nothing to do (the walk ended before), a capture, or
// the end of the walk.
using LabelerShow = std::variant<std::monostate, LabelerDisplay, LabelerFinish>;

// What an action asks of the window, in this order: show the message box, set
// the status line, then run show() and render its result.
struct LabelerAction {
    std::optional<LabelerMessage> message;
    std::optional<std::string> status;
    bool show_next = false;
};

namespace detail {

// (val_min, sat_max) from settings.json, defaults 150 and 90; a value that
// cannot be read ends the reading with what was read so far. Both are clamped
// to 0-255, the range of the HSV channels they are compared with.
std::pair<int, int> _load_settings(const std::filesystem::path& settings_path);
std::pair<int, int> _load_settings();

// The pressed-letters hint of a capture name: the part of the name (without its
// extension) after the last underscore; empty for "unknown" in any case.
std::string _seq_from_name(const std::filesystem::path& path);

// True when the read is complete and equals the capture's non-empty hint,
// upper-cased, with as many letters as boxes.
bool _read_matches_press(const std::filesystem::path& path, const std::vector<std::optional<std::string>>& letters,
                         const std::vector<cv::Rect>& boxes);

}  // namespace detail

// The regular files directly in folder whose names end in ".png" in any letter
// case, not beginning with a dot, sorted by their path text (oldest first for
// the run engine's time-stamped names). A missing folder gives none.
std::vector<std::filesystem::path> list_captures(const std::filesystem::path& folder);

// The preview of a capture: boxes outlined 1 px in green from (x, y) to
// (x + w, y + h), then enlarged by the largest whole factor that keeps it at
// most 500 px wide, nearest neighbour. A limit (when not empty) bounds the
// preview in both directions: the factor shrinks to fit it, and a capture
// that is larger than the limit at its own size is reduced to fit, its boxes
// then outlined after the reduction so that they stay visible.
cv::Mat preview_image(const cv::Mat& frame_bgr, const std::vector<cv::Rect>& boxes, cv::Size limit = {});
int preview_scale(int width);

// The answer field's text as letters to teach: trimmed of Unicode white space,
// upper-cased, spaces removed, one entry per character.
std::vector<std::string> answer_letters(const std::string& typed, std::string* normalised = nullptr);

class LabelerModel {
public:
    // Lists the captures of fails_dir once; taught captures go to done_dir.
    LabelerModel(std::filesystem::path fails_dir, std::filesystem::path done_dir, int val_min, int sat_max,
                 LabelerServices services);

    // The next capture to label from idx on, or the end of the walk.
    LabelerShow show();
    // Teaches the typed letters from the capture on display and moves it into
    // the labeled folder under a free name. An answer without one letter A-Z
    // is refused with a warning and the capture stays.
    LabelerAction learn_next(const std::string& typed);
    // Leaves the capture where it is.
    LabelerAction skip();
    // Deletes the capture file.
    LabelerAction delete_capture();
    // The skip-correct check box changed.
    LabelerAction set_skip_correct(bool on);
    // The room the preview may take (the screen less the window's other
    // parts); empty for no bound.
    void set_preview_limit(cv::Size limit) { _preview_limit = limit; }

    // The box shown when fails holds no capture.
    static LabelerMessage no_captures_message();

    std::optional<std::filesystem::path> _current() const;
    const std::vector<std::filesystem::path>& files() const { return _files; }
    std::size_t idx() const { return _idx; }
    int skipped() const { return _skipped; }
    bool finished() const { return _finished; }
    bool skip_correct() const { return _skip_correct; }
    int val_min() const { return _val_min; }
    int sat_max() const { return _sat_max; }
    const cv::Mat& frame() const { return _frame; }
    std::size_t nboxes() const { return _nboxes; }

private:
    LabelerFinish _finish();
    bool inside(const std::filesystem::path& p, const std::filesystem::path& dir) const;
    void remove_current();

    std::filesystem::path _fails_dir;
    std::filesystem::path _done_dir;
    int _val_min;
    int _sat_max;
    LabelerServices _svc;
    std::vector<std::filesystem::path> _files;
    std::size_t _idx = 0;
    int _skipped = 0;
    bool _finished = false;
    bool _skip_correct = true;
    // The capture on display. Cleared before the next file is decoded, so a
    // teaching can never pair one capture's frame with another's file.
    cv::Mat _frame;
    std::size_t _nboxes = 0;
    std::optional<std::filesystem::path> _frame_path;
    cv::Size _preview_limit;
};

}  // namespace evaluation
