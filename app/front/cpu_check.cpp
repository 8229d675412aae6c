#include "app/front/cpu_check.h"

#include <cstdint>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ostrevane {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// XGETBV of register 0, spelled out: the intrinsic needs the XSAVE target,
// and the caller has already seen that the system enabled it.
uint64_t enabled_register_state() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

CpuFeatures host_cpu_features() {
    CpuFeatures have;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return have;
    const bool os_saves_xmm_ymm = (c & bit_OSXSAVE) != 0 && (enabled_register_state() & 0x6) == 0x6;
    const bool avx = os_saves_xmm_ymm && (c & bit_AVX) != 0;
    have.fma = avx && (c & bit_FMA) != 0;
    have.f16c = avx && (c & bit_F16C) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        have.avx2 = avx && (b & bit_AVX2) != 0;
        have.bmi2 = (b & bit_BMI2) != 0;
    }
    return have;
}

#else

// Elsewhere the kernels are built for the processor's own instruction sets.
CpuFeatures host_cpu_features() { return {true, true, true, true}; }

#endif

std::string cpu_shortfall(const CpuFeatures& have) {
    const std::pair<bool, const char*> needed[] = {
        {have.avx2, "AVX2"}, {have.fma, "FMA"}, {have.f16c, "F16C"}, {have.bmi2, "BMI2"}};
    std::vector<const char*> lacking;
    for (const auto& [present, name] : needed)
        if (!present) lacking.push_back(name);
    if (lacking.empty()) return {};
    std::string names;
    for (std::size_t i = 0; i < lacking.size(); ++i) {
        if (i > 0) names += i + 1 == lacking.size() ? " and " : ", ";
        names += lacking[i];
    }
    return "this processor lacks " + names + ", which the program needs (AVX2, FMA, F16C and BMI2)";
}

}  // namespace ostrevane
