// A cached line from Speaker::say to its first buffer on ALSA's "null"
// device, beside the bare work under it: the same phrase file read and
// decoded by bare libopus, then a bare ALSA open with the same settings and
// the first write. Ours is timed to the sound output's own note of its first
// write; "vs_bare" is ours over bare, the fastest pass of each.

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/voice/audio_out.h"
#include "app/voice/bench/bare_opus.h"
#include "app/voice/phrase_cache.h"
#include "app/voice/speaker.h"
#include "app/voice/tests/sox_audio.h"
#include "tests/support/paired_timing.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kRate = 24000;
constexpr const char* kLine = "Good day to you, traveller.";

// Standard error goes to /dev/null while this lives: the speaker reports
// every line it speaks.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2)) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

// What open_audio_out does for an ALSA device, and the first buffer of the
// line player's size written to it; seconds to that write.
double bare_first_write(const fs::path& file, Steady::time_point start) {
    const std::vector<opus_int16> pcm = ostrevane::testing::bare_decode(ostrevane::read_file_bytes(file));
    snd_pcm_t* device = nullptr;
    if (snd_pcm_open(&device, "null", SND_PCM_STREAM_PLAYBACK, 0) < 0) return 0.0;
    snd_pcm_set_params(device, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1, 500000);
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(device, sw);
    snd_pcm_sw_params_set_start_threshold(device, sw, 1);
    snd_pcm_sw_params(device, sw);
    snd_pcm_writei(device, pcm.data(), std::min<std::size_t>(pcm.size(), kRate / 10));
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    snd_pcm_drop(device);
    snd_pcm_close(device);
    return seconds;
}

void BM_CachedSayToFirstBuffer(benchmark::State& state) {
    ostrevane::testing::TempDir dir("ostrevane-bench");
    const std::vector<int16_t> line = ostrevane::testing::spoken_samples(dir.path(), kLine, kRate);
    const fs::path phrases = dir.path() / "phrases";
    fs::create_directories(phrases);
    ostrevane::PhraseCache cache(phrases);
    const fs::path file = cache.store("tarvo", kLine, line.data(), line.size(), kRate).path;

    setenv("OSTREVANE_AUDIO_OUT", "null", 1);
    QuietStderr quiet;
    ostrevane::Speaker speaker("tarvo", dir.path(), std::unique_ptr<ostrevane::Clones>{});
    speaker.use_phrase_cache(phrases);
    bool played = true;
    const auto times = ostrevane::testing::time_pair(
        state,
        [&] {
            const uint64_t before = ostrevane::first_writes().count;
            const auto start = Steady::now();
            speaker.say(kLine, "tarvo", {});
            ostrevane::FirstWrites writes;
            const auto give_up = start + std::chrono::seconds(5);
            while ((writes = ostrevane::first_writes()).count == before && Steady::now() < give_up)
                std::this_thread::yield();
            speaker.hush();
            speaker.wait_idle();
            played = played && writes.count != before;
            return std::chrono::duration<double>(writes.last - start).count();
        },
        [&] { return bare_first_write(file, Steady::now()); });
    if (!played) {
        state.SkipWithError("the speaker wrote nothing to ALSA's null device");
        return;
    }
    state.counters["vs_bare"] = times.ratio();
    state.counters["ours_us"] = times.first * 1e6;
    state.counters["bare_us"] = times.second * 1e6;
}
BENCHMARK(BM_CachedSayToFirstBuffer)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
