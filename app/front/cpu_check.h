#pragma once

#include <array>
#include <cstdint>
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

// The processor's answers the check reads, each leaf's registers in the
// order EAX, EBX, ECX, EDX.
struct CpuidWords {
    uint32_t highest_leaf = 0;        // leaf 0, EAX
    std::array<uint32_t, 4> leaf1{};  // leaf 1
    std::array<uint32_t, 4> leaf7{};  // leaf 7, sub-leaf 0; read only up to highest_leaf
    uint64_t enabled_state = 0;       // XCR0, read only when leaf 1 says OSXSAVE
};

// What the words offer as far as the system lets a program use it: AVX2, FMA
// and F16C count only when the system saves the 256-bit registers.
CpuFeatures cpu_features(const CpuidWords& words);

// The same for this processor.
CpuFeatures host_cpu_features();

// One line for the player naming what `have` lacks; empty when nothing is
// missing.
std::string cpu_shortfall(const CpuFeatures& have);

}  // namespace ostrevane
