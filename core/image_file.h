#pragma once
// Image files through the program's own file functions. The image library's
// imread and imwrite take narrow names, which Windows reads in the ANSI code
// page, so a folder with Thai letters would not open through them; these read
// and write the bytes through the wide path and decode or encode in memory,
// the same code on every system.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the IMREAD_ flags

#include "core/files.h"
#include "core/result.h"

namespace core {

// The image in the file at path, decoded with flags as cv::imread takes them
// (cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE, ...). Only a regular file of at most
// limit bytes is read (see read_file). An error when the file cannot be read or
// holds no image the library decodes.
Result<cv::Mat> read_image(const std::filesystem::path& path, int flags, std::uint64_t limit = DATA_FILE_LIMIT,
                           Links links = Links::follow);

// The image that bytes hold (a file's content), decoded as read_image does.
Result<cv::Mat> decode_image(std::string_view bytes, int flags);

// img encoded as a PNG file's bytes; an error for an empty image or one the
// library cannot encode.
Result<std::string> encode_png(const cv::Mat& img);

// Encodes img as a PNG and puts it at path whole (atomic_write: a temporary
// file beside it, then a rename, so a quit or a full disk never leaves a cut
// image). A link at path is replaced, never written through.
Result<void> write_image(const std::filesystem::path& path, const cv::Mat& img);

}  // namespace core
