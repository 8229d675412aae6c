#pragma once

// The level tracker of one line: the loudness of each 20 ms frame of its
// audio as it is made, and the pauses in it.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrevane {

class Silences {
public:
    // What has been heard of the line so far.
    struct Heard {
        std::vector<std::pair<double, double>> silences;  // (start, end) seconds, in time order
        double seconds = 0.0;                             // all finished frames
        bool final = false;                               // the input is complete
        double end_of_speech = -1.0;  // start of the trailing quiet run; -1 when the last frame is loud or none
    };

    explicit Silences(int64_t rate);

    // 16-bit samples; those of an unfinished frame wait for the next call.
    void add(const int16_t* samples, std::size_t count);
    // Marks the input complete; an unfinished frame is not measured.
    void finish() { finished_ = true; }
    Heard heard() const;

    // Levels in dB relative to full scale, one per finished frame.
    const std::vector<float>& levels() const { return levels_; }
    float peak() const { return peak_; }

private:
    uint64_t frame_;
    std::vector<float> levels_;
    double sum_ = 0.0;
    uint64_t count_ = 0;
    float peak_ = -120.0f;
    bool finished_ = false;
};

}  // namespace ostrevane
