/*
 * Checks the path from raw samples to a spectrum: frame sizes and counts, cutting a frame with
 * mirrored edges, per-frame processing, window tables and Fourier transforms. The frame tests
 * switch off processing steps that would hide the one being looked at. Framing is checked against
 * hand-worked numbers, windows and transforms mainly against reference tables. Dither draws from
 * the process-wide std::rand state, so its test reseeds before each replay.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "core/speaker-diarizer/feature-frames.h"
#include "core/speaker-diarizer/tests/reference_tables.h"

using namespace ostrevane;
using diar_test::expect_close;
using diar_test::table;

namespace {

// With snip_edges off, frames are centred on their shift interval, so the first ones start before
// sample 0 and need mirrored input.
FrameOptions centred() {
    FrameOptions o;
    o.snip_edges = false;
    return o;
}

}  // namespace

TEST(FrameArithmetic, DefaultSizesAndText) {
    FrameOptions o;
    // At 16000 Hz, 25 ms is 400 samples and 10 ms is 160; padding then goes to the next power of
    // two, 512, unless rounding is off.
    EXPECT_EQ(window_size(o), 400);
    EXPECT_EQ(window_shift(o), 160);
    EXPECT_EQ(window_size_padded(o), 512);
    o.round_to_power_of_two = false;
    EXPECT_EQ(window_size_padded(o), 400);
    EXPECT_EQ(FrameOptions{}.to_string(),
              "samp_freq: 16000\nframe_shift_ms: 10\nframe_length_ms: 25\ndither: 3e-05\npreemph_coeff: 0.97\n"
              "remove_dc_offset: 1\nwindow_type: povey\nround_to_power_of_two: 1\nblackman_coeff: 0.42\n"
              "snip_edges: 1\n");
}

TEST(FrameArithmetic, RoundUpToPowerOfTwo) {
    // Exact powers stay as they are, 513 jumps to 1024, and 0 stays 0 instead of becoming 1.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {3, 4}, {400, 512}, {512, 512}, {513, 1024}, {0, 0}};
    for (auto [n, want] : cases) EXPECT_EQ(round_up_to_power_of_two(n), want) << n;
}

TEST(FrameArithmetic, FrameCountsAtTheSnippedEdgeLimits) {
    FrameOptions snip;
    // The snipped count is 1 + (n - 400) / 160 in whole numbers, and 0 below 400. For 80000
    // samples that is 1 + 497 = 498. The flush flag changes nothing here, since a frame must fit
    // completely.
    const std::pair<int64_t, int> snipped[] = {{0, 0}, {399, 0}, {400, 1}, {559, 1}, {560, 2}, {80000, 498}};
    for (auto [n, want] : snipped) {
        EXPECT_EQ(num_frames(n, snip, false), want) << n;
        EXPECT_EQ(num_frames(n, snip, true), want) << n;
    }
    // Centred frame 4 covers 520 to 919 and fits in 1000 samples, while frame 5 would end at 1079.
    // Without flushing that leaves 5 frames; flushing rounds to (1000 + 80) / 160 = 6 and relies
    // on mirroring for the rest.
    EXPECT_EQ(num_frames(1000, centred(), true), 6);
    EXPECT_EQ(num_frames(1000, centred(), false), 5);
    EXPECT_EQ(num_frames(0, centred(), false), 0);
    // The middle of the first shift is sample 80, and half a window is 200, so frame 0 starts at
    // 80 - 200 = -120. Frame 3 starts 480 samples later.
    EXPECT_EQ(first_sample_of_frame(0, centred()), -120);
    EXPECT_EQ(first_sample_of_frame(3, centred()), 360);
    EXPECT_EQ(first_sample_of_frame(3, snip), 480);
}

TEST(FrameArithmetic, BadSettingsThrowAndTheProcessGoesOn) {
    FrameOptions zero_shift;
    zero_shift.frame_shift_ms = 0.01f;  // 0.16 samples
    EXPECT_THROW(check_frame_options(zero_shift), std::invalid_argument);
    FrameOptions zero_length;
    zero_length.frame_length_ms = 0.0f;
    EXPECT_THROW(check_frame_options(zero_length), std::invalid_argument);
    EXPECT_NO_THROW(check_frame_options(FrameOptions{}));

    try {
        WindowFunction w("triangle", 400, 0.42f);
        FAIL() << "an unknown window type was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid window type 'triangle'");
    }
    EXPECT_THROW(WindowFunction("Hamming", 4, 0.42f), std::invalid_argument);  // names are case-sensitive
    EXPECT_TRUE(WindowFunction("triangle", 0, 0.42f).data().empty());        // size 0 never looks at the name

    // Evenness is tested before sign, so -3 is reported as odd, while -4 and 0 pass that check and
    // are reported as not positive.
    const std::pair<int, const char*> sizes[] = {
        {401, "n should be even. Given: 401"}, {-4, "n should be positive. Given: -4"},
        {-3, "n should be even. Given: -3"}, {0, "n should be positive. Given: 0"}};
    for (auto [n, message] : sizes) {
        try {
            RealFft fft(n, false);
            ADD_FAILURE() << "RealFft(" << n << ") was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(ExtractFrame, MirrorsAtBothEdges) {
    std::vector<float> wave(1000);
    // Each sample holds its own index, so a value in the frame tells which input position it was
    // read from.
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<float>(i);
    FrameOptions o = centred();
    o.dither = 0.0f;
    o.remove_dc_offset = false;
    o.preemph_coeff = 0.0f;
    o.window_type = "rectangular";
    WindowFunction window(o);
    std::vector<float> frame;
    extract_frame(0, wave, 0, o, window, frame);
    ASSERT_EQ(frame.size(), 512u);
    for (int s = 0; s < 120; ++s) EXPECT_EQ(frame[s], 119 - s) << s;  // x119 ... x0
    for (int s = 120; s < 400; ++s) EXPECT_EQ(frame[s], s - 120) << s;
    // The window covers 400 samples; the padding up to 512 must be cleared, because the transform
    // reads it too.
    for (int s = 400; s < 512; ++s) EXPECT_EQ(frame[s], 0.0f);
    // frame 6 starts at 840 and reads past 999: ..., x998, x999 | x999, x998, ...
    extract_frame(0, wave, 6, o, window, frame);
    // Position 159 reads sample 840 + 159 = 999, the last one. Position 160 would be sample 1000
    // and mirrors back to 999, so the edge sample appears twice.
    EXPECT_EQ(frame[159], 999.0f);
    EXPECT_EQ(frame[160], 999.0f);
    EXPECT_EQ(frame[161], 998.0f);
    // the same frame cut from a buffer that begins at sample 640
    std::vector<float> tail(wave.begin() + 640, wave.end());
    std::vector<float> again;
    // The first argument is the stream position of the buffer's first sample. Frame 6 starts at
    // 840, which is offset 200 in this buffer, so a caller may drop old samples without changing
    // the frame.
    extract_frame(640, tail, 6, o, window, again);
    EXPECT_EQ(again, frame);

    const std::vector<float> one{0.25f};
    // Frame 2 starts at 200, far beyond the single sample, so one reflection is not enough: the
    // index has to be reflected until it lands inside the input.
    extract_frame(0, one, 2, o, window, frame);
    for (int s = 0; s < 400; ++s) ASSERT_EQ(frame[s], 0.25f);
}

TEST(ProcessFrame, StepsInOrder) {
    FrameOptions o;
    o.dither = 0.0f;
    o.window_type = "rectangular";
    o.remove_dc_offset = false;
    WindowFunction window(o);
    std::vector<float> constant(512, 2.0f);
    float energy = 0.0f;
    process_frame(o, window, constant.data(), &energy);
    // Pre-emphasis subtracts 0.97 of the previous sample. The first sample has no predecessor and
    // must use itself, or it would stay at 2 instead of 0.06.
    for (int i = 0; i < 400; ++i) ASSERT_NEAR(constant[i], 2.0f * (1 - 0.97f), 1e-6) << i;
    EXPECT_NEAR(energy, std::log(400 * 4.0f), 1e-5);  // measured before pre-emphasis

    o.remove_dc_offset = true;
    std::vector<float> flat(512, 3.0f);
    process_frame(o, window, flat.data(), &energy);
    // Removing the mean leaves zero energy, which is raised to the float epsilon before the
    // logarithm so that the result is about -15.94 and not minus infinity.
    EXPECT_NEAR(energy, std::log(1.1920929e-07f), 1e-5);  // DC removed first: silence
}

TEST(ProcessFrame, DitherDrawsTwoValuesPerSamplePlusOne) {
    FrameOptions o;
    o.window_type = "rectangular";
    o.remove_dc_offset = false;
    o.preemph_coeff = 0.0f;
    o.dither = 1.0f;
    WindowFunction window(o);
    std::vector<float> frame(512, 0.0f);
    std::srand(7);
    process_frame(o, window, frame.data());
    // Replaying the seed shows the order of draws: one value is discarded first, and the next
    // rand_gauss result is what a silent first sample becomes at dither 1.
    std::srand(7);
    (void)std::rand();
    const float first = rand_gauss();
    EXPECT_EQ(frame[0], first);
    for (int i = 1; i < 400; ++i) (void)rand_gauss();
    const int next = std::rand();
    std::srand(7);
    // Each rand_gauss takes two draws, so the replay above used 1 + 2 * 400 = 801. Changing that
    // number would shift later random values and break reproducible output.
    for (int i = 0; i < 801; ++i) (void)std::rand();
    EXPECT_EQ(std::rand(), next);

    std::srand(11);
    for (int i = 0; i < 10000; ++i) {
        const float u = rand_uniform();
        // The uniform range excludes 0 and includes 1.
        ASSERT_GT(u, 0.0f);
        ASSERT_LE(u, 1.0f);
        ASSERT_TRUE(std::isfinite(rand_gauss()));
    }
}

TEST(Windows, AgreeWithTheReference) {
    for (int n : {4, 25, 400}) {
        for (const char* type : {"hanning", "sine", "hamming", "hann", "povey", "rectangular", "blackman"}) {
            const std::string name = std::string("window_") + type + "_" + std::to_string(n);
            expect_close(WindowFunction(type, n, 0.42f).data(), table(name).values, 1e-6, 1e-6, name);
        }
    }
    expect_close(WindowFunction("blackman", 25, 0.3f).data(), table("window_blackman0.3_25").values, 1e-6, 1e-6,
                 "blackman 0.3");
    // A window of one sample is the edge case for formulas that divide by n - 1, which would give
    // 0 / 0 and a NaN.
    for (const char* type : {"hanning", "sine", "hamming", "povey", "blackman"}) {
        EXPECT_TRUE(std::isfinite(WindowFunction(type, 1, 0.42f).data()[0])) << type;
    }
    // This window is periodic and divides by n, giving 0, 0.5, 1, 0.5 for four points. A symmetric
    // one would divide by n - 1 and give 0, 0.75, 0.75, 0.
    const auto hann = WindowFunction("hann", 4, 0.42f).data();
    EXPECT_NEAR(hann[0], 0.0f, 1e-7);
    EXPECT_NEAR(hann[1], 0.5f, 1e-7);
    EXPECT_NEAR(hann[2], 1.0f, 1e-7);
    EXPECT_NEAR(hann[3], 0.5f, 1e-7);
}

TEST(RealFftTest, ForwardAndInverseAgreeWithNumpy) {
    for (int n : {2, 64, 400, 512}) {
        const auto& in = table("fft_in_" + std::to_string(n));
        std::vector<float> data = in.floats();
        RealFft forward(n, false);
        forward.compute(data.data());
        // Rounding error grows with the transform size, so the absolute tolerance does too: for
        // 400 points it is 2e-5 * 20 = 4e-4.
        const double scale = std::sqrt(static_cast<double>(n));
        expect_close(data, table("fft_out_" + std::to_string(n)).values, 2e-5 * scale, 1e-5, "rfft " + std::to_string(n));
        // a second call on the kept plan gives the same
        std::vector<float> again = in.floats();
        forward.compute(again.data());
        EXPECT_EQ(again, data);

        RealFft inverse(n, true);
        // The transform works in place, so the inverse takes the forward result straight from the
        // same buffer, in the same packed layout.
        inverse.compute(data.data());
        expect_close(data, table("ifft_out_" + std::to_string(n)).values, 2e-5 * n, 1e-5, "irfft " + std::to_string(n));

        std::vector<double> wide(in.values.begin(), in.values.end());
        forward.compute(wide.data());
        expect_close(wide, table("fft_out_" + std::to_string(n)).values, 2e-5 * scale, 1e-5, "double rfft");
    }
    std::vector<float> ones(400, 1.0f);
    RealFft(400, false).compute(ones.data());
    // A constant signal has only a zero-frequency part, whose value is the plain sum, 400; the
    // forward transform is therefore not scaled.
    EXPECT_NEAR(ones[0], 400.0f, 1e-3);
    for (int i = 1; i < 400; ++i) ASSERT_NEAR(ones[i], 0.0f, 1e-3) << i;
}

TEST(RecursiveFft, AgreesWithNumpyForMixedSizes) {
    // The sizes cover a power of two, an odd number and 400 = 16 * 25, which halves four times
    // before an odd length remains.
    for (int n : {1, 16, 25, 400}) {
        const auto& in = table("dft_in_" + std::to_string(n));
        const double tol = 1e-5 * n;
        expect_close(recursive_fft(in.floats()), table("dft_out_" + std::to_string(n)).values, tol, 1e-5,
                     "recursive_fft " + std::to_string(n));
        expect_close(naive_dft(in.floats()), table("dft_out_" + std::to_string(n)).values, tol, 1e-5,
                     "naive_dft " + std::to_string(n));
    }
    // The result holds a real and an imaginary value per point, so one input gives two floats.
    EXPECT_EQ(recursive_fft({2.5f}), (std::vector<float>{2.5f, 0.0f}));
    EXPECT_TRUE(recursive_fft({}).empty());
}
