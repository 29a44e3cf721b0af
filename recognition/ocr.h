#pragma once
// OCR of one prepared glyph image. The engine is an external executable started
// once per read; it sits behind OcrEngine so that tests can put a fake in its
// place. Engine discovery runs once at start-up.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "recognition/types.h"

namespace recognition {

// The per-item data of one recognition, as parallel lists in the engine's order.
// conf holds each item's confidence in its text form ("96.5", "-1", "").
struct OcrData {
    std::vector<std::string> text;
    std::vector<std::string> conf;
};

// One read: a letter or none, and a confidence of at least 0.0 (0.0 when there
// is no letter).
struct OcrRead {
    std::optional<Letter> letter;
    double conf = 0.0;
};

class OcrEngine {
public:
    virtual ~OcrEngine() = default;
    // Recognises img with the configuration string (for example
    // "--psm 10 -c tessedit_char_whitelist=ABC...Z"). Safe to call from several
    // threads at once. Any failure is an error result, never an exception.
    virtual core::Result<OcrData> image_to_data(const cv::Mat& img, const std::string& config) = 0;
};

// How long one engine read may run before its child is ended and the read
// counts as failed. A glyph image takes the engine well under a second.
inline constexpr std::chrono::milliseconds OCR_READ_LIMIT{10000};

// Runs the engine executable once per read: the image goes to a private
// temporary folder, the child gets an argument vector (no shell) and
// OMP_THREAD_LIMIT=1, and its TSV output is parsed. A child that outlives the
// time limit is ended with everything it started, and the read fails.
class TesseractEngine final : public OcrEngine {
public:
    // cmd: a path, or a bare name looked up on PATH when the read starts.
    // tessdata: when given, the child's TESSDATA_PREFIX.
    explicit TesseractEngine(std::string cmd, std::optional<std::filesystem::path> tessdata = {},
                             std::chrono::milliseconds limit = OCR_READ_LIMIT);
    core::Result<OcrData> image_to_data(const cv::Mat& img, const std::string& config) override;
    const std::string& command() const { return cmd_; }

private:
    std::string cmd_;
    std::vector<std::string> env_;  // the child's environment, fixed at construction
    std::filesystem::path work_dir_;  // the child's current folder (empty: this process's)
    std::chrono::milliseconds limit_;
};

// Ends every engine read of this process that is still running: its child and
// whatever the child started are killed and its temporary folder is removed;
// the reads then fail. It only uses async-signal-safe calls, so a signal
// handler may call it before the program ends.
void end_ocr_reads() noexcept;

// Parses the engine's TSV output into its items.
core::Result<OcrData> parse_tsv(const std::string& tsv);

// What discovery found, fixed for the life of the process.
struct TesseractSetup {
    std::optional<std::filesystem::path> tess;      // the executable found, if any
    std::optional<std::filesystem::path> tessdata;  // its language-data folder
    std::string tesseract_cmd = "tesseract";        // what every read starts
};

// Runs discovery once (later calls return the first result) and sets
// TESSDATA_PREFIX for the process when a language-data folder was found.
const TesseractSetup& discover_tesseract();

// The engine every read uses; by default a TesseractEngine with the discovered
// command. Tests replace it.
std::shared_ptr<OcrEngine> ocr_engine();
void set_ocr_engine(std::shared_ptr<OcrEngine> engine);

namespace detail {

// The first engine candidate: the folder tesseract beside the program, then
// PATH, then (on Windows) the standard installation folders.
std::optional<std::filesystem::path> _find_tesseract();
// The same with the program folder and PATH given.
std::optional<std::filesystem::path> find_tesseract_in(const std::filesystem::path& base,
                                                       const std::string& path_env);
// The language-data folder for an engine at exe: tessdata beside it, else (not
// on Windows) the system's shared engine data folders.
struct TessdataChoice {
    std::optional<std::filesystem::path> folder;
    bool beside = false;  // found beside the executable: replaces an inherited value
};
TessdataChoice find_tessdata(const std::filesystem::path& exe);

// Removes from temp_root the folders that reads of this user's programs left
// behind when a kill cut them short: "tarnwick-ocr-<pid>-XXXXXX" of a process
// that is gone, and folders of the older form "tarnwick-ocr-XXXXXX", which
// name no owner, once they are an hour old. Anything else, a link or a
// folder of another user included, stays. The number removed.
int remove_stale_ocr_folders(const std::filesystem::path& temp_root);

// The largest crop, in frame pixels on either side, that is handed to the
// engine. A tile's glyph is far smaller even on a large screen; a box beyond
// this (a finder's whole-frame box on a frame without a row) holds no letter,
// and enlarged it would keep the engine busy for minutes.
inline constexpr int OCR_MAX_CROP = 400;

// The OCR variants of a box: plain then smoothed, dark glyph on white with a
// 16-pixel white border, cut around the glyph the box holds with the margin
// of the glyph's height; empty when the crop is empty, or when the box or the
// crop is larger than OCR_MAX_CROP on a side.
std::vector<cv::Mat> _prep_variants(const cv::Mat& gray, const Box& box, double margin = 0.18);

// An OCR variant at 1/part of its size (part >= 1), in the same 16-pixel
// white frame, black and white as the variants are.
cv::Mat _smaller(const cv::Mat& variant, int part);

// The configuration string of a read in mode psm.
std::string ocr_config(int psm);
// The most confident letter of one engine read; any engine failure is (none, 0.0).
OcrRead _ocr_char_conf(const cv::Mat& img, int psm);
OcrRead _ocr_char_conf(OcrEngine& engine, const cv::Mat& img, int psm);
// The choice of letter over the items of one read.
OcrRead best_item(const OcrData& data);

// Width over height of the largest dark glyph of an OCR image, or none.
std::optional<double> _dark_letter_aspect(const cv::Mat& binarized);

}  // namespace detail
}  // namespace recognition
