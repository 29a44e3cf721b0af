#pragma once
// Batch recognition of a letter row: templates first, then parallel OCR reads
// for what templates did not settle, voting reads for what is still in doubt.

#include <optional>
#include <vector>

#include "recognition/ocr.h"
#include "recognition/template_store.h"
#include "recognition/types.h"

namespace recognition::detail {

// One entry per box, in box order: a capital letter or none. Uses the
// process-wide store and engine with max(1, processor count) workers (4 when
// the count is unknown). Learns confident reads and saves the store at the end
// of every call that went to OCR.
std::vector<std::optional<Letter>> _ocr_all(const cv::Mat& gray, const std::vector<Box>& boxes);

// The same on a given store and engine with a given pool size.
std::vector<std::optional<Letter>> ocr_all(TemplateStore& store, OcrEngine& engine, const cv::Mat& gray,
                                           const std::vector<Box>& boxes, int workers);

}  // namespace recognition::detail
