#include "app/voice/sound_devices.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <sstream>

#include "tests/support/scoped_env.h"

namespace ostrevane {
namespace {

using testing::ScopedEnv;

// Captures what the code writes to std::cerr.
class CerrCapture {
public:
    CerrCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// A device number past the last one never opens, nor does a name that is no
// number; on a machine without sound the wave mapper does not either. Each
// must come back as no device rather than as a device that fails later.
TEST(WaveOut, ADeviceThatWillNotOpenIsNoDevice) {
    const UINT count = waveOutGetNumDevs();
    EXPECT_EQ(open_output_device(16000, std::to_string(count + 7)), nullptr);
    EXPECT_EQ(open_output_device(16000, "speakers"), nullptr);
    ScopedEnv out("OSTREVANE_AUDIO_OUT", std::to_string(count + 7));
    EXPECT_EQ(open_audio_out(24000), nullptr);
    if (count == 0) EXPECT_EQ(open_audio_out(24000, "default"), nullptr);
}

TEST(WaveIn, ADeviceThatWillNotOpenSaysWhy) {
    const UINT count = waveInGetNumDevs();
    ScopedEnv mic("OSTREVANE_AUDIO_IN", std::to_string(count + 7));
    CaptureSignal signal;
    CerrCapture err;
    EXPECT_EQ(open_sound_input(signal), nullptr);
    EXPECT_NE(err.text().find("ear: the capture device " + std::to_string(count + 7) + " will not open (waveInOpen)"),
              std::string::npos)
        << err.text();
}

// A line queued on the default output (under Wine here, ALSA's null device)
// is reported played in order, and a reset counts what was queued as played
// at once.
TEST(WaveOut, BuffersArePlayedInOrderAndAResetReleasesThem) {
    std::unique_ptr<AudioOut> out = open_output_device(16000, "default");
    ASSERT_NE(out, nullptr) << "the default sound output will not open";
    std::vector<int16_t> tone(1600, 1000);
    ASSERT_TRUE(out->submit(tone.data(), tone.size()));
    ASSERT_TRUE(out->submit(tone.data(), tone.size()));
    for (int i = 0; i < 200 && !out->played(0); ++i) Sleep(10);
    EXPECT_TRUE(out->played(0));
    ASSERT_TRUE(out->submit(tone.data(), tone.size()));
    out->reset();
    EXPECT_TRUE(out->played(2));
    EXPECT_FALSE(out->played(3));
}

}  // namespace
}  // namespace ostrevane
