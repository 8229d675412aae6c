/*
 * Runs resampling, WAV reading and writing, whole-file I/O and the statistics text on small
 * generated inputs. A WAV reading case describes its file in a WavLayout; wav_bytes turns that
 * into bytes, load_bytes puts them in a temporary folder, and load reads them into a Loaded with
 * the outcome, the samples and the text printed to stderr. Googletest allows one stderr capture at
 * a time, so load must not be called while a test has its own capture open. The tone test pairs
 * sine with amplitude_at, which measures a single frequency in the output.
 */
#include "core/ostrevane-utils/audio-utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>

#include "core/ostrevane-utils/debug-utils.h"
#include "tests/support/temp_dir.h"

using ostrevane::testing::TempDir;
using ::testing::HasSubstr;

namespace {

// The phase comes from the index in double precision instead of a running sum, so rounding does
// not build up over 48000 samples.
std::vector<float> sine(float frequency, float rate, size_t count, float level) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = level * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
    return samples;
}

// Amplitude of the frequency's component, by correlation.
double amplitude_at(const std::vector<float>& samples, double frequency, double rate) {
    // A sine of level A correlates to a magnitude of about A * n / 2, so doubling and dividing by
    // n gives A back. This is exact only over whole periods, as with 440 Hz over one second. An
    // empty vector gives NaN.
    std::complex<double> sum = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * std::polar(1.0, -2.0 * M_PI * frequency * static_cast<double>(i) / rate);
    return 2.0 * std::abs(sum) / static_cast<double>(samples.size());
}

}  // namespace

TEST(Resample, LengthsAndBoundarySamples) {
    EXPECT_TRUE(resample_audio({}, 48000, 16000).empty());
    EXPECT_TRUE(resample_audio({}, 8000, 16000).empty());
    const std::vector<float> same = {0.1f, -0.2f};
    EXPECT_EQ(resample_audio(same, 16000, 16000), same);

    std::vector<float> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    // The ratio is 3, and 1000 / 3 rounds down to 333 outputs. Each expected value is the mean of
    // four inputs: (0 + 1 + 2 + 3) / 4 = 1.5. Output 332 starts at input 332 * 3 = 996 and so ends
    // on the last one, 999.
    const std::vector<float> down = resample_audio(ramp, 48000, 16000);
    ASSERT_EQ(down.size(), 333u);
    EXPECT_FLOAT_EQ(down[0], 1.5f);       // inputs 0..3
    EXPECT_FLOAT_EQ(down[332], 997.5f);   // inputs 996..999

    std::vector<float> ten(10);
    for (size_t i = 0; i < ten.size(); ++i) ten[i] = static_cast<float>(i);
    // Output i lies at input i / 2, so output 1 is halfway between 0 and 1. Output 19 would lie at
    // 9.5, past the last input, and repeats that input's value.
    const std::vector<float> up = resample_audio(ten, 8000, 16000);
    ASSERT_EQ(up.size(), 20u);
    EXPECT_FLOAT_EQ(up[1], 0.5f);
    EXPECT_FLOAT_EQ(up[18], 9.0f);
    EXPECT_FLOAT_EQ(up[19], 9.0f);
    EXPECT_EQ(resample_audio({0.25f}, 16000, 48000), std::vector<float>(3, 0.25f));

    EXPECT_THROW(resample_audio(ten, 0, 16000), std::invalid_argument);
    EXPECT_THROW(resample_audio(ten, 16000, -1), std::invalid_argument);
}

TEST(Resample, SineKeepsItsFrequencyAndLevel) {
    const std::vector<float> input = sine(440.0f, 48000.0f, 48000, 0.5f);
    const std::vector<float> down = resample_audio(input, 48000, 16000);
    ASSERT_EQ(down.size(), 16000u);
    EXPECT_NEAR(amplitude_at(down, 440.0, 16000.0), 0.5, 0.02);
    // 440 Hz and 660 Hz both complete whole cycles in the one second, so a pure 440 Hz tone adds
    // nothing to the reading at 660 Hz.
    EXPECT_LT(amplitude_at(down, 660.0, 16000.0), 0.01);  // no energy moved elsewhere

    const std::vector<float> up = resample_audio(sine(440.0f, 16000.0f, 16000, 0.5f), 16000, 24000);
    ASSERT_EQ(up.size(), 24000u);
    EXPECT_NEAR(amplitude_at(up, 440.0, 24000.0), 0.5, 0.02);
}

namespace {

// The defaults describe a 16 kHz mono 16-bit PCM file without samples. Nothing checks that the
// fields agree, so a test can describe a file that contradicts itself; samples are written as
// 16-bit words whatever bits says.
struct WavLayout {
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 16000;
    uint16_t bits = 16;
    std::vector<int16_t> samples;
    std::string chunk_before_fmt;   // raw bytes of extra chunks
    std::string chunk_before_data;
    int64_t stated_data_size = -1;  // -1: the real size
};

// Low byte first, as RIFF wants it: 0x1234 in 2 bytes becomes 34 12. At most 4 bytes, since a
// longer shift of a 32-bit value is undefined.
void put(std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The id must be four characters. The size field leaves out the pad byte: the body "odd" states 3
// but takes up 8 + 3 + 1 = 12 bytes, and a reader that skips only 3 lands one byte short of the
// next chunk.
std::string chunk(const std::string& id, const std::string& body) {
    std::string out = id;
    put(&out, static_cast<uint32_t>(body.size()), 4);
    out += body;
    if (body.size() % 2 != 0) out.push_back('\0');  // pad byte
    return out;
}

std::string wav_bytes(const WavLayout& layout) {
    std::string fmt;
    put(&fmt, layout.format, 2);
    put(&fmt, layout.channels, 2);
    put(&fmt, layout.rate, 4);
    // Bytes per second, 16000 * 1 * 16 / 8 = 32000 with the defaults, followed by bytes per frame,
    // 2.
    put(&fmt, layout.rate * layout.channels * layout.bits / 8, 4);
    put(&fmt, layout.channels * layout.bits / 8, 2);
    put(&fmt, layout.bits, 2);
    std::string data;
    for (int16_t s : layout.samples) put(&data, static_cast<uint16_t>(s), 2);
    // The data header is put together by hand because chunk() would state the real size, while
    // stated_data_size may ask for a different one.
    std::string body = "WAVE" + layout.chunk_before_fmt + chunk("fmt ", fmt) + layout.chunk_before_data + "data";
    put(&body, static_cast<uint32_t>(layout.stated_data_size < 0 ? data.size() : layout.stated_data_size), 4);
    body += data;
    std::string out = "RIFF";
    // Counts what follows this field, with the real length even when the data chunk states
    // another. Without extra chunks or samples it is 4 + 24 + 8 = 36.
    put(&out, static_cast<uint32_t>(body.size()), 4);
    return out + body;
}

struct Loaded {
    bool ok = false;
    std::vector<float> samples;
    uint32_t rate = 0;
    std::string messages;
};

Loaded load(const std::filesystem::path& path) {
    Loaded result;
    float* samples = nullptr;
    size_t count = 0;
    ::testing::internal::CaptureStderr();
    result.ok = load_wav_data(path.string().c_str(), &samples, &count, &result.rate);
    result.messages = ::testing::internal::GetCapturedStderr();
    if (result.ok) result.samples.assign(samples, samples + count);
    // The loader's buffer is released with free once its samples are copied. The pointer starts as
    // null, so this does nothing when a failed load never set it.
    std::free(samples);
    return result;
}

// The device that fails every write; only used when it is one.
bool full_device() {
    std::error_code error;
    // The overload with an error code gives false where the device does not exist, instead of
    // throwing.
    return std::filesystem::is_character_file("/dev/full", error);
}

Loaded load_bytes(const TempDir& dir, const std::string& bytes) {
    ostrevane::testing::write_file(dir / "t.wav", bytes);
    return load(dir / "t.wav");
}

}  // namespace

TEST(Wav, WriteThenReadRoundTrips) {
    TempDir dir;
    const std::vector<float> samples = {1.0f, 0.5f, -0.5f, -1.0f, 2.0f, 0.1f};
    ASSERT_TRUE(save_wav_data((dir / "out.wav").string().c_str(), samples.data(), samples.size(), 22050));
    const std::string bytes = ostrevane::testing::read_file(dir / "out.wav");
    // A 44-byte header and six samples of 2 bytes each.
    ASSERT_EQ(bytes.size(), 44u + 12u);
    // The casts to uint8_t matter where char is signed: a low byte above 127 would otherwise
    // extend its sign over the high byte.
    auto word = [&](size_t at) { return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8)); };
    // Samples are scaled by 32768 and clamped: 1.0 would be 32768, one more than 16 bits hold, and
    // 2.0 ends at the same limit, while -1.0 fits exactly.
    EXPECT_EQ(word(44), 32767);
    EXPECT_EQ(word(46), 16384);
    EXPECT_EQ(word(48), -16384);
    EXPECT_EQ(word(50), -32768);
    EXPECT_EQ(word(52), 32767);

    const Loaded back = load(dir / "out.wav");
    ASSERT_TRUE(back.ok) << back.messages;
    EXPECT_EQ(back.rate, 22050u);
    ASSERT_EQ(back.samples.size(), samples.size());
    EXPECT_EQ(back.samples[0], 32767.0f / 32768.0f);
    EXPECT_EQ(back.samples[3], -1.0f);
    // 0.1 * 32768 = 3276.8 is cut to 3276, not rounded to 3277. The comparison can be exact
    // because dividing by a power of two loses nothing.
    EXPECT_EQ(back.samples[5], std::trunc(0.1f * 32768.0f) / 32768.0f);
}

TEST(Wav, ReadsAroundExtraAndOddChunks) {
    TempDir dir;
    WavLayout layout;
    layout.samples = {1000, -1000, 2000};
    layout.chunk_before_fmt = chunk("LIST", "abcd");
    layout.chunk_before_data = chunk("junk", "odd");  // 3 bytes and a pad byte
    const Loaded loaded = load_bytes(dir, wav_bytes(layout));
    ASSERT_TRUE(loaded.ok) << loaded.messages;
    EXPECT_EQ(loaded.samples, (std::vector<float>{1000 / 32768.0f, -1000 / 32768.0f, 2000 / 32768.0f}));

    layout.stated_data_size = 1000;  // runs past the end: what is there is read
    EXPECT_EQ(load_bytes(dir, wav_bytes(layout)).samples.size(), 3u);
}

TEST(Wav, SeveralChannelsAreMixedToMono) {
    TempDir dir;
    WavLayout layout;
    layout.channels = 2;
    layout.rate = 44100;
    layout.samples = {1000, 3000, -2000, 0, 16384, 16384};
    const Loaded loaded = load_bytes(dir, wav_bytes(layout));
    ASSERT_TRUE(loaded.ok) << loaded.messages;
    EXPECT_EQ(loaded.rate, 44100u);
    // Each frame becomes the mean of its two samples: (1000 + 3000) / 2 = 2000, (-2000 + 0) / 2 =
    // -1000, and 16384 / 32768 = 0.5.
    EXPECT_EQ(loaded.samples, (std::vector<float>{2000 / 32768.0f, -1000 / 32768.0f, 0.5f}));
}

TEST(Wav, RefusesWhatItCannotRead) {
    TempDir dir;
    WavLayout eight_bit;
    eight_bit.bits = 8;
    eight_bit.samples = {1};
    WavLayout floating;
    floating.format = 3;
    floating.bits = 32;
    floating.samples = {1, 2};
    WavLayout no_samples;
    std::string no_data = wav_bytes(WavLayout{});
    // Without samples the file ends in the data chunk's 4-byte id and 4-byte size, so cutting 8
    // bytes leaves the fmt chunk whole.
    no_data.resize(no_data.size() - 8);  // the data chunk's header goes
    struct Case {
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"RIFX1234WAVE", "Not a RIFF file\n"},
        {"RIFF1234WAVX", "Not a WAVE file\n"},
        {"RIFF1234WAVEdata", "No fmt chunk found\n"},
        {wav_bytes(eight_bit), "Only 16-bit PCM WAV files are supported\n"},
        {wav_bytes(floating), "Only 16-bit PCM WAV files are supported\n"},
        {no_data, "No data chunk found\n"},
        {wav_bytes(no_samples), "No samples found\n"},
    };
    for (const Case& c : cases) {
        const Loaded loaded = load_bytes(dir, c.bytes);
        EXPECT_FALSE(loaded.ok);
        // Compares everything printed, so a second message would fail the case too.
        EXPECT_EQ(loaded.messages, c.message);
    }
    const Loaded missing = load(dir / "missing.wav");
    EXPECT_FALSE(missing.ok);
    EXPECT_THAT(missing.messages, HasSubstr("Failed to open WAV file: No such file or directory"));
}

TEST(Wav, WritesThatCannotCompleteReportFalse) {
    TempDir dir;
    const float sample = 0.0f;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_wav_data("/nonexistent/dir/out.wav", &sample, 1, 16000));
    // 2^31 samples of 2 bytes make 2^32 bytes, one more than a 32-bit size field can state. The
    // pointer covers a single sample, so the call has to refuse before it reads any further.
    EXPECT_FALSE(save_wav_data((dir / "never.wav").string().c_str(), &sample, size_t{1} << 31, 16000));
    // At 2 bytes per sample this rate needs 6000000000 bytes per second, beyond the header's
    // 32-bit field.
    EXPECT_FALSE(save_wav_data((dir / "never.wav").string().c_str(), &sample, 1, 3000000000u));
    if (full_device()) {
        EXPECT_FALSE(save_wav_data("/dev/full", &sample, 1, 16000));  // a short write
    }
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(messages, HasSubstr("Too many samples for a WAV file"));
    EXPECT_THAT(messages, HasSubstr("Sample rate too high for a WAV file"));
    if (full_device()) {
        EXPECT_THAT(messages, HasSubstr("Failed to write WAV file /dev/full"));
    }
    // Both refusals must come before the file is opened, or an empty one would be left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "never.wav"));
}

TEST(WholeFiles, LoadAndSaveBytes) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {0, 1, 2, 255};
    save_memory_to_file((dir / "b").string(), bytes);
    EXPECT_EQ(load_file_into_memory((dir / "b").string()), bytes);

    ::testing::internal::CaptureStderr();
    try {
        load_file_into_memory((dir / "missing").string());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("debug-utils.cpp:"));
        // The two checks leave open what stands between the source file's name and the function's.
        EXPECT_THAT(e.what(), HasSubstr(":load_file_into_memory - Failed to open file: '" + (dir / "missing").string() + "'"));
    }
    if (full_device()) {
        try {
            save_memory_to_file("/dev/full", std::vector<uint8_t>(100000, 1));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Failed to write file: '/dev/full' completely. Expected 100000 bytes"));
        }
    }
    // A folder exists but holds no bytes to read; it must be an error, not an empty result.
    EXPECT_THROW(load_file_into_memory(dir.path().string()), std::runtime_error);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("load_file_into_memory(): Failed to open file"));
}

TEST(FloatVectorStats, SummarisesValues) {
    // The deviation divides by the count, not by one less: the squares 2.25 + 0.25 + 0.25 + 2.25 =
    // 5, 5 / 4 = 1.25, and its root is 1.118034.
    EXPECT_EQ(float_vector_stats({1.0f, 2.0f, 3.0f, 4.0f}),
              "float_vector_stats(size=4, min=1.000000, max=4.000000, mean=2.500000, std=1.118034)");
    EXPECT_EQ(float_vector_stats({}), "float_vector_stats(size=0)");
}
