#pragma once
// Letter recognition as a whole, and its one-time start-up.

#include "recognition/batch.h"
#include "recognition/colour.h"
#include "recognition/constants.h"
#include "recognition/glyph.h"
#include "recognition/learning.h"
#include "recognition/legacy.h"
#include "recognition/matching.h"
#include "recognition/ocr.h"
#include "recognition/template_store.h"
#include "recognition/types.h"

namespace recognition {

// Brings recognition up once per process, on the Tk thread before any worker
// exists: engine discovery, then the store's load from the program folder, then
// the conflict purge and the outlier purge. Later calls do nothing.
void init_recognition();

}  // namespace recognition
