// The statistics reader on any file content, then a read recorded on top of
// it and the summary, as the program does after every round.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>

#include "core/files.h"
#include "evaluation/accuracy.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TARNWICK_HOME", fuzzsupport::scratch().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzzsupport::scratch();
    if (core::base_dir() != dir) std::abort();
    fuzzsupport::empty_folder(dir);
    fuzzsupport::write_file(evaluation::STATS_PATH(), data, size);
    evaluation::OcrStats stats = evaluation::load_stats();
    if (!stats.is_object()) std::abort();
    (void)evaluation::summary_text();
    // Recording reads, changes and writes the file: what it writes must be a
    // file it reads as sound.
    (void)evaluation::record(std::vector<std::string>{"A", "B"}, evaluation::TruthLetters{"A", "C"});
    (void)evaluation::record_round(size % 2 == 0);
    evaluation::OcrStats after = evaluation::load_stats();
    if (!after.is_object() || !after.contains("reads")) std::abort();
    return 0;
}
