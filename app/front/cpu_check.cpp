#include "app/front/cpu_check.h"

#include <cstdint>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ostrevane {

namespace {

constexpr std::size_t kEbx = 1;
constexpr std::size_t kEcx = 2;
constexpr uint32_t kFma = 1u << 12;      // leaf 1, ECX
constexpr uint32_t kOsxsave = 1u << 27;  // leaf 1, ECX
constexpr uint32_t kAvx = 1u << 28;      // leaf 1, ECX
constexpr uint32_t kF16c = 1u << 29;     // leaf 1, ECX
constexpr uint32_t kAvx2 = 1u << 5;      // leaf 7, EBX
constexpr uint32_t kBmi2 = 1u << 8;      // leaf 7, EBX
constexpr uint64_t kXmmYmmState = 0x6;   // XCR0: the SSE and AVX registers

}  // namespace

CpuFeatures cpu_features(const CpuidWords& words) {
    CpuFeatures have;
    if (words.highest_leaf < 1) return have;
    const uint32_t leaf1_ecx = words.leaf1[kEcx];
    const bool os_saves_xmm_ymm =
        (leaf1_ecx & kOsxsave) != 0 && (words.enabled_state & kXmmYmmState) == kXmmYmmState;
    const bool avx = os_saves_xmm_ymm && (leaf1_ecx & kAvx) != 0;
    have.fma = avx && (leaf1_ecx & kFma) != 0;
    have.f16c = avx && (leaf1_ecx & kF16c) != 0;
    if (words.highest_leaf >= 7) {
        have.avx2 = avx && (words.leaf7[kEbx] & kAvx2) != 0;
        have.bmi2 = (words.leaf7[kEbx] & kBmi2) != 0;
    }
    return have;
}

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
    CpuidWords words;
    words.highest_leaf = __get_cpuid_max(0, nullptr);
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (words.highest_leaf >= 1) {
        __cpuid(1, a, b, c, d);
        words.leaf1 = {a, b, c, d};
    }
    if (words.highest_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        words.leaf7 = {a, b, c, d};
    }
    if ((words.leaf1[kEcx] & kOsxsave) != 0) words.enabled_state = enabled_register_state();
    return cpu_features(words);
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
