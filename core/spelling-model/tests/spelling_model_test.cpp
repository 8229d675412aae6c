// The spelling classifier on the stand-in graphs: class k wins for a clip with
// about 1000 k non-zero samples.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/ostrevane-utils/debug-utils.h"
#include "core/spelling-model/spelling-model.h"
#include "tests/support/recognition_fixtures.h"

namespace fx = recognition_fixtures;

namespace {

// Takes the bare graph name and adds the ".ort" extension itself.
std::string model_path(const std::string& name) { return fx::file("spelling", name + ".ort"); }

std::vector<float> voiced(size_t nonzero, size_t total) {
    std::vector<float> audio(total, 0.0f);
    for (size_t i = 0; i < nonzero && i < total; ++i) audio[i] = 0.25f;
    return audio;
}

// Softmax of -(i - k)^2 over n classes at class k.
float expected_score(int k, int n) {
    // Class k itself contributes exp(0) = 1, which is why the numerator of the result is 1. For k
    // = 7 and n = 36 the neighbours add about 0.77, giving a score near 0.564.
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += std::exp(-static_cast<double>((i - k) * (i - k)));
    return static_cast<float>(1.0 / sum);
}

}  // namespace

// Without metadata the model falls back to 16000 Hz, one-second clips and 36 labels, the letters
// first. Class numbers therefore map straight to letters: 7000 voiced samples give class 7, "h",
// counting from a = 0.
TEST(SpellingModel, ClassifiesWithTheDefaultMetadata) {
    SpellingModel model(false, {}, "");
    ASSERT_EQ(model.load(model_path("spelling_cnn").c_str()), 0);
    EXPECT_EQ(model.sample_rate(), 16000);
    EXPECT_EQ(model.clip_samples(), 16000u);
    EXPECT_EQ(model.input_name(), "waveform");
    EXPECT_EQ(model.output_name(), "logits");
    EXPECT_EQ(model.classes().size(), 36u);

    SpellingPrediction p;
    const std::vector<float> h = voiced(7000, 16000);
    ASSERT_EQ(model.predict(h.data(), h.size(), 16000, &p), 0);
    EXPECT_EQ(p.label, "h");
    EXPECT_EQ(p.text, "h");
    EXPECT_NEAR(p.score, expected_score(7, 36), 1e-5f);
    // Half a second is padded with zeros: 8000 voiced samples.
    const std::vector<float> half = voiced(8000, 8000);
    ASSERT_EQ(model.predict(half.data(), half.size(), 16000, &p), 0);
    EXPECT_EQ(p.label, "i");
    // Three seconds are cut to their first second.
    const std::vector<float> three = voiced(48000, 48000);
    // Uncut, 48000 voiced samples would point at class 48. The cut leaves 16000, so class 16, "q",
    // wins.
    ASSERT_EQ(model.predict(three.data(), three.size(), 16000, &p), 0);
    EXPECT_EQ(p.label, "q");
}

// The digits follow the 26 letters, so "zero" is class 26 and 33000 voiced samples reach class 33,
// "seven". For digits the label is the word while the text is the figure, so the two fields must
// be checked separately.
TEST(SpellingModel, DigitLabelsAndExtraScores) {
    // 40 scores, 36 labels, clips of 2.5 s.
    SpellingModel model(false, {}, "");
    ASSERT_EQ(model.load(model_path("spelling_cnn_40").c_str()), 0);
    EXPECT_EQ(model.clip_samples(), 40000u);
    SpellingPrediction p;
    const std::vector<float> seven = voiced(33000, 48000);
    ASSERT_EQ(model.predict(seven.data(), seven.size(), 16000, &p), 0);
    EXPECT_EQ(p.label, "seven");
    EXPECT_EQ(p.text, "7");
    // Class 39 would win, but only the first 36 scores take part.
    const std::vector<float> past = voiced(39000, 40000);
    // The scores fall with the distance from 39, so the highest of classes 0 to 35 is the last
    // one, "nine".
    ASSERT_EQ(model.predict(past.data(), past.size(), 16000, &p), 0);
    EXPECT_EQ(p.label, "nine");
    EXPECT_EQ(p.text, "9");
}

// Names, clip length and labels all come from the file here. The clip is 8000 samples, so the
// 16000 passed to predict are cut to half, which still holds all the voiced ones.
TEST(SpellingModel, ReadsTheModelsMetadata) {
    SpellingModel model(false, {}, "");
    ASSERT_EQ(model.load(model_path("spelling_cnn_meta").c_str()), 0);
    EXPECT_EQ(model.input_name(), "audio");
    EXPECT_EQ(model.output_name(), "scores");
    EXPECT_EQ(model.clip_samples(), 8000u);
    EXPECT_EQ(model.classes(), (std::vector<std::string>{"x", "y", "z"}));
    SpellingPrediction p;
    // Only the first three of 36 scores take part.
    const std::vector<float> two = voiced(2000, 16000);
    ASSERT_EQ(model.predict(two.data(), two.size(), 16000, &p), 0);
    EXPECT_EQ(p.label, "z");
    // The softmax runs over the three labelled scores alone: 0, -1 and -4 give about 0.721.
    // Normalising over all 36 before the cut would give about 0.564 and fail here.
    EXPECT_NEAR(p.score, 1.0f / (1.0f + std::exp(-1.0f) + std::exp(-4.0f)), 1e-5f);
    const std::vector<float> one = voiced(1000, 16000);
    ASSERT_EQ(model.predict(one.data(), one.size(), 16000, &p), 0);
    EXPECT_EQ(p.label, "y");
}

// A value that cannot be used falls back on its own, without failing the load. In the last case
// the leading number of "22050 Hz" still counts, and 0.00001 s at that rate is 0.22 samples, which
// comes out as one sample and not zero.
TEST(SpellingModel, UnusableMetadataKeepsTheDefaults) {
    const struct {
        const char* model;
        int32_t rate;
        // Expected clip length in samples, not seconds.
        size_t clip;
        size_t classes;
    } cases[] = {
        {"spelling_cnn_bad_meta", 16000, 16000, 36},   // "fast", -1 s, a bare word
        {"spelling_cnn_long_clip", 16000, 16000, 36},  // 120 s
        {"spelling_cnn_nan_clip", 16000, 16000, 36},   // "nan", "[]"
        {"spelling_cnn_odd_meta", 22050, 1, 36},       // "22050 Hz", 0.00001 s, an unclosed item
    };
    for (const auto& c : cases) {
        SpellingModel model(false, {}, "");
        ASSERT_EQ(model.load(model_path(c.model).c_str()), 0) << c.model;
        EXPECT_EQ(model.sample_rate(), c.rate) << c.model;
        EXPECT_EQ(model.clip_samples(), c.clip) << c.model;
        EXPECT_EQ(model.classes().size(), c.classes) << c.model;
    }
}

TEST(SpellingModel, FailuresLeaveThePredictionUntouched) {
    SpellingModel unloaded(false, {}, "");
    SpellingPrediction p;
    // A marker that any write to the prediction would replace. It is checked again after the
    // failures below.
    p.label = "untouched";
    const std::vector<float> audio = voiced(5000, 16000);
    EXPECT_EQ(unloaded.predict(audio.data(), audio.size(), 16000, &p), -1);
    // GoogleTest allows one stderr capture at a time, so every CaptureStderr must be ended by
    // GetCapturedStderr before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(unloaded.load(model_path("missing").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: -1"), std::string::npos);

    SpellingModel model(false, {}, "");
    ASSERT_EQ(model.load(model_path("spelling_cnn").c_str()), 0);
    testing::internal::CaptureStderr();
    // Audio at another rate is refused, not resampled.
    EXPECT_EQ(model.predict(audio.data(), audio.size(), 8000, &p), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "SpellingModel::predict sample_rate mismatch: got 8000, expected 16000"),
              std::string::npos);
    // Each of these calls has exactly one bad argument, so each check is tested by itself: null
    // audio, zero length, null output.
    EXPECT_EQ(model.predict(nullptr, 10, 16000, &p), -1);
    EXPECT_EQ(model.predict(audio.data(), 0, 16000, &p), -1);
    EXPECT_EQ(model.predict(audio.data(), audio.size(), 16000, nullptr), -1);
    EXPECT_EQ(p.label, "untouched");
    testing::internal::CaptureStderr();
    // A model that is already loaded refuses a second load. The capture only keeps the message out
    // of the test log.
    EXPECT_EQ(model.load(model_path("spelling_cnn").c_str()), -1);
    testing::internal::GetCapturedStderr();

    SpellingModel ints(false, {}, "");
    // The load succeeds although the graph does not output floats. The type is only found out when
    // predict reads the scores.
    ASSERT_EQ(ints.load(model_path("spelling_cnn_int").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ints.predict(audio.data(), audio.size(), 16000, &p), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Tensor data type is not float"), std::string::npos);
    EXPECT_EQ(p.label, "untouched");
}

TEST(SpellingModel, LoadsFromMemory) {
    // Declared before the model, so the buffer is destroyed after it.
    const std::vector<uint8_t> bytes = load_file_into_memory(model_path("spelling_cnn_meta"));
    SpellingModel model(false, {}, "");
    ASSERT_EQ(model.load_from_memory(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(model.classes().size(), 3u);
    // Parentheses matter: this is 100 bytes of value 7, while braces would make a vector of two
    // bytes.
    const std::vector<uint8_t> garbage(100, 7);
    SpellingModel broken(false, {}, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(broken.load_from_memory(garbage.data(), garbage.size()), -1);
    testing::internal::GetCapturedStderr();
}

// The parser is lenient about commas, both doubled and missing, and keeps empty strings as items.
// A backslash just keeps the next character, so in these raw strings "c\nd" becomes "cnd" with no
// line break.
TEST(SpellingMetadataText, ParsesStringArrays) {
    EXPECT_EQ(parse_string_array(R"( [ "x" ,, "y", "z" ] )"), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(parse_string_array(R"(["a\"b" "c\nd" ""])"), (std::vector<std::string>{"a\"b", "cnd", ""}));
    // One bad item discards the whole array, including the good "a" before it. An empty result
    // thus stands for "[]" and for malformed text alike.
    EXPECT_TRUE(parse_string_array(R"(["a", b])").empty());
    EXPECT_TRUE(parse_string_array(R"(["a", "b)").empty());
    EXPECT_TRUE(parse_string_array("[]").empty());
    EXPECT_TRUE(parse_string_array(R"("a")").empty());
    EXPECT_TRUE(parse_string_array("").empty());
}
