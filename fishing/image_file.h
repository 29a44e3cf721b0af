#pragma once
// The bot's image files: learnt letters, review images of missed guesses and
// the debug images of presses.

#include <filesystem>

#include <opencv2/core.hpp>

#include "core/result.h"

namespace fishing {

// Encodes img as a PNG and puts it at path whole: a temporary file beside it,
// then a rename, so a quit or a full disk never leaves a cut image; a link at
// path is replaced, never written through. The error text on failure.
core::Result<void> write_png(const std::filesystem::path& path, const cv::Mat& img);

}  // namespace fishing
