#include "recognition/recognition.h"

#include <mutex>

#include "core/thread_pool.h"
#include "recognition/ocr_library.h"

namespace recognition {

void init_recognition() {
    static std::once_flag once;
    std::call_once(once, [] {
        discover_tesseract();
        // An engine kept in process loads one instance per reading thread;
        // they load in the background now, so the first rows' reads find
        // them ready.
        const auto engine = ocr_engine();
        if (auto* lib = dynamic_cast<LibraryEngine*>(engine.get())) lib->prepare(core::default_worker_count());
        detail::_load_templates();
        detail::_purge_conflicts();
        detail::_purge_outliers();
    });
}

}  // namespace recognition
