#pragma once
// The OCR engine kept in process: the engine's library, loaded once per
// engine instance instead of once per read. A read costs about a millisecond
// instead of a process start and a model load.
//
// Each engine instance runs on a thread of its own and is initialised there
// once; a read borrows an idle instance (or makes one) and hands it the image.
// One instance loads at a time: while one loads, a read waits for the first
// that is idle, since loads side by side take far longer than in turn.
// A read that overruns its time limit ends: the caller gets a failure at the
// limit, the instance is told to cancel at its next check, thrown away, and
// the next read makes a new one. No thread is ever killed.
//
// Built only where the library is found at build time; elsewhere
// make_library_engine() gives none and the executable is used.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "recognition/ocr.h"

namespace recognition {

struct LibraryEngineStats {
    int made = 0;       // instances initialised so far
    int discarded = 0;  // instances thrown away after an overrun
    int idle = 0;       // instances waiting for a read
};

class LibraryEngine final : public OcrEngine {
public:
    ~LibraryEngine() override;
    LibraryEngine(const LibraryEngine&) = delete;
    LibraryEngine& operator=(const LibraryEngine&) = delete;

    // The configuration string is read as the executable reads its command
    // line: "--psm N" and "-c name=value"; anything else fails the read.
    core::Result<OcrData> image_to_data(const cv::Mat& img, const std::string& config) override;

    LibraryEngineStats stats() const;
    void set_limit(std::chrono::milliseconds limit);
    // Loads instances one after another in the background until n exist,
    // without waiting for them: the first reads find the first instances
    // loaded and share them while the rest load.
    void prepare(int n);
    // Waits, at most until deadline, for the loading that prepare() started
    // to end; true when it has. For measuring reads on loaded engines.
    bool wait_loaded(std::chrono::steady_clock::time_point deadline) const;

    struct Impl;

private:
    explicit LibraryEngine(std::shared_ptr<Impl> impl);
    friend std::unique_ptr<LibraryEngine> make_library_engine(const std::filesystem::path&,
                                                              std::chrono::milliseconds);
    std::shared_ptr<Impl> impl_;
};

// True when this build holds the engine's library.
bool ocr_library_built();

// An engine on the language data in tessdata (the folder that holds
// eng.traineddata), with one instance made and initialised to prove the data
// loads; none when the library is not built in or the data does not load.
std::unique_ptr<LibraryEngine> make_library_engine(const std::filesystem::path& tessdata,
                                                   std::chrono::milliseconds limit = OCR_READ_LIMIT);

namespace detail {

// The language data the library reads, the same the executable's reads get:
// the folder discovery chose, else an inherited TESSDATA_PREFIX, else the
// system's shared data. None when an engine was found only as an executable:
// one placed in the folder tesseract beside the program, and on Windows any
// but the program's own (whose folder holds the library's data). The folder
// must hold eng.traineddata. base is the program folder.
std::optional<std::filesystem::path> library_tessdata(const TesseractSetup& setup, const char* inherited_prefix,
                                                      const std::filesystem::path& base);

}  // namespace detail
}  // namespace recognition
