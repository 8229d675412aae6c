#pragma once

// The last step of every synthesis engine: optional peak normalisation, the
// output volume, then a hard limit to [-1, 1].

#include <vector>

namespace ostrevane_tts {

// In place, without allocating. With normalize, the samples are scaled so that
// the largest magnitude is 1 (a peak below 1e-8 gives silence). A volume other
// than 1 scales them; then each is limited to [-1, 1], a NaN sample becoming 0.
void apply_output_gain(std::vector<float>& samples, bool normalize, float volume);

}  // namespace ostrevane_tts
