#pragma once
// Whether this build runs under a sanitizer, several times slower than a
// plain build: timed play cannot hold there, and long tables are thinned.

namespace fishtest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SLOW_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SLOW_BUILD = true;
#else
inline constexpr bool SLOW_BUILD = false;
#endif
#else
inline constexpr bool SLOW_BUILD = false;
#endif

}  // namespace fishtest
