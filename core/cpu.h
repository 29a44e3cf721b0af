#pragma once
// What the processor offers to the vector paths, asked once.

namespace core {

inline bool cpu_has_avx() {
    static const bool yes = __builtin_cpu_supports("avx");
    return yes;
}

inline bool cpu_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// 16-lane registers. Never on Windows: its compiler does not align the stack
// for 64-byte spills, so such code could fault there.
inline bool cpu_has_avx512() {
#ifdef _WIN32
    return false;
#else
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
#endif
}

}  // namespace core
