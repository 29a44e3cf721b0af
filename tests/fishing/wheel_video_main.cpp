// fishing_wheel_video OUT.mkv [LETTERS]: writes the replay fixture of the
// video tests (two rounds, letters K and M) as a lossless video, and with
// LETTERS the bot's learnt images of those two letters into that folder, for
// the package check, which replays the video with the packaged tarnwick-fish.
// Both names may hold any letters, Thai included.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/args.h"
#include "core/files.h"
#include "core/image_file.h"
#include "wheel_render.h"

int main(int argc, char** argv) {
    const auto args = core::program_args(argc, argv);
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: fishing_wheel_video OUT.mkv [LETTERS]\n");
        return 2;
    }
    if (!fishtest::write_video(args[0], fishtest::replay_frames(), fishtest::REPLAY_FPS)) {
        std::fprintf(stderr, "fishing_wheel_video: cannot write %s\n", args[0].c_str());
        return 1;
    }
    if (args.size() == 2) {
        const auto dir = core::path_from_utf8(args[1]);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        for (char c : {'K', 'M'}) {
            auto written = core::write_image(dir / (std::string(1, c) + ".png"),
                                             fishtest::letter_mask(c, fishtest::REPLAY_SIZE) * 255);
            if (!written) {
                std::fprintf(stderr, "fishing_wheel_video: %s\n", written.error().c_str());
                return 1;
            }
        }
    }
    return 0;
}
