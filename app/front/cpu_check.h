#pragma once

#include <string>

namespace ostrevane {

// The instruction sets the in-process model's kernels are built for. A
// processor without one of them stops at its first kernel with an illegal
// instruction, so the program asks before it runs anything.
struct CpuFeatures {
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool bmi2 = false;
};

// What this processor offers, as far as the system lets a program use it:
// AVX2, FMA and F16C count only when the system saves the 256-bit registers.
CpuFeatures host_cpu_features();

// One line for the player naming what `have` lacks; empty when nothing is
// missing.
std::string cpu_shortfall(const CpuFeatures& have);

}  // namespace ostrevane
