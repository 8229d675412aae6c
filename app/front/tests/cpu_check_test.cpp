#include "app/front/cpu_check.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace ostrevane {
namespace {

TEST(CpuCheck, NamesWhatTheProcessorLacks) {
    const struct {
        CpuFeatures have;
        std::string lacking;  // empty: nothing to say
    } cases[] = {
        {{true, true, true, true}, ""},
        {{true, false, true, true}, "FMA"},
        {{true, true, false, false}, "F16C and BMI2"},
        {{false, true, true, false}, "AVX2 and BMI2"},
        {{false, false, false, true}, "AVX2, FMA and F16C"},
        {{}, "AVX2, FMA, F16C and BMI2"},
    };
    for (const auto& c : cases) {
        const std::string line = cpu_shortfall(c.have);
        if (c.lacking.empty()) {
            EXPECT_EQ(line, "");
            continue;
        }
        EXPECT_EQ(line, "this processor lacks " + c.lacking + ", which the program needs (AVX2, FMA, F16C and BMI2)");
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

// The names of what the features hold, in the shortfall's order.
std::string held(const CpuFeatures& have) {
    std::string out;
    for (const auto& [present, name] :
         {std::pair{have.avx2, "AVX2"}, {have.fma, "FMA"}, {have.f16c, "F16C"}, {have.bmi2, "BMI2"}})
        if (present) out += out.empty() ? name : std::string(" ") + name;
    return out;
}

// Each feature is its own bit of its own register, whatever the other bits
// and registers say: a word with every bit set but one, the bits in the
// wrong registers, and the system's part in the 256-bit registers.
TEST(CpuCheck, ReadsEachFeatureFromItsOwnBitOfItsOwnRegister) {
    constexpr uint32_t all = 0xFFFFFFFFu;
    constexpr uint32_t fma = 1u << 12, osxsave = 1u << 27, avx = 1u << 28, f16c = 1u << 29;  // leaf 1, ECX
    constexpr uint32_t avx2 = 1u << 5, bmi2 = 1u << 8;                                        // leaf 7, EBX
    constexpr uint32_t leaf1 = fma | osxsave | avx | f16c;
    constexpr uint32_t leaf7 = avx2 | bmi2;
    const auto words = [](uint32_t highest, std::array<uint32_t, 4> one, std::array<uint32_t, 4> seven,
                          uint64_t state) { return CpuidWords{highest, one, seven, state}; };
    const struct {
        const char* what;
        CpuidWords words;
        std::string held;
    } cases[] = {
        {"just the bits needed", words(7, {0, 0, leaf1, 0}, {0, leaf7, 0, 0}, 0x6), "AVX2 FMA F16C BMI2"},
        {"every bit", words(7, {all, all, all, all}, {all, all, all, all}, ~uint64_t{0}), "AVX2 FMA F16C BMI2"},
        {"all but BMI2", words(7, {all, all, all, all}, {all, ~bmi2, all, all}, 0x7), "AVX2 FMA F16C"},
        {"all but AVX2", words(7, {all, all, all, all}, {all, ~avx2, all, all}, 0x7), "FMA F16C BMI2"},
        {"all but FMA", words(7, {all, all, ~fma, all}, {all, all, all, all}, 0x7), "AVX2 F16C BMI2"},
        {"all but F16C", words(7, {all, all, ~f16c, all}, {all, all, all, all}, 0x7), "AVX2 FMA BMI2"},
        {"all but AVX", words(7, {all, all, ~avx, all}, {all, all, all, all}, 0x7), "BMI2"},
        {"all but OSXSAVE", words(7, {all, all, ~osxsave, all}, {all, all, all, all}, 0x7), "BMI2"},
        {"the system saves no 256-bit registers", words(7, {all, all, all, all}, {all, all, all, all}, 0x3),
         "BMI2"},
        {"leaf 7's bits in its other registers", words(7, {0, 0, leaf1, 0}, {leaf7, ~leaf7, leaf7, leaf7}, 0x6),
         "FMA F16C"},
        {"leaf 1's bits in its other registers", words(7, {leaf1, leaf1, ~leaf1, leaf1}, {0, leaf7, 0, 0}, 0x6),
         "BMI2"},
        {"no leaf 7", words(6, {0, 0, leaf1, 0}, {0, leaf7, 0, 0}, 0x6), "FMA F16C"},
        {"no leaf 1", words(0, {0, 0, leaf1, 0}, {0, leaf7, 0, 0}, 0x6), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(held(cpu_features(c.words)), c.held) << c.what;
}

// The machine that runs the suite runs the model's kernels, so it has them
// all; a wrong bit or register in the probe says otherwise.
TEST(CpuCheck, TheHostHasWhatTheKernelsNeed) { EXPECT_EQ(cpu_shortfall(host_cpu_features()), ""); }

}  // namespace
}  // namespace ostrevane
