#pragma once

// Settings of the speaker clustering; the engine fills the first four from
// its pipeline configuration and leaves the rest at these values.

#include <cstdint>

namespace ostrevane {

struct ClusteringConfig {
    double threshold = 0.6;           // AHC cut distance
    double Fa = 0.07;                 // VBx acoustic scaling
    double Fb = 0.8;                  // VBx speaker regularisation
    int32_t lda_dimension = 128;      // PLDA dimensions kept
    int32_t max_iters = 20;           // VBx iteration limit
    double init_smoothing = 7.0;      // softmax sharpness of the AHC start
    double min_active_ratio = 0.2;    // share of a chunk a training speaker speaks alone
    bool constrained_assignment = true;  // one cluster per local speaker of a chunk
    bool cosine_metric = true;        // must be true
    int32_t min_speakers = 1;
    int32_t max_speakers = 1000000000;
    int32_t num_speakers = -1;        // -1: none asked for
};

}  // namespace ostrevane
