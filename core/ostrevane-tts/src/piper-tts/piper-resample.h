#pragma once

// End-point-aligned linear resampling of a Piper voice's output to the
// synthesis rate: the first and last input samples land exactly on the first
// and last output samples.

#include <cstdint>
#include <vector>

namespace ostrevane_tts {

// The output count for n input samples (n >= 1): max(llround(to * (n - 1) /
// from) + 1, 2). Rates are positive.
uint64_t resampled_count(uint64_t n, int32_t from, int32_t to);

// A copy when the rates are equal or there are no samples; one input sample
// gives two equal ones.
std::vector<float> resample_linear(const std::vector<float>& samples, int32_t from, int32_t to);

// apply_output_gain and then resample_linear, with the gain taken while
// resampling: the same samples in one pass over the interior.
std::vector<float> gain_and_resample(std::vector<float> samples, int32_t from, int32_t to, bool normalize,
                                     float volume);

}  // namespace ostrevane_tts
