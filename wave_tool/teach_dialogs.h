#pragma once
// Teaching the look-alike letters during a run: the worker asks the user on
// the Tk thread, waits for the answer, teaches it to the template store and
// corrects the row it is about to type.
//
// Threads: ask_teach and ask_teach_full run on the run's worker thread and
// block it until the dialog closes or the run is stopped. The dialogs
// themselves are built and answered on the Tk thread; the state they hand back
// lives on the heap, shared by the worker and every Tk callback, so a callback
// that comes late never touches a worker that has returned. undo_teach runs on
// the Tk thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/clock.h"
#include "core/json.h"
#include "detection/types.h"

namespace wave_tool {

// The letters that look alike on the game's tiles and are asked about.
inline const std::set<std::string> TEACH_LETTERS = {"L", "I", "T"};

// A set of letters shared by the worker and the Tk thread; it only grows.
class LetterSet {
  public:
    void add(const std::string& ch);
    bool contains(const std::string& ch) const;
    std::set<std::string> snapshot() const;

  private:
    mutable std::mutex m_;
    std::set<std::string> letters_;
};

// What the fast dialog is asked: the slots picks (ascending) of the row.
struct FastAsk {
    cv::Mat frame;
    detection::Row boxes;
    std::vector<std::size_t> picks;
    std::vector<std::string> letters;
};
// Slot index -> the letter the user chose for it.
using Choices = std::map<std::size_t, std::string>;

// What the full-row dialog is asked.
struct FullAsk {
    cv::Mat frame;
    std::vector<std::string> letters;
};

// The outside calls of the teaching, replaceable in tests. An empty member
// means the program's own.
struct TeachServices {
    // The boxes of the row found again without OCR.
    std::function<detection::Row(const cv::Mat& frame, int val_min, int sat_max)> find_boxes;
    std::function<bool(const cv::Mat& frame, const detection::Box& box)> highlighted;
    std::function<bool()> snapshot;
    std::function<std::optional<int>(const cv::Mat& frame, const std::vector<std::string>& letters, int val_min,
                                     int sat_max)>
        learn;
    // Shows the fast dialog and returns when it closed (worker thread).
    std::function<Choices(const FastAsk&)> ask_fast;
    // Shows the full-row dialog and returns the accepted row (none when the
    // window was closed) once it closed (worker thread).
    std::function<std::optional<std::string>(const FullAsk&)> ask_full;
};

// What the teaching needs of the tab.
struct TeachHost {
    std::string root;  // the owner of the dialogs
    // The tab's log (which adds the tab's tag); safe from any thread.
    std::function<void(const std::string&)> log;
    LetterSet* confirmed = nullptr;  // the tab's letters already asked about
    // The run the dialog belongs to (none: a dialog without a run). When that
    // run is stopped its dialog closes, and an answer that still came is
    // dropped: it neither teaches nor replaces the undo backup.
    core::StopToken* stop = nullptr;
    TeachServices services;
};

// Worker thread. Asks about the unsure look-alike letters of letters (the row
// read from frame), teaches the answer and rewrites letters in place. s is the
// run's settings copy; val_min and sat_max are read from it.
void ask_teach(const TeachHost& host, const cv::Mat& frame, std::vector<std::string>& letters, const core::Json& s);
// The whole-row fallback of ask_teach, with the same contract.
void ask_teach_full(const TeachHost& host, const cv::Mat& frame, std::vector<std::string>& letters,
                    const core::Json& s);

// Tk thread: takes the last teaching back and logs the outcome.
void undo_teach(const std::function<void(const std::string&)>& log);

// The program's dialogs, posted to the Tk thread from the worker. They block
// the calling thread until the dialog closed or stop was requested (the
// dialog is then closed and the answer is the skip); a dialog that cannot be
// built is destroyed, logged through log and answered as skipped.
Choices ask_fast_on_tk(const std::string& root, const FastAsk& ask,
                       const std::function<void(const std::string&)>& log, core::StopToken* stop = nullptr);
std::optional<std::string> ask_full_on_tk(const std::string& root, const FullAsk& ask,
                                          const std::function<void(const std::string&)>& log,
                                          core::StopToken* stop = nullptr);

// Window titles, for finding the dialogs.
inline constexpr const char* FAST_DIALOG_TITLE = "สอนตัวคล้าย — กดเลือกตัวที่ถูก";
inline constexpr const char* FULL_DIALOG_TITLE = "สอนตัวอักษร (อ่านไม่ชัวร์)";

namespace detail {
// The enlargement of a tile crop of height h and of a frame of width w.
int _crop_zoom(int h);
int _preview_zoom(int w);
// The enlarged, contrast-stretched BGR pictures of the dialogs; a tile crop
// without pixels throws std::invalid_argument.
cv::Mat _tile_picture(const cv::Mat& frame, const detection::Box& box);
cv::Mat _frame_picture(const cv::Mat& frame);
// A typed row: trimmed, upper-cased, blanks removed.
std::string _clean_answer(const std::string& typed);
// The verdict on a typed row for a row of n letters: the accepted row, or the
// title and text of the warning to show.
struct AnswerCheck {
    std::optional<std::string> row;
    std::string title, message;
};
AnswerCheck _check_answer(const std::string& typed, std::size_t n);
}  // namespace detail

}  // namespace wave_tool
