/*
 * Checks the mel feature code from the bottom up: scale conversions, triangle filterbanks, the
 * computer that turns one spectrum into a feature row, and the streaming front end that cuts a
 * waveform into frames. Banks and streamed features are compared with reference tables, and
 * smaller cases are worked out by hand. A bank keeps for each triangle only an offset and its
 * non-zero weights, and dense() expands them back to full rows for comparison.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "core/speaker-diarizer/feature-fbank.h"
#include "core/speaker-diarizer/feature-streaming.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::expect_close;
using diar_test::table;

namespace {

// A 25 ms window is 400 samples at 16000 Hz. By default it is padded to 512, the next power of
// two, so only the 400-point case needs a changed option.
FrameOptions frames_at(int padded_to) {
    FrameOptions f;
    if (padded_to == 400) f.round_to_power_of_two = false;
    return f;
}

std::vector<float> dense_of(const MelFilterbank& bank) { return bank.dense(); }

}  // namespace

TEST(MelScales, KnownPoints) {
    EXPECT_NEAR(mel_scale(20.0f), 31.75f, 0.01f);
    EXPECT_NEAR(mel_scale(8000.0f), 2840.0f, 0.1f);
    EXPECT_NEAR(inverse_mel_scale(mel_scale(1234.0f)), 1234.0f, 0.01f);
    // The Slaney scale is linear up to 1000 Hz, at 200/3 Hz per mel, which gives 15.
    EXPECT_FLOAT_EQ(slaney_mel_scale(1000.0f), 15.0f);
    EXPECT_NEAR(inverse_slaney_mel_scale(15.0f), 1000.0f, 1e-3f);
    // Above 1000 Hz the scale is logarithmic, with 27 mels for each factor of 6.4, hence 15 + 27 =
    // 42.
    EXPECT_NEAR(slaney_mel_scale(6400.0f), 42.0f, 1e-4f);
    EXPECT_NEAR(inverse_slaney_mel_scale(slaney_mel_scale(3000.0f)), 3000.0f, 0.01f);
    // no warping outside the band, scale by 1/warp in the middle
    EXPECT_EQ(vtln_warp_freq(100, 7500, 20, 8000, 0.9f, 10.0f), 10.0f);
    EXPECT_NEAR(vtln_warp_freq(100, 7500, 20, 8000, 0.9f, 1000.0f), 1000.0f / 0.9f, 1e-2f);
}

TEST(MelFilterbankTest, BothWaysAgreeWithNumpy) {
    struct Case {
        const char* name;
        MelOptions mel;
        int padded;
        float warp;
    };
    MelOptions kaldi80;
    kaldi80.num_bins = 80;
    MelOptions kaldi23;
    kaldi23.num_bins = 23;
    MelOptions kaldi23_high = kaldi23;
    // As in Kaldi, a negative upper limit counts down from the Nyquist frequency: 8000 - 400 =
    // 7600 Hz.
    kaldi23_high.high_freq = -400.0f;
    MelOptions slaney80;
    slaney80.num_bins = 80;
    slaney80.is_librosa = true;
    slaney80.low_freq = 0.0f;
    MelOptions htk40;
    htk40.num_bins = 40;
    htk40.is_librosa = true;
    htk40.use_slaney_mel_scale = false;
    MelOptions int23;
    int23.num_bins = 23;
    int23.is_librosa = true;
    int23.floor_to_int_bin = true;
    const Case cases[] = {
        {"bank_kaldi_80_512", kaldi80, 512, 1.0f},
        {"bank_kaldi_23_512_warp0.9", kaldi23, 512, 0.9f},
        {"bank_kaldi_23_400_high-400", kaldi23_high, 400, 1.0f},
        {"bank_slaney_80_400", slaney80, 400, 1.0f},
        {"bank_librosa_htk_40_512", htk40, 512, 1.0f},
        {"bank_int_23_512", int23, 512, 1.0f},
    };
    for (const Case& c : cases) {
        MelFilterbank bank(c.mel, frames_at(c.padded), c.warp);
        const auto& ref = table(c.name);
        EXPECT_EQ(bank.num_bins(), static_cast<int>(ref.rows())) << c.name;
        // triangle edges are formed in single precision: weights next to an edge move by about
        // 1e-4 of the largest weight
        double largest = 0.0;
        // The tolerance is scaled by the largest weight, because the banks are normalised
        // differently and their weights differ in size.
        for (double v : ref.values) largest = std::max(largest, std::abs(v));
        expect_close(dense_of(bank), ref.values, 1e-4 * largest, 1e-4, c.name);
    }
    MelFilterbank kaldi(kaldi80, FrameOptions{}, 1.0f);
    EXPECT_GT(kaldi.bins()[0].offset, 0);  // 0 Hz lies below every triangle
    // A 512-point spectrum has bins 0 to 256. An end of at most 256 means that the last bin used
    // is 255.
    for (const auto& bin : kaldi.bins()) EXPECT_LE(bin.offset + bin.weights.size(), 256u);  // Nyquist left out
}

TEST(MelFilterbankTest, TrianglesWithoutBinsGiveZeroEnergy) {
    MelOptions many;
    many.num_bins = 200;  // far more triangles than a 64-point FFT has bins
    FrameOptions tiny;
    tiny.frame_length_ms = 4.0f;  // 64 samples
    MelFilterbank bank(many, tiny, 1.0f);
    int empty = 0;
    for (const auto& bin : bank.bins()) empty += bin.weights.empty() ? 1 : 0;
    EXPECT_GT(empty, 0);
    std::vector<float> spectrum(33, 1.0f);
    // Filled with -1 so that a 0 for an empty triangle must have been written by compute and was
    // not there before.
    std::vector<float> out(200, -1.0f);
    bank.compute(spectrum.data(), out.data());
    for (int b = 0; b < 200; ++b) {
        if (bank.bins()[b].weights.empty()) {
            EXPECT_EQ(out[b], 0.0f) << b;
        }
    }

    // Three rows of four weights. Leading and trailing zeros are dropped, so row 0 is stored from
    // offset 1 with two weights, and the all-zero row 1 is stored empty.
    const float weights[] = {0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0, 0.25f, 0.25f};
    MelFilterbank from_matrix(weights, 3, 4);
    ASSERT_EQ(from_matrix.num_bins(), 3);
    EXPECT_EQ(from_matrix.bins()[0].offset, 1);
    EXPECT_EQ(from_matrix.bins()[0].weights.size(), 2u);
    EXPECT_TRUE(from_matrix.bins()[1].weights.empty());
    EXPECT_EQ(from_matrix.dense(), std::vector<float>(weights, weights + 12));
    const float power[] = {1, 2, 3, 4};
    float e[3];
    from_matrix.compute(power, e);
    // Row 0 gives 0.5 * 2 + 1 * 3 = 4, and row 2 gives 0.25 * 3 + 0.25 * 4 = 1.75.
    EXPECT_FLOAT_EQ(e[0], 4.0f);
    EXPECT_EQ(e[1], 0.0f);
    EXPECT_FLOAT_EQ(e[2], 1.75f);
}

TEST(MelFilterbankTest, DebugOutputOnStandardError) {
    const float weights[] = {0, 0.5f, 1, 0, 0, 0, 0.25f, 0};
    testing::internal::CaptureStderr();
    MelFilterbank bank(weights, 2, 4);
    const float power[] = {1, 2, 3, 4};
    float e[2];
    bank.compute(power, e);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a bank from weights has no debug switch

    MelOptions mel;
    mel.num_bins = 2;
    mel.debug_mel = true;
    mel.is_librosa = true;
    FrameOptions frame;
    frame.frame_length_ms = 1.0f;  // 16 samples
    // The capture starts before construction and ends after compute, so err holds what both of
    // them print.
    testing::internal::CaptureStderr();
    MelFilterbank debug(mel, frame, 1.0f);
    // 16 samples give 16 / 2 + 1 = 9 spectrum bins.
    std::vector<float> spectrum(9, 1.0f);
    debug.compute(spectrum.data(), e);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("bin 0, offset = ", 0), 0u) << err;
    EXPECT_NE(err.find("\nbin 1, offset = "), std::string::npos) << err;
    EXPECT_NE(err.find(", vec = "), std::string::npos) << err;
    EXPECT_NE(err.find("MEL BANKS:\n "), std::string::npos) << err;
}

TEST(FbankFrameComputerTest, EnergyColumnPlacementAndFloors) {
    FbankOptions o;
    o.use_energy = true;
    FbankFrameComputer first(o);
    // 23 mel bins plus one energy column, which comes first unless htk_compat is set.
    EXPECT_EQ(first.dim(), 24);
    EXPECT_TRUE(first.need_raw_log_energy());
    std::vector<float> zero(512, 0.0f);
    std::vector<float> out(24);
    first.compute(-3.0f, 1.0f, zero, out.data());
    EXPECT_EQ(out[0], -3.0f);
    // An all-zero spectrum would give the log of 0, so energies are raised to FLT_EPSILON first.
    for (int b = 1; b < 24; ++b) EXPECT_NEAR(out[b], std::log(FLT_EPSILON), 1e-5) << b;

    o.htk_compat = true;
    o.energy_floor = 1.0f;  // floor ln(1) = 0
    FbankFrameComputer last(o);
    // The buffer is filled anew before each call, so no result depends on what the previous
    // compute left in it.
    zero.assign(512, 0.0f);
    last.compute(-3.0f, 1.0f, zero, out.data());
    // With htk_compat the energy moves to the last column, and the floor lifts the given -3 to
    // ln(1) = 0.
    EXPECT_EQ(out[23], 0.0f);
    EXPECT_NEAR(out[0], std::log(FLT_EPSILON), 1e-5);

    FbankOptions htk;
    htk.mel_opts.htk_mode = true;
    FbankFrameComputer raised(htk);
    zero.assign(512, 0.0f);
    std::vector<float> bins(23);
    raised.compute(0.0f, 1.0f, zero, bins.data());
    for (float v : bins) EXPECT_EQ(v, 0.0f);  // energies raised to 1 before the log

    // Banks are kept per warp factor: asking for 1.0 again reuses the first one, and 0.95 adds a
    // second.
    EXPECT_EQ(raised.cached_banks(), 1u);
    raised.bank_for(1.0f);
    EXPECT_EQ(raised.cached_banks(), 1u);
    raised.bank_for(0.95f);
    EXPECT_EQ(raised.cached_banks(), 2u);
}

TEST(FbankFrameComputerTest, BadSettingsThrow) {
    FbankOptions odd;
    odd.frame_opts.round_to_power_of_two = false;
    // With rounding off the window length is used as the FFT size, and an odd size is refused.
    odd.frame_opts.frame_length_ms = 25.0625f;  // 401 samples
    EXPECT_THROW(FbankFrameComputer{odd}, std::invalid_argument);
    FbankOptions window;
    window.frame_opts.window_type = "gauss";
    // The window name and the frame shift are checked while the object is built, before any audio
    // is accepted.
    EXPECT_THROW(StreamingFbank{window}, std::invalid_argument);
    FbankOptions shift;
    shift.frame_opts.frame_shift_ms = 0.0f;
    EXPECT_THROW(StreamingFbank{shift}, std::invalid_argument);
}

TEST(FbankFrameComputerTest, TextForm) {
    const std::string text = FbankOptions{}.to_string();
    // Flags are printed as 1 or 0 and nested options as blocks of their own, which explains the
    // blank lines in the expected text. Only parts of it are compared.
    EXPECT_EQ(text.rfind("frame_opts: \nsamp_freq: 16000\n", 0), 0u);
    EXPECT_NE(text.find("snip_edges: 1\n\n\nmel_opts: \nnum_bins: 23\n"), std::string::npos);
    EXPECT_NE(text.find("floor_to_int_bin: 0\n\nuse_energy: 0\nenergy_floor: 0\nraw_energy: 1\nhtk_compat: 0\n"
                        "use_log_fbank: 1\nuse_power: 1\n"),
              std::string::npos);
}

TEST(StreamingFbankTest, DefaultFbankAgreesWithNumpy) {
    FbankOptions o;
    // Dither adds random noise to the samples and would make the comparison with a fixed table
    // unrepeatable.
    o.frame_opts.dither = 0.0f;
    o.use_energy = true;
    StreamingFbank fbank(o);
    std::vector<float> signal = table("signal_1s").floats();
    // Brings samples in the -1 to 1 range up to 16-bit scale, which the reference values assume; a
    // different scale would shift the log energies.
    for (float& s : signal) s *= 32768.0f;
    fbank.accept_waveform(16000.0f, signal.data(), static_cast<int32_t>(signal.size()));
    fbank.input_finished();
    const auto& ref = table("default_fbank_1s");
    ASSERT_EQ(fbank.num_frames_ready(), static_cast<int>(ref.rows()));
    std::vector<float> got;
    // The two get_frame calls form one range, so both must point to the same stored row. A row has
    // 24 values: the energy and 23 mel bins.
    for (int f = 0; f < fbank.num_frames_ready(); ++f) got.insert(got.end(), fbank.get_frame(f), fbank.get_frame(f) + 24);
    expect_close(got, ref.values, 2e-3, 1e-4, "default fbank");
}
