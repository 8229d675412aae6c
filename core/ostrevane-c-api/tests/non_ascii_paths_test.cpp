// Folders whose names hold letters outside ASCII, as a Windows user's profile
// folder often does, reached through the C interface: the strings it takes
// are UTF-8, and every file the library opens under them is the one they
// spell. The messages naming such a folder carry it as it was given.

#include "core/ostrevane-c-api/ostrevane.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/ostrevane-c-api/tests/spoken_line.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrevane::testing::TempDir;

// A path's UTF-8 text with "/" between its parts, which both systems take.
std::string utf8_text(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// A path from UTF-8 text on both systems.
fs::path utf8_path(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

const fs::path kFixtures = fs::path(OSTREVANE_FIXTURE_DIR) / "onnx";

// "é" fits the Western code page, "ř" only the Central European one, "Ж"
// neither of them.
const char* const kFolderNames[] = {"René", "Jiří Ж"};

class NonAsciiFolders : public ::testing::TestWithParam<const char*> {
protected:
    // <temp>/<name>, made and returned as the text a caller passes.
    std::string make_root() {
        root_ = temp_.path() / utf8_path(GetParam());
        fs::create_directories(root_);
        return utf8_text(root_);
    }
    void copy_in(const fs::path& from, const char* as) { fs::copy(from, root_ / as, fs::copy_options::recursive); }

    TempDir temp_{"ostrevane-paths"};
    fs::path root_;
};

TEST_P(NonAsciiFolders, QuavelModelSpeaksFromTheFolder) {
    const std::string root = make_root();
    copy_in(kFixtures / "quavel_small" / "quavel", "quavel");
    const ApiOption options[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}};
    const int32_t handle = ostrevane_create_tts_synthesizer_from_files("en", nullptr, 0, options, 2, OSTREVANE_VERSION);
    ASSERT_GE(handle, 0);
    const ostrevane_api::testing::SpokenLine line = ostrevane_api::testing::speak_and_free(handle, "Good morning.");
    EXPECT_EQ(line.code, 0);
    EXPECT_GT(line.samples.size(), 0u);
    EXPECT_EQ(line.rate, 24000);
}

TEST_P(NonAsciiFolders, EnglishLexiconLoadsFromTheFolder) {
    const std::string root = make_root();
    copy_in(kFixtures / "g2p" / "en_us", "en_us");
    const ApiOption options[] = {{"g2p_root", root.c_str()}};
    const int32_t handle =
        ostrevane_create_grapheme_to_phonemizer_from_files("en_us", nullptr, 0, options, 1, OSTREVANE_VERSION);
    ASSERT_GE(handle, 0);
    char* phonemes = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(ostrevane_text_to_phonemes(handle, "tomato", nullptr, 0, &phonemes, &count), 0);
    EXPECT_EQ(std::string(phonemes, count), "t\xc9\x99m\xcb\x88" "e\xc9\xaat\xcb\x8co\xca\x8a");
    ostrevane_free_buffer(phonemes);
    ostrevane_free_grapheme_to_phonemizer(handle);
}

// A file named under the folder through an option (a voice file here) is
// found too, not only the folder's own layout.
TEST_P(NonAsciiFolders, VoiceFileNamedByOptionIsRead) {
    const std::string root = make_root();
    copy_in(kFixtures / "quavel_small" / "quavel", "quavel");
    const fs::path voice = root_ / utf8_path(std::string(GetParam()) + ".safetensors");
    fs::copy_file(root_ / "quavel" / "voices" / "tarvo.safetensors", voice);
    const std::string voice_text = utf8_text(voice);
    const ApiOption options[] = {
        {"tts_root", root.c_str()}, {"voice", "quavel"}, {"quavel_voice_file", voice_text.c_str()}};
    const int32_t handle = ostrevane_create_tts_synthesizer_from_files("en", nullptr, 0, options, 3, OSTREVANE_VERSION);
    ASSERT_GE(handle, 0);
    ostrevane_free_tts_synthesizer(handle);
}

TEST_P(NonAsciiFolders, MissingFilesAreNamedInTheTextGiven) {
    const std::string root = make_root();
    copy_in(kFixtures / "quavel_small" / "quavel", "quavel");
    fs::remove(root_ / "quavel" / "model.json");
    const ApiOption tts_options[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ostrevane_create_tts_synthesizer_from_files("en", nullptr, 0, tts_options, 2, OSTREVANE_VERSION), -1);
    const std::string tts_log = ::testing::internal::GetCapturedStderr();
    // The library joins its own parts with the system's separator.
    EXPECT_NE(tts_log.find("QuavelTTS: missing model.json " + root), std::string::npos) << tts_log;
    EXPECT_NE(tts_log.find("model.json\n"), std::string::npos) << tts_log;

    const ApiOption g2p_options[] = {{"g2p_root", root.c_str()}};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(
        ostrevane_create_grapheme_to_phonemizer_from_files("en_us", nullptr, 0, g2p_options, 1, OSTREVANE_VERSION), -1);
    const std::string g2p_log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(g2p_log.find("lexicon not found at " + root + "/en_us/"), std::string::npos) << g2p_log;
}

INSTANTIATE_TEST_SUITE_P(Letters, NonAsciiFolders, ::testing::ValuesIn(kFolderNames));

}  // namespace
