// The "voice" option of a synthesizer made through the C interface speaks in
// the voice it names: its audio is the engine's own audio of that voice.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ostrevane-c-api/ostrevane.h"
#include "core/ostrevane-c-api/tests/spoken_line.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"

namespace {

const std::string kRoot = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/quavel_small";
const char* const kLine = "Good morning.";

// The line through a synthesizer made with these options, not normalised.
std::vector<float> spoken_through_the_interface(const std::vector<ApiOption>& options) {
    const int32_t handle = ostrevane_create_tts_synthesizer_from_files("en", nullptr, 0, options.data(),
                                                                       options.size(), OSTREVANE_VERSION);
    EXPECT_GE(handle, 0);
    const ApiOption plain[] = {{"normalize_audio", "0"}};
    ostrevane_api::testing::SpokenLine line = ostrevane_api::testing::speak_and_free(handle, kLine, plain, 1);
    EXPECT_EQ(line.code, 0);
    return std::move(line.samples);
}

// The line in a catalogue voice, by the engine itself.
std::vector<float> spoken_by_the_engine(const std::string& voice) {
    ostrevane_tts::QuavelTTSOptions options;
    options.g2p.g2p_root = kRoot;
    options.voice = voice;
    return ostrevane_tts::QuavelTTS(options).synthesize(kLine);
}

TEST(VoiceOption, SpeaksInTheVoiceItNames) {
    const std::vector<float> tarvo = spoken_by_the_engine("tarvo");
    const std::vector<float> mira = spoken_by_the_engine("mira");
    ASSERT_FALSE(tarvo.empty());
    ASSERT_NE(tarvo, mira);
    const std::string root = kRoot;
    struct Case {
        const char* voice;
        const std::vector<float>* heard;
    };
    const Case cases[] = {{"quavel_tarvo", &tarvo}, {"quavel_mira", &mira}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice);
        EXPECT_EQ(spoken_through_the_interface({{"tts_root", root.c_str()}, {"voice", c.voice}}), *c.heard);
    }
}

}  // namespace
