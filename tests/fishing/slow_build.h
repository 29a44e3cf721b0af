#pragma once
// Whether this build runs under a sanitizer, several times slower than a
// plain build: timed play cannot hold there, and long tables are thinned.

#include "e2e.h"

namespace fishtest {

using test_support::SLOW_BUILD;

}  // namespace fishtest
