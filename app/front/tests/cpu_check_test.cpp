#include "app/front/cpu_check.h"

#include <gtest/gtest.h>

#include <string>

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

// The machine that runs the suite runs the model's kernels, so it has them
// all; a wrong bit or register in the probe says otherwise.
TEST(CpuCheck, TheHostHasWhatTheKernelsNeed) { EXPECT_EQ(cpu_shortfall(host_cpu_features()), ""); }

}  // namespace
}  // namespace ostrevane
