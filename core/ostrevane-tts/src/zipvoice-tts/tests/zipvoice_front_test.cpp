/*
 * Checks that the general synthesizer hands its work to the ZipVoice engine and carries its
 * settings across. One engine is reached by the voice's prefix, another by the engine name with a
 * clone clip from the files map. The same small model serves all the tests, so audio can be
 * compared sample for sample. Settings given with a single call must be gone by the next one, even
 * when that call throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/ostrevane-tts/src/zipvoice-tts/zipvoice-tts.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;
using ostrevane::testing::read_file;

const std::filesystem::path kFixtures = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx";
const std::filesystem::path kModel = kFixtures / "zipvoice_small" / "zipvoice";

// The synthesizer's options for the small ZipVoice folder, chosen by the
// voice's engine prefix.
OstrevaneTTSOptions front_options(const std::string& voice = "zipvoice_american_female") {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = kFixtures / "g2p";
    for (const char* name : {"tokens.txt", "model.json", "text_encoder.ort", "fm_decoder.ort", "vocoder.ort"})
        options.files.set_path(std::string("zipvoice/") + name, kModel / name);
    options.voice = voice;
    options.normalize_audio = false;
    return options;
}

TEST(ZipVoiceFront, TheSynthesizerSpeaksThroughTheEngine) {
    OstrevaneTTS tts("en_us", front_options());
    ZipVoiceTTSOptions direct_options;
    direct_options.g2p.g2p_root = kFixtures / "g2p";
    direct_options.files = front_options().files;
    // The engine itself takes the id without the "zipvoice_" prefix that the synthesizer's options
    // carry.
    direct_options.voice = "american_female";
    ZipVoiceTTS direct(direct_options);

    EXPECT_EQ(tts.synthesize("Good day."), direct.synthesize("Good day."));
    EXPECT_EQ(tts.synthesize_from_ipa("ɡʊd deɪ"), direct.synthesize_from_ipa("ɡʊd deɪ"));
}

TEST(ZipVoiceFront, PerCallOverridesAreRestored) {
    OstrevaneTTS tts("en_us", front_options());
    const std::vector<float> plain = tts.synthesize("Good day.");
    // The keys mix a hyphen and capitals on purpose of coverage: both spellings must reach their
    // settings.
    const std::vector<float> louder = tts.synthesize("Good day.", {{"output-volume", "0.5"}, {"SPEED", "1.5"}});
    EXPECT_NE(louder, plain);
    EXPECT_EQ(tts.synthesize("Good day."), plain);

    EXPECT_EQ(error_of([&] { tts.synthesize("Good day.", {{"speed", "0"}}); }),
              "ZipVoiceTTS: speed must be a positive finite number");
    // The refused call threw halfway; equal audio shows that the earlier speed is in force again.
    EXPECT_EQ(tts.synthesize("Good day."), plain);
    EXPECT_EQ(error_of([&] { tts.synthesize_from_ipa("ɡʊd", {{"normalize_audio", "maybe"}}); }),
              "Invalid boolean string: 'maybe'");
}

TEST(ZipVoiceFront, ACloneClipComesThroughTheFilesMap) {
    const std::string bytes = read_file(kFixtures / "zipvoice_small" / "clips" / "clone_16000.f32");
    OstrevaneTTSOptions options = front_options("");
    // With no voice there is no prefix to choose by. The name still selects the engine despite its
    // capitals and trailing blank.
    options.vocoder_engine = "ZipVoice ";
    // The entry holds the raw bytes of 32-bit floats; rate and transcript travel in their own
    // options.
    options.files.add("zipvoice/clone_audio", bytes.data(), bytes.size());
    options.zipvoice_clone_sample_rate = 16000;
    options.zipvoice_clone_transcript = "The miller counts the sacks of grain by the door.";
    OstrevaneTTS tts("en_gb", options);
    EXPECT_FALSE(tts.synthesize("Good day.").empty());

    // Rate and transcript stay set, so this shows that they do not count as a voice without the
    // clip.
    options.files.entries.erase("zipvoice/clone_audio");
    EXPECT_EQ(error_of([&] { OstrevaneTTS refused("en_us", options); }),
              "ZipVoiceTTS: no reference voice supplied (set a built-in voice id or clone PCM)");
}

}  // namespace
}  // namespace ostrevane_tts
