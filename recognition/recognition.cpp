#include "recognition/recognition.h"

#include <mutex>

namespace recognition {

void init_recognition() {
    static std::once_flag once;
    std::call_once(once, [] {
        discover_tesseract();
        (void)ocr_engine();
        detail::_load_templates();
        detail::_purge_conflicts();
        detail::_purge_outliers();
    });
}

}  // namespace recognition
