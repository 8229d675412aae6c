#pragma once

// End-point-aligned linear resampling of a Piper voice's output to the
// synthesis rate: the first and last input samples land exactly on the first
// and last output samples.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/vector-path.h"

namespace ostrevane_tts {

// The output count for n input samples (n >= 1): max(llround(to * (n - 1) /
// from) + 1, 2). Rates are positive.
uint64_t resampled_count(uint64_t n, int32_t from, int32_t to);

// A copy when the rates are equal or there are no samples; one input sample
// gives two equal ones.
std::vector<float> resample_linear(const std::vector<float>& samples, int32_t from, int32_t to);

// apply_output_gain and then resample_linear, with the gain taken while
// resampling: the same samples, bit for bit. The n samples are only read (an
// output tensor serves as it is) and each output sample is written once.
std::vector<float> gain_and_resample(const float* samples, size_t n, int32_t from, int32_t to, bool normalize,
                                     float volume);
std::vector<float> gain_and_resample(const std::vector<float>& samples, int32_t from, int32_t to, bool normalize,
                                     float volume);

// The same with the widest instruction set it may use.
std::vector<float> gain_and_resample(const float* samples, size_t n, int32_t from, int32_t to, bool normalize,
                                     float volume, VectorPath path);

}  // namespace ostrevane_tts
