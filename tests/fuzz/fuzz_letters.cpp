// The fishing bot's own files on any content: the bytes as a learnt letter
// image and as latency.txt, read as a detector is built, then a delay learnt
// and saved over them, as the bot does after a round.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "core/notice.h"
#include "fishing/detector.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    core::set_notice_sink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = fuzzsupport::scratch();
    fuzzsupport::empty_folder(dir);
    const fishing::DataPaths paths = fishing::DataPaths::under(dir, dir / "no-fonts");
    std::filesystem::create_directories(paths.letter_dir);
    std::filesystem::create_directories(paths.font_dir);
    fuzzsupport::write_file(paths.letter_dir / "A.png", data, size);
    fuzzsupport::write_file(paths.cal_file, data, size);

    fishing::Detector d(640, 360, paths);
    // A learnt mask is 0/1 and within the size cap, with its shape made.
    for (const auto& [letter, masks] : d.templates)
        for (const auto& m : masks)
            if (m.type() != CV_8U || m.rows > fishing::LETTER_IMAGE_MAX_SIDE ||
                m.cols > fishing::LETTER_IMAGE_MAX_SIDE || cv::countNonZero(m > 1) != 0)
                std::abort();
    for (double v : d.lat)
        if (!(v >= fishing::LAT_MIN && v <= fishing::LAT_MAX)) std::abort();

    // The save replaces a file that did not read (copied aside first) with
    // delays that read back whole.
    d.add_lat_sample(0, 0.2);
    auto text = core::read_file(paths.cal_file);
    if (!text) std::abort();
    auto back = fishing::parse_latency(text.value(), {});
    if (!back || (*back)[0] != d.lat[0]) std::abort();
    return 0;
}
