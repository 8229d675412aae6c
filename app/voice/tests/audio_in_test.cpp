#include "app/voice/audio_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/support/scoped_env.h"

namespace ostrevane {
namespace {

using testing::ScopedEnv;

// ALSA's "null" device opens for capture on any machine and records
// silence, so the real capture path runs here without a microphone: on
// Linux by its name, and under Wine as waveIn's default device, which the
// build's Wine prefix takes from that same ALSA device.
#ifdef _WIN32
constexpr const char* kSilentDevice = "default";
#else
constexpr const char* kSilentDevice = "null";
#endif

TEST(AlsaCapture, TheNullDeviceFillsEveryBufferWithSilenceAndHandsThemBack) {
    ScopedEnv mic("OSTREVANE_AUDIO_IN", kSilentDevice);
    CaptureSignal signal;
    std::unique_ptr<SoundInput> input = open_sound_input(signal);
    ASSERT_NE(input, nullptr);

    std::vector<CaptureBuffer> buffers(3);
    for (CaptureBuffer& b : buffers) {
        b.samples.assign(1600, int16_t{7});
        ASSERT_TRUE(input->add_buffer(b));
    }
    ASSERT_TRUE(input->start());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto all_done = [&] {
        return std::all_of(buffers.begin(), buffers.end(), [&](const CaptureBuffer& b) { return input->is_done(b); });
    };
    while (!all_done() && std::chrono::steady_clock::now() < until) signal.wait_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(all_done());
    for (const CaptureBuffer& b : buffers) {
        EXPECT_EQ(b.recorded_bytes, b.samples.size() * sizeof(int16_t));
        EXPECT_TRUE(std::all_of(b.samples.begin(), b.samples.end(), [](int16_t s) { return s == 0; }));
    }

    // A buffer handed in after a stop waits; a reset hands it back empty.
    input->stop();
    CaptureBuffer waiting;
    waiting.samples.assign(1600, int16_t{7});
    ASSERT_TRUE(input->add_buffer(waiting));
    input->reset();
    EXPECT_TRUE(input->is_done(waiting));
    EXPECT_EQ(waiting.recorded_bytes, 0u);

    input->close();
    CaptureBuffer late;
    late.samples.resize(160);
    EXPECT_FALSE(input->add_buffer(late));
    EXPECT_FALSE(input->start());
}

}  // namespace
}  // namespace ostrevane
