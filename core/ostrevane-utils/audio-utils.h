#pragma once

// Sample-rate conversion of mono float audio. Each call stands alone: no
// phase is carried from one call to the next.

#include <vector>

// A copy when the rates are equal, else downsample_audio or upsample_audio.
// Both rates must be positive and finite (std::invalid_argument otherwise).
std::vector<float> resample_audio(const std::vector<float>& samples, float from_rate, float to_rate);

// Each output is the mean of the input samples from floor(i * r) to
// floor((i + 1) * r), both included, with r = from / to.
std::vector<float> downsample_audio(const std::vector<float>& samples, float from_rate, float to_rate);

// Linear interpolation; outputs past the last input repeat it.
std::vector<float> upsample_audio(const std::vector<float>& samples, float from_rate, float to_rate);
