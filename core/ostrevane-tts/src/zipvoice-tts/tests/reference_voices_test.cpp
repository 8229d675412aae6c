/*
 * Checks the built-in voice table through its three public functions: lookup by id, the form of
 * each row and its clip, and the conversion from 16-bit samples to floats. The rows are the real
 * embedded ones, so a changed voice list or clip file shows up here. Only the scaling test builds
 * a row of its own, over four samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "core/ostrevane-tts/src/zipvoice-tts/reference-voices.h"

namespace ostrevane_tts {
namespace {

TEST(ZipVoiceReferenceVoices, FoundOnlyByTheExactId) {
    const ZipVoiceReferenceVoice* voice = zipvoice_find_reference_voice("american_female");
    ASSERT_NE(voice, nullptr);
    EXPECT_STREQ(voice->id, "american_female");
    EXPECT_STREQ(voice->gender, "female");
    // Pins the last position too: index 14 is the end of a fifteen-row table.
    EXPECT_EQ(zipvoice_find_reference_voice("south_african_male"), zipvoice_reference_voices(nullptr) + 14);
    // Covers a wrong case, leading and trailing blanks, a mere prefix and the empty id.
    for (const char* miss : {"American_female", " american_female", "american", "", "american_female "})
        EXPECT_EQ(zipvoice_find_reference_voice(miss), nullptr) << '"' << miss << '"';
}

TEST(ZipVoiceReferenceVoices, EveryRowHasTheClipForm) {
    size_t count = 0;
    const ZipVoiceReferenceVoice* rows = zipvoice_reference_voices(&count);
    ASSERT_EQ(count, 15u);
    EXPECT_EQ(zipvoice_reference_voices(nullptr), rows);
    std::set<std::string> ids;
    for (size_t i = 0; i < count; ++i) {
        const ZipVoiceReferenceVoice& row = rows[i];
        ids.insert(row.id);
        EXPECT_TRUE(std::string(row.gender) == "female" || std::string(row.gender) == "male") << row.id;
        const std::string speaker = row.speaker;
        // The cast matters because isalpha is undefined for negative char values.
        EXPECT_TRUE(speaker.size() == 4 && std::isalpha(static_cast<unsigned char>(speaker[0])) &&
                    std::all_of(speaker.begin() + 1, speaker.end(), ::isdigit))
            << speaker;
        EXPECT_GT(std::string(row.transcript).size(), 10u);
        EXPECT_EQ(row.sample_rate, 24000u);
        const std::vector<float> samples = reference_voice_samples(row);
        ASSERT_EQ(samples.size(), 96000u) << row.id;
        // The range is half open: -32768 maps to -1, but 32767 does not reach 1.
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return v >= -1.0f && v < 1.0f; }));
        // Speech, not an empty clip.
        EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 0.1f) << row.id;
    }
    // The set drops duplicates, so fifteen entries mean that no id occurs twice.
    EXPECT_EQ(ids.size(), 15u);
    EXPECT_STREQ(rows[11].id, "new_zealand_female");
    EXPECT_STREQ(rows[11].accent, "NewZealand");
}

TEST(ZipVoiceReferenceVoices, SamplesScaleBy32768) {
    const int16_t pcm[] = {-32768, 0, 16384, 32767};
    const ZipVoiceReferenceVoice row{"x", "X", "male", "x000", "x", pcm, 4, 24000};
    // Dividing a 16-bit value by a power of two is exact in float, hence the exact comparisons
    // below.
    const std::vector<float> samples = reference_voice_samples(row);
    EXPECT_EQ(samples[0], -1.0f);
    EXPECT_EQ(samples[1], 0.0f);
    EXPECT_EQ(samples[2], 0.5f);
    EXPECT_EQ(samples[3], 32767.0f / 32768.0f);
}

}  // namespace
}  // namespace ostrevane_tts
