#include "recognition/recognition.h"

namespace recognition {

void init_recognition() {}

}  // namespace recognition
