// The real voice activity model as the library carries it: espeak-ng speech
// with sox silence around it, and a recorded utterance from pocketsphinx's
// test data.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/ostrevane-utils/debug-utils.h"
#include "core/silero-vad/silero-vad.h"
#include "tests/support/fixture_skip.h"

namespace {

// Not present on every machine: one test skips without it, and another uses the speech fixture in
// its place.
const char* const kRecording = "/usr/share/pocketsphinx/test/data/goforward.raw";

std::string fixture(const std::string& name) { return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/" + name; }

// Copies the samples into a vector and frees the loader's buffer. A file that cannot be loaded
// gives an empty vector, while a wrong rate fails the test but still returns the audio.
std::vector<float> read_wav(const std::string& path) {
    float* samples = nullptr;
    size_t count = 0;
    uint32_t rate = 0;
    if (!load_wav_data(path.c_str(), &samples, &count, &rate)) return {};
    std::vector<float> audio(samples, samples + count);
    std::free(samples);
    EXPECT_EQ(rate, 16000u);
    return audio;
}

// 16-bit little-endian mono at 16 kHz.
std::vector<float> read_raw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> audio;
    char bytes[2];
    // Ends at the first incomplete pair, so an odd last byte is dropped.
    while (in.read(bytes, 2)) {
        // Both bytes are made unsigned first, since a negative char would set the high bits of the
        // result. Bytes 00 80 give 0x8000, that is -32768, which scales to -1.0.
        const int16_t value = static_cast<int16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
        audio.push_back(static_cast<float>(value) / 32768.0f);
    }
    return audio;
}

// There is no bounds check: the caller must make sure that (index + 1) * 512 samples exist.
std::vector<float> window_at(const std::vector<float>& audio, size_t index) {
    return std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(index * 512),
                              audio.begin() + static_cast<std::ptrdiff_t>((index + 1) * 512));
}

// Starts from a new stream and feeds it whole windows in order. A rest shorter than 512 samples is
// dropped: 16000 samples give 31 windows and leave 128 over.
std::vector<float> probabilities(SileroVAD& vad, const std::vector<float>& audio) {
    SileroStreamState stream;
    std::vector<float> result;
    for (size_t i = 0; (i + 1) * 512 <= audio.size(); ++i) {
        // No probability is negative, so a -1 in the result means that predict ran nothing.
        float p = -1.0f;
        // Held for one window at a time; the stream is local and needs no lock.
        std::lock_guard<std::mutex> lock(silero_vad_mutex());
        vad.predict(window_at(audio, i), stream, &p, nullptr);
        result.push_back(p);
    }
    return result;
}

class SileroVadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A build without the model skips these tests, but a model that is present and does not
        // open is a failure.
        SKIP_IF_MISSING(silero_vad_model_size() == 0, "this build carries no voice activity model");
        ASSERT_TRUE(shared_silero_vad().is_loaded());
    }
    SileroVAD& vad() { return shared_silero_vad(); }
};

}  // namespace

TEST_F(SileroVadTest, SpeechIsSpeechAndSilenceIsSilence) {
    const std::vector<float> audio = read_wav(fixture("speech_16k.wav"));
    // More than 16000 samples mean at least 31 windows, which keeps the iterator offsets below in
    // range and p.size() - 30 from wrapping.
    ASSERT_GT(audio.size(), 16000u);
    const std::vector<float> p = probabilities(vad(), audio);
    // Half a second of silence on each side: 15 windows of 32 ms.
    EXPECT_LT(*std::max_element(p.begin(), p.begin() + 12), 0.3f);
    EXPECT_LT(*std::max_element(p.end() - 10, p.end()), 0.3f);
    const auto voiced = std::count_if(p.begin() + 15, p.end() - 15, [](float v) { return v >= 0.5f; });
    // More than half of the windows between the two silences must count as speech.
    EXPECT_GT(static_cast<size_t>(voiced), (p.size() - 30) / 2);

    const std::vector<float> silence(16000, 0.0f);
    for (float v : probabilities(vad(), silence)) EXPECT_LT(v, 0.1f);
}

TEST_F(SileroVadTest, HearsTheRecordedUtterance) {
    SKIP_IF_MISSING(!std::filesystem::exists(kRecording), "no pocketsphinx test data");
    const std::vector<float> audio = read_raw(kRecording);
    ASSERT_GT(audio.size(), 32000u);
    const std::vector<float> p = probabilities(vad(), audio);
    const auto voiced = std::count_if(p.begin(), p.end(), [](float v) { return v >= 0.5f; });
    // More than 20 windows of 32 ms are at least 672 ms of speech.
    EXPECT_GT(voiced, 20);
    EXPECT_GT(*std::max_element(p.begin(), p.end()), 0.9f);
}

TEST_F(SileroVadTest, InterleavedStreamsKeepTheirOwnResults) {
    const std::vector<float> speech = read_wav(fixture("speech_16k.wav"));
    const std::vector<float> recording = std::filesystem::exists(kRecording) ? read_raw(kRecording) : speech;
    // Each stream is first run alone for reference. The loop then alternates the two on the same
    // instance, so anything kept there between calls would change the results.
    const std::vector<float> alone_a = probabilities(vad(), speech);
    const std::vector<float> alone_b = probabilities(vad(), recording);
    SileroStreamState a, b;
    const size_t n = std::min(alone_a.size(), alone_b.size());
    for (size_t i = 0; i < n; ++i) {
        float pa = -1.0f, pb = -1.0f;
        vad().predict(window_at(speech, i), a, &pa, nullptr);
        vad().predict(window_at(recording, i), b, &pb, nullptr);
        // Compared exactly and without a tolerance: the same samples and the same stream state
        // must give the same float.
        ASSERT_EQ(pa, alone_a[i]) << i;
        ASSERT_EQ(pb, alone_b[i]) << i;
    }
}

TEST_F(SileroVadTest, ContextIsTheLastSamplesOfTheInput) {
    const std::vector<float> audio = read_wav(fixture("speech_16k.wav"));
    SileroStreamState stream;
    const std::vector<float> window = window_at(audio, 30);
    vad().predict(window, stream, nullptr, nullptr);  // null outputs still move the stream
    // The last 64 of 512 samples begin at 448.
    EXPECT_EQ(stream.context, std::vector<float>(window.begin() + 448, window.end()));
    EXPECT_NE(stream.state, std::vector<float>(256, 0.0f));

    // With 64 context samples and 100 new ones, the input has 412 zeros at its end. The last 64
    // are all padding, so the new context is zero.
    const std::vector<float> short_window(window.begin(), window.begin() + 100);
    float p = -1.0f;
    int32_t flag = -1;
    vad().predict(short_window, stream, &p, &flag);
    EXPECT_EQ(stream.context, std::vector<float>(64, 0.0f));
    EXPECT_GE(p, 0.0f);
    EXPECT_EQ(flag, p >= 0.5f ? 1 : 0);
}

TEST_F(SileroVadTest, BadWindowsAndStatesRunNothing) {
    SileroStreamState stream;
    // A context other than zero, so that a call that wrongly cleared it would show.
    stream.context.assign(64, 0.25f);
    const SileroStreamState before = stream;
    float p = -1.0f;
    int32_t flag = -1;
    // One sample over the limit of 512.
    vad().predict(std::vector<float>(513, 0.1f), stream, &p, &flag);
    EXPECT_EQ(p, -1.0f);
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(stream.state, before.state);
    EXPECT_EQ(stream.context, before.context);

    // The window has a valid length here, so the short state alone is what makes predict refuse.
    SileroStreamState broken;
    broken.state.resize(10);
    vad().predict(std::vector<float>(512, 0.1f), broken, &p, &flag);
    EXPECT_EQ(p, -1.0f);
    EXPECT_EQ(broken.state.size(), 10u);
}

// Does not use the fixture, because refusing bad bytes can be checked in a build without a model
// too.
TEST(SileroVadModelBytes, OpensFromTheCallersBytesAndRefusesGarbage) {
    SileroVAD vad(16000, 32, 0.5f);
    EXPECT_EQ(vad.window_length(), 512);
    const std::vector<uint8_t> garbage(64, 0x5a);
    EXPECT_EQ(vad.load_model_from_memory(garbage.data(), garbage.size()), -1);
    // The constructor may have opened the built-in model, but loading releases that session first,
    // so a failed load leaves none.
    EXPECT_FALSE(vad.is_loaded());
    float p = -1.0f;
    SileroStreamState stream;
    vad.predict(std::vector<float>(512, 0.0f), stream, &p, nullptr);
    EXPECT_EQ(p, -1.0f);
    // Returns instead of skipping, since the checks above have already run.
    if (silero_vad_model_size() == 0) return;
    EXPECT_EQ(vad.load_model_from_memory(silero_vad_model_data(), silero_vad_model_size()), 0);
    EXPECT_TRUE(vad.is_loaded());
    vad.predict(std::vector<float>(512, 0.0f), stream, &p, nullptr);
    EXPECT_GE(p, 0.0f);
    EXPECT_LT(p, 0.5f);
}

TEST(SileroVadShared, ConcurrentFirstUsesMakeOneInstance) {
    std::vector<SileroVAD*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector is not resized, so no lock is needed;
    // the joins come before the reads.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &shared_silero_vad(); });
    for (std::thread& thread : threads) thread.join();
    for (SileroVAD* vad : seen) EXPECT_EQ(vad, seen[0]);
    EXPECT_EQ(seen[0]->window_length(), 512);
    EXPECT_EQ(seen[0]->sample_rate(), 16000);
}
