/*
 * Runs the MFCC, Whisper and raw-sample extractors over one reference signal and compares the
 * frames they give with tables or with the input itself. A shared helper feeds the whole signal,
 * marks its end and joins the frames into one row-major vector. The cosine transform and the
 * lifter are also checked alone, so a fault there can be told from one in the full chain.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "core/speaker-diarizer/feature-other.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::expect_close;
using diar_test::table;

namespace {

MfccOptions mfcc_options() {
    MfccOptions o;
    // Dither adds random noise, which would make a comparison with a fixed table impossible.
    o.frame_opts.dither = 0.0f;
    o.mel_opts.num_bins = 23;
    o.num_ceps = 13;
    o.use_energy = false;
    o.cepstral_lifter = 22.0f;
    return o;
}

template <class Feature>
std::vector<float> run(Feature& feature, const std::vector<float>& samples) {
    feature.accept_waveform(16000, samples.data(), static_cast<int32_t>(samples.size()));
    // Ending the input must come before the frame count is read, because centred framing holds
    // back the last frames until it knows that no more samples will follow.
    feature.input_finished();
    std::vector<float> out;
    for (int f = 0; f < feature.num_frames_ready(); ++f) {
        out.insert(out.end(), feature.get_frame(f), feature.get_frame(f) + feature.dim());
    }
    return out;
}

std::vector<float> scaled_signal() {
    std::vector<float> s = table("signal_1s").floats();
    // The MFCC reference expects samples in the 16-bit integer range, so the signal is multiplied
    // by 32768.
    for (float& v : s) v *= 32768.0f;
    return s;
}

}  // namespace

TEST(DctAndLifter, AgreeWithScipy) {
    const std::vector<float> dct = dct_matrix(23, 23);
    expect_close(dct, table("dct_23").values, 1e-6, 1e-5, "dct 23");
    for (int a = 0; a < 23; ++a) {
        for (int b = 0; b < 23; ++b) {
            // The rows must be orthonormal: a row times itself gives 1, and two different rows
            // give 0.
            double dot = 0.0;
            for (int j = 0; j < 23; ++j) dot += dct[a * 23 + j] * dct[b * 23 + j];
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-5);
        }
    }
    std::vector<float> lifter(13);
    // The coefficients follow 1 + 11 * sin(pi * i / 22), which is 1 at i = 0 and peaks at 1 + 11 =
    // 12 at i = 11.
    lifter_coeffs(22.0f, lifter);
    EXPECT_EQ(lifter[0], 1.0f);
    EXPECT_FLOAT_EQ(lifter[11], 12.0f);
}

TEST(MfccTest, AgreesWithNumpyAndFollowsTheEnergyAndHtkRules) {
    StreamingMfcc mfcc(mfcc_options());
    const std::vector<float> plain = run(mfcc, scaled_signal());
    expect_close(plain, table("mfcc_1s").values, 5e-3, 1e-3, "mfcc");

    MfccOptions htk = mfcc_options();
    htk.htk_compat = true;
    StreamingMfcc moved(htk);
    const std::vector<float> h = run(moved, scaled_signal());
    ASSERT_EQ(h.size(), plain.size());
    for (size_t f = 0; f < plain.size() / 13; ++f) {
        // In HTK order c1 to c12 move down one place, and c0 goes last, multiplied by the square
        // root of 2.
        for (int k = 0; k < 12; ++k) ASSERT_EQ(h[f * 13 + k], plain[f * 13 + k + 1]);
        ASSERT_FLOAT_EQ(h[f * 13 + 12], static_cast<float>(plain[f * 13] * 1.4142135623730951));
    }

    MfccOptions energy = mfcc_options();
    energy.use_energy = true;
    MfccFrameComputer computer(energy);
    EXPECT_TRUE(computer.need_raw_log_energy());
    std::vector<float> zero(512, 0.0f);
    std::vector<float> out(13);
    // With use_energy on, the log energy passed in replaces c0 unchanged, so -2.5 comes back
    // exactly.
    computer.compute(-2.5f, 1.0f, zero, out.data());
    EXPECT_EQ(out[0], -2.5f);
    // silence: every log mel energy is ln(FLT_EPSILON), so c1 and above vanish
    EXPECT_NEAR(out[1], 0.0f, 1e-4);

    MfccOptions none = mfcc_options();
    none.num_ceps = 0;
    EXPECT_THROW(MfccFrameComputer{none}, std::invalid_argument);
    EXPECT_EQ(mfcc_options().to_string().rfind("MfccOptions(frame_opts=samp_freq: 16000\n", 0), 0u);
    EXPECT_NE(mfcc_options().to_string().find(", num_ceps=13, use_energy=False, energy_floor=0, raw_energy=True, "
                                              "cepstral_lifter=22, htk_compat=False)"),
              std::string::npos);
}

TEST(WhisperFeatureTest, FixedFramingAndAgreementWithNumpy) {
    WhisperFeatureOptions o;
    o.dim = 80;
    o.frame_opts.samp_freq = 8000.0f;  // overridden
    o.frame_opts.snip_edges = true;    // overridden
    StreamingWhisperFeature whisper(o);
    const std::vector<float> got = run(whisper, table("signal_1s").floats());
    // One second at 16000 Hz with a shift of 160 gives 100 centred frames; the 8000 Hz and snipped
    // settings would give another count. The caller's options keep their 8000, as the last check
    // shows.
    EXPECT_EQ(whisper.num_frames_ready(), 100);
    expect_close(got, table("whisper_1s").values, 1e-4, 2e-3, "whisper");
    EXPECT_EQ(o.to_string().rfind("WhisperFeatureOptions(frame_opts=samp_freq: 8000\n", 0), 0u);
}

TEST(RawSamplesTest, ProcessedFrameSamples) {
    for (bool round : {true, false}) {
        RawSamplesOptions o;
        o.frame_opts.dither = 0.0f;
        o.frame_opts.round_to_power_of_two = round;
        o.frame_opts.window_type = "rectangular";
        o.frame_opts.preemph_coeff = 0.0f;
        o.frame_opts.remove_dc_offset = false;
        StreamingRawSamples raw(o);
        // The dimension stays at the window length of 400 even when the frame is padded to 512, so
        // padding never reaches the caller.
        EXPECT_EQ(raw.dim(), 400);
        const std::vector<float> samples = table("signal_1s").floats();
        const std::vector<float> got = run(raw, samples);
        ASSERT_EQ(got.size(), 98u * 400u);
        // With every processing step neutral, frame 1 is an unchanged copy of samples 160 to 559.
        EXPECT_EQ(std::vector<float>(got.begin() + 400, got.begin() + 800),
                  std::vector<float>(samples.begin() + 160, samples.begin() + 560));
    }
    EXPECT_EQ(RawSamplesOptions{}.to_string().rfind("frame_opts: \nsamp_freq: 16000\n", 0), 0u);
}
