#pragma once

// The loops over samples that pick their instruction set when they run: the
// widest a call allows that the processor has. Every path gives the same
// samples, bit for bit (tests run each one).

namespace ostrevane_tts {

enum class VectorPath { best, avx512, avx2, sse2, plain };

#if defined(__GNUC__) && defined(__x86_64__)
#define OSTREVANE_X86_VECTOR_PATHS 1

inline bool cpu_has_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

inline bool cpu_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace ostrevane_tts
