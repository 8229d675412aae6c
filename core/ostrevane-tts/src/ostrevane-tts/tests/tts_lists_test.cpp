/*
 * Checks which files each speech engine asks for and which voices it lists, against a temporary
 * data root that starts empty. A test chooses the engine, voice and language in the shared
 * options, creates just the files it needs, and compares the keys or the found flags with what it
 * expects. Model files are left empty, since the lists test for their presence and not their
 * content; the Quavel voice catalogue needs real content, because its voices are read from it.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/tts-lists.h"
#include "core/ostrevane-tts/src/zipvoice-tts/reference-voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/piper-tts/piper-catalog.h"
#include "core/ostrevane-tts/src/piper-tts/piper-voices.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using Keys = std::vector<std::string>;

// The order counts, as the tests compare whole lists and one test cuts off the last two entries to
// leave just the three models.
const Keys kZipVoice{"zipvoice/text_encoder.ort", "zipvoice/fm_decoder.ort", "zipvoice/vocoder.ort",
                     "zipvoice/tokens.txt", "zipvoice/model.json"};
const Keys kQuavel{"quavel/embed_prompt.ort", "quavel/embed_latent.ort", "quavel/backbone.ort",
                   "quavel/flow_head.ort",    "quavel/mimi_transformer.ort", "quavel/mimi_seanet.ort",
                   "quavel/model.json",       "quavel/tokenizer.bin", "quavel/voices.json"};

// A synthesis data root in a temporary folder, filled file by file.
class TtsLists : public ::testing::Test {
protected:
    // Without a root the lists would use the current folder, and the results would depend on where
    // the test is run.
    TtsLists() { options.g2p.g2p_root = root.path(); }

    void touch(const std::string& key) {
        std::filesystem::create_directories((root / key).parent_path());
        write_file(root / key, "");
    }
    void touch_all(const Keys& keys) {
        for (const std::string& key : keys) touch(key);
    }
    // An empty prefix matches each id, so the default returns the whole list in its order.
    std::vector<std::string> ids(const std::vector<TtsVoice>& voices, const std::string& prefix = "") {
        std::vector<std::string> out;
        for (const TtsVoice& voice : voices)
            if (voice.id.rfind(prefix, 0) == 0) out.push_back(voice.id);
        return out;
    }
    // The result points into voices and is valid only as long as that vector lives unchanged;
    // nullptr means that the id is not listed.
    const TtsVoice* find(const std::vector<TtsVoice>& voices, const std::string& id) {
        auto it = std::find_if(voices.begin(), voices.end(), [&](const TtsVoice& v) { return v.id == id; });
        return it == voices.end() ? nullptr : &*it;
    }

    TempDir root{"tts-lists"};
    OstrevaneTTSOptions options;
};

TEST_F(TtsLists, DependenciesFollowTheEngine) {
    // The prefix of the voice overrules the engine set beside it, and the remaining "x" names the
    // voice file.
    options.voice = "quavel_x";
    options.vocoder_engine = "kokoro";
    Keys quavel = kQuavel;
    quavel.push_back("quavel/voices/x.safetensors");
    EXPECT_EQ(tts_dependency_files("en", options), quavel);
    options.voice = "zipvoice";
    EXPECT_EQ(tts_dependency_files("en", options), kZipVoice);
    options.voice = "";
    options.vocoder_engine = "kokoro-tts";
    EXPECT_TRUE(tts_dependency_files("en", options).empty());
    EXPECT_TRUE(list_tts_voices("en", options).empty());
    EXPECT_EQ(quavel_dependency_files(" \t"), kQuavel);
}

TEST_F(TtsLists, PiperDependenciesAreTheGivenModelOrTheVoicesFiles) {
    options.vocoder_engine = "piper";
    // The path leads to no file, yet the entry alone decides the result: dependencies name what is
    // needed, not what is present.
    options.files.set_path("piper/onnx", root / "nowhere.ort");
    EXPECT_EQ(tts_dependency_files("en", options), (Keys{"piper/onnx", "piper/onnx.json"}));
    options.files.entries.erase("piper/onnx");

    options.vocoder_engine = "auto";
    const std::string stem = piper_voice_stem(piper_catalog_default_voice("de"));
    const std::string folder = "de/piper-voices/" + stem;
    EXPECT_EQ(tts_dependency_files("de", options),
              (Keys{folder + ".upstream.model.ort", folder + ".upstream.weights.ort", folder + ".generator.model.ort",
                    folder + ".generator.weights.ort", folder + ".onnx.json"}));
    options.vocoder_engine = "piper";
    EXPECT_TRUE(tts_dependency_files("ja", options).empty());
}

TEST_F(TtsLists, KokoroDependenciesNeedAKokoroLanguage) {
    options.vocoder_engine = "kokoro";
    EXPECT_EQ(error_of([&] { tts_dependency_files("de", options); }), "OstrevaneTTS: unsupported --lang key \"de\"");
    // A known Kokoro voice settles the language by itself, so "de" no longer raises the error. No
    // voice file exists at this point; the key is returned all the same.
    options.voice = "am_adam";
    EXPECT_EQ(tts_dependency_files("de", options),
              (Keys{"kokoro/prosody.model.ort", "kokoro/prosody.weights.ort", "kokoro/decoder.model.ort",
                    "kokoro/decoder.weights.ort", "kokoro/config.json", "kokoro/voices/am_adam.kokorovoice"}));
    // A British voice with an American language takes the British row.
    options.voice = "bf_emma";
    EXPECT_EQ(tts_dependency_files("en_us", options).back(), "kokoro/voices/bf_emma.kokorovoice");
    const std::vector<std::string> british = ids(list_tts_voices("en_us", options));
    // Without this check an empty list would let the loop below pass with nothing tested.
    ASSERT_FALSE(british.empty());
    for (const std::string& id : british) EXPECT_EQ(id.substr(0, 8), "kokoro_b") << id;
}

TEST_F(TtsLists, AutoListsEveryEngineOfTheLanguageSorted) {
    touch_all(kQuavel);
    // Has to come after touch_all, which writes an empty voices.json.
    write_file(root / "quavel/voices.json", R"({"voices": [{"id": "mira", "file": "voices/mira.safetensors"}]})");
    const std::vector<TtsVoice> english = list_tts_voices("en_us", options);
    EXPECT_TRUE(std::is_sorted(english.begin(), english.end(),
                               [](const TtsVoice& a, const TtsVoice& b) { return a.id < b.id; }));
    EXPECT_EQ(ids(english, "piper_").size(), piper_catalog_voices("en_us").size());
    EXPECT_FALSE(ids(english, "kokoro_a").empty());
    EXPECT_EQ(ids(english, "quavel_"), (std::vector<std::string>{"quavel_mira"}));
    // The shared Quavel files are all there, but mira.safetensors is not, and a voice needs both.
    EXPECT_FALSE(find(english, "quavel_mira")->found);
    size_t references = 0;
    zipvoice_reference_voices(&references);
    EXPECT_EQ(ids(english, "zipvoice_").size(), references);
    EXPECT_EQ(ids(english, "kokoro_").size() + ids(english, "piper_").size() + ids(english, "zipvoice_").size() +
                  ids(english, "quavel_").size(),
              english.size());

    const std::vector<TtsVoice> french = list_tts_voices("fr", options);
    EXPECT_EQ(ids(french, "kokoro_").size() + ids(french, "piper_").size(), french.size());
    EXPECT_FALSE(ids(french, "kokoro_").empty());
    EXPECT_EQ(ids(french, "piper_").size(), piper_catalog_voices("fr").size());
}

TEST_F(TtsLists, FoundFlagsTestTheFilesEachEngineNeeds) {
    options.vocoder_engine = "quavel";
    // Leaves out tokenizer.bin and voices.json; the catalogue is written next, so the tokenizer is
    // the one file missing at the first check.
    touch_all(Keys(kQuavel.begin(), kQuavel.end() - 2));
    write_file(root / "quavel/voices.json", R"({"voices": [{"id": "mira", "file": "voices/mira.safetensors"}]})");
    touch("quavel/voices/mira.safetensors");
    EXPECT_FALSE(list_tts_voices("en", options).at(0).found);
    touch("quavel/tokenizer.bin");
    EXPECT_TRUE(quavel_assets_available(options));
    EXPECT_EQ(list_tts_voices("en", options).at(0).id, "quavel_mira");
    EXPECT_TRUE(list_tts_voices("en", options).at(0).found);

    options.vocoder_engine = "piper";
    const std::string voice = piper_catalog_voices("en_us")[3];
    // Two layouts count as found: a single .ort file, and a pair of model and weights. The folder
    // is en_us although the list is asked for "en".
    touch("en_us/piper-voices/" + voice + ".ort");
    touch("en_us/piper-voices/mine.model.ort");
    touch("en_us/piper-voices/mine.weights.ort");
    const std::vector<TtsVoice> piper = list_tts_voices("en", options);
    EXPECT_TRUE(find(piper, "piper_" + voice)->found);
    EXPECT_TRUE(find(piper, "piper_mine")->found);
    EXPECT_FALSE(find(piper, "piper_" + piper_catalog_voices("en_us")[0])->found);
}

TEST_F(TtsLists, ZipVoiceListsItsReferenceVoicesInTableOrder) {
    options.vocoder_engine = "zipvoice";
    size_t count = 0;
    const ZipVoiceReferenceVoice* rows = zipvoice_reference_voices(&count);
    std::vector<std::string> expected;
    for (size_t i = 0; i < count; ++i) expected.push_back(std::string("zipvoice_") + rows[i].id);
    // The list of a single engine is not sorted, so the table's order must come through unchanged.
    EXPECT_EQ(ids(list_tts_voices("en", options)), expected);

    // The three models and tokens.txt make every voice found; model.json is not needed.
    touch_all(Keys(kZipVoice.begin(), kZipVoice.end() - 2));
    EXPECT_FALSE(list_tts_voices("en", options).at(0).found) << "tokens.txt is missing";
    touch("zipvoice/tokens.txt");
    for (const TtsVoice& voice : list_tts_voices("en", options)) EXPECT_TRUE(voice.found) << voice.id;
}

TEST_F(TtsLists, KokoroVoicesComeFromTheTableTheFolderAndTheFiles) {
    options.vocoder_engine = "kokoro";
    touch("kokoro/voices/af_mine.kokorovoice");
    touch("kokoro/voices/af_heart.kokorovoice");
    const std::string bytes = "KVO1";
    options.files.add("kokoro/voices/am_given.kokorovoice", bytes.data(), bytes.size());
    // An entry whose file does not exist still puts the voice in the list, with found false.
    options.files.set_path("kokoro/voices/am_absent.kokorovoice", root / "absent.kokorovoice");
    const std::vector<TtsVoice> american = list_tts_voices("en_us", options);
    EXPECT_TRUE(find(american, "kokoro_af_mine")->found);
    EXPECT_TRUE(find(american, "kokoro_af_heart")->found);
    EXPECT_TRUE(find(american, "kokoro_am_given")->found);
    EXPECT_FALSE(find(american, "kokoro_am_absent")->found);
    EXPECT_FALSE(find(american, "kokoro_am_adam")->found);
    // A voice whose id belongs to American English is left out of the French list even though its
    // file is present.
    EXPECT_EQ(find(list_tts_voices("fr", options), "kokoro_af_mine"), nullptr);
}

TEST_F(TtsLists, AnAssetIsABufferAPathOrTheKeyUnderTheRoot) {
    EXPECT_FALSE(asset_available(options, "zipvoice/tokens.txt"));
    touch("zipvoice/tokens.txt");
    EXPECT_TRUE(asset_available(options, "zipvoice/tokens.txt"));
    // A path given for a key replaces the file under the root, so the existing tokens.txt no
    // longer counts. The relative path is itself taken from the root, as the touch below shows.
    options.files.set_path("zipvoice/tokens.txt", "elsewhere/tokens.txt");
    EXPECT_FALSE(asset_available(options, "zipvoice/tokens.txt"));
    touch("elsewhere/tokens.txt");
    EXPECT_TRUE(asset_available(options, "zipvoice/tokens.txt"));
    const std::string bytes = "x";
    options.files.add("zipvoice/vocoder.ort", bytes.data(), bytes.size());
    EXPECT_TRUE(asset_available(options, "zipvoice/vocoder.ort"));
    // A folder of the right name is not enough; the key must lead to a regular file.
    std::filesystem::create_directories(root / "zipvoice" / "fm_decoder.ort");
    EXPECT_FALSE(asset_available(options, "zipvoice/fm_decoder.ort"));
}

}  // namespace
}  // namespace ostrevane_tts
