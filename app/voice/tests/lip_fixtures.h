#pragma once

// Shared fixtures of the lip-sync tests: a small clip list and heard reports.

#include <utility>
#include <vector>

#include "app/voice/silences.h"

namespace ostrevane::testing {

// Three speaking clips and one shut clip for face ap1.
inline constexpr const char* kFacials =
    "ap1 a1 1.0\n"
    "ap1 a2 1.3\n"
    "ap1 a3 0.8 0111111110\n"
    "ap1 s_ap 1.0 000\n";

inline Silences::Heard heard_of(std::vector<std::pair<double, double>> silences, double seconds, bool final,
                                double end_of_speech = -1) {
    Silences::Heard h;
    h.silences = std::move(silences);
    h.seconds = seconds;
    h.final = final;
    h.end_of_speech = end_of_speech;
    return h;
}

}  // namespace ostrevane::testing
