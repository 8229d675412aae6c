// The phrase cache's coding of 60 s of speech at 24 kHz, beside bare libopus
// with the same settings on the same audio. The "vs_bare" counter of each of
// ours is its time over bare libopus's, both measured in the same iterations.

#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/voice/bench/bare_opus.h"
#include "app/voice/phrase_file.h"
#include "app/voice/tests/sox_audio.h"
#include "tests/support/temp_dir.h"

namespace {

using ostrevane::decode_phrase;
using ostrevane::encode_phrase;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 24000;
// 20 ms at 24 kHz, one of the frame lengths Opus accepts.
constexpr int kFrame = 480;
constexpr double kSeconds = 60.0;

// Made on the first call and kept for the whole run, so both benchmarks code the same samples. The
// temporary folder goes when the lambda returns; only the samples in memory are needed afterwards.
const std::vector<int16_t>& speech() {
    static const std::vector<int16_t> samples = [] {
        ostrevane::testing::TempDir dir("ostrevane-bench");
        const std::vector<int16_t> once = ostrevane::testing::spoken_samples(
            dir.path(),
            "Good day to you, traveller. The road to the mill is long, and the river is high after the rain. "
            "If you are looking for work, the miller may have some, but mind his dog.",
            kRate);
        std::vector<int16_t> out;
        // 1,440,000 samples. The phrase is repeated whole until it reaches that, then trimmed.
        const std::size_t wanted = static_cast<std::size_t>(kSeconds * kRate);
        while (out.size() < wanted) out.insert(out.end(), once.begin(), once.end());
        out.resize(wanted);
        return out;
    }();
    return samples;
}

// Bare libopus: the same encoder settings, frames padded as the cache pads
// them, packets kept with their lengths.
std::string bare_encode(const std::vector<int16_t>& pcm) {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(16000));
    // Constant bitrate: at 16,000 bits a second, a 20 ms frame has 320 bits, or 40 bytes.
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    // Rounds up to whole frames after adding the encoder's delay, so the end of the speech is
    // still pushed through. For 1,440,000 samples, any lookahead from 1 to 480 gives 3001 frames
    // instead of 3000.
    const std::size_t frames = (pcm.size() + static_cast<std::size_t>(lookahead) + kFrame - 1) / kFrame;
    std::vector<opus_int16> padded(pcm.begin(), pcm.end());
    // Silence fills the last frame, since opus_encode reads kFrame samples every time.
    padded.resize(frames * kFrame, 0);
    std::string out;
    unsigned char packet[4000];
    for (std::size_t f = 0; f < frames; ++f) {
        const int n = opus_encode(enc, padded.data() + f * kFrame, kFrame, packet, sizeof packet);
        // The length goes low byte first, so 300 is written as 0x2C, 0x01. No header precedes the
        // packets, so bare_decode, which starts reading packets at byte 24, cannot take this
        // output.
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        out.append(reinterpret_cast<const char*>(packet), static_cast<std::size_t>(n));
    }
    opus_encoder_destroy(enc);
    return out;
}

// Runs ours and then bare in every iteration, so a change in the machine's speed during the run
// falls on both. Its own clock readings feed the counters.
template <typename Ours, typename Bare>
void side_by_side(benchmark::State& state, Ours ours, Bare bare) {
    double ours_s = 0, bare_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        // Keeps the bare pass out of the time the benchmark library reports, which therefore
        // covers ours alone.
        state.PauseTiming();
        const auto t2 = Clock::now();
        bare();
        const auto t3 = Clock::now();
        state.ResumeTiming();
        ours_s += std::chrono::duration<double>(t1 - t0).count();
        bare_s += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    // Computing time per second of audio: 0.3 s spent on the 60 s of speech gives 0.005.
    state.counters["rtf"] = ours_s / n / kSeconds;
    state.counters["bare_rtf"] = bare_s / n / kSeconds;
    // A ratio of the two totals; the iteration count cancels out.
    state.counters["vs_bare"] = ours_s / bare_s;
}

void BM_EncodePhrase(benchmark::State& state) {
    const std::vector<int16_t>& pcm = speech();
    side_by_side(
        state, [&] { benchmark::DoNotOptimize(encode_phrase(pcm.data(), pcm.size(), kRate)); },
        [&] { benchmark::DoNotOptimize(bare_encode(pcm)); });
}
BENCHMARK(BM_EncodePhrase)->Unit(benchmark::kMillisecond)->MinTime(5.0);

void BM_DecodePhrase(benchmark::State& state) {
    const std::vector<int16_t>& pcm = speech();
    // Encoded before the loop, so only decoding is timed and both decoders get the same bytes.
    const std::string file = encode_phrase(pcm.data(), pcm.size(), kRate);
    side_by_side(
        state, [&] { benchmark::DoNotOptimize(decode_phrase(file)); },
        [&] { benchmark::DoNotOptimize(ostrevane::testing::bare_decode(file)); });
}
BENCHMARK(BM_DecodePhrase)->Unit(benchmark::kMillisecond);

}  // namespace
