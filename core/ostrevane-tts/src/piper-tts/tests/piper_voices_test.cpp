/*
 * Checks how voice names, language keys and the files in a voices folder become a Piper voice to
 * load, list or download. The name tests call the lookup functions directly; the folder tests lay
 * out empty files in a temporary directory and then ask for a path, a listing or an availability
 * flag. Error and log texts are compared word for word, so rewording a message breaks tests here.
 * Expected default voices and catalogue sizes come from the catalogue functions, so the catalogue
 * can grow without edits to those checks.
 */
#include "core/ostrevane-tts/src/piper-tts/piper-voices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/piper-tts/piper-catalog-data.h"
#include "core/ostrevane-tts/src/piper-tts/piper-catalog.h"
#include "core/ostrevane-tts/src/piper-tts/piper-tts.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;
using Voices = std::vector<std::pair<std::string, bool>>;

// A voices folder made of empty files: availability is only file presence.
class PiperVoiceFolder : public ::testing::Test {
protected:
    void touch(const std::string& name) { write_file(dir / name, ""); }
    // Writes a voice whose first stage is one file and whose second is split into graph and
    // weights, so both ways of storing a stage are covered by one voice.
    void two_stage(const std::string& stem) {
        touch(stem + ".upstream.ort");
        touch(stem + ".generator.model.ort");
        touch(stem + ".generator.weights.ort");
    }
    // Returns either the chosen path or the error text in one string, so a single comparison
    // covers both outcomes. The log is overwritten on each call, which lets a test reuse one
    // variable without clearing it.
    std::string pick(std::string_view voice, std::string_view fallback, std::string* log = nullptr) {
        ::testing::internal::CaptureStderr();
        std::string result;
        // The exception has to be caught here: if it escaped, the stderr capture would stay open
        // and the next capture would abort the test program.
        const std::string error = error_of([&] { result = PiperTTS::pick_onnx_path(dir.path(), voice, fallback, true).string(); });
        const std::string printed = ::testing::internal::GetCapturedStderr();
        if (log != nullptr) *log = printed;
        return error == "no error" ? result : error;
    }

    TempDir dir{"piper-voices"};
};

TEST(PiperVoiceNames, StemDropsOneModelAndOneStageSuffix) {
    // At most one model suffix and then one stage suffix come off, after outer whitespace is
    // trimmed. "x.upstream.generator.ort" loses ".ort" and ".generator" but keeps ".upstream". A
    // name that is nothing but a suffix stays whole, so a stem never becomes empty that way.
    const std::pair<const char*, const char*> cases[] = {
        {"x.onnx", "x"},
        {"x.upstream.weights.ort", "x"},
        {"x.generator.ort", "x"},
        {"x.model.ort", "x"},
        {"x.onnx.json", "x.onnx.json"},
        {".onnx", ".onnx"},
        {" \tde_DE-x-medium.upstream.ort \n", "de_DE-x-medium"},
        {"x.upstream.generator.ort", "x.upstream"},
    };
    for (const auto& [name, stem] : cases) EXPECT_EQ(piper_voice_stem(name), stem) << name;
}

TEST(PiperVoiceNames, LanguageKeysFindTheirRows) {
    // Case, outer whitespace and the choice of hyphen, underscore or space between the parts do
    // not matter, and a bare "en" means US English.
    for (const char* key : {"EN-us", " en_US\t", "en", "En Us"}) {
        const PiperLanguageInfo* row = find_piper_language(key);
        ASSERT_NE(row, nullptr) << key;
        EXPECT_EQ(row->voice_language, "en_us");
        EXPECT_EQ(row->default_voice_file, piper_catalog_default_voice("en_us"));
    }
    for (const char* key : {"de-DE", "DE_de", "de"}) {
        ASSERT_NE(find_piper_language(key), nullptr) << key;
        EXPECT_EQ(find_piper_language(key)->dialect, "de-DE");
    }
    // Some rows also answer to an alias or to a language name written out.
    EXPECT_EQ(find_piper_language("zt")->voice_language, "zh_hans");
    EXPECT_EQ(find_piper_language("korean")->voice_language, "ko");
    EXPECT_EQ(find_piper_language("xx"), nullptr);
    // Extra parts are not cut off to reach a match: "pt_pt_pt" does not fall back to Portuguese.
    EXPECT_EQ(find_piper_language("pt_pt_pt"), nullptr);

    // The result is neither argument taken as it stands. "de-DE" with "de" gives the more exact
    // "de_de", but "es-419" with "es_mx" keeps "es_mx" and does not become "es_419".
    EXPECT_EQ(piper_voice_lang_key("pt-BR", "pt_br"), "pt_br");
    EXPECT_EQ(piper_voice_lang_key("de-DE", "de"), "de_de");
    EXPECT_EQ(piper_voice_lang_key("es-419", "es_mx"), "es_mx");
}

TEST(PiperVoiceNames, DefaultVoiceByLanguage) {
    const OstrevaneG2POptions g2p;
    // Spanish without a region takes the Mexican voice, not the one from Spain.
    const std::pair<const char*, const char*> spanish[] = {
        {"es-ES", "es_es"}, {"es_AR", "es_ar"}, {"es-MX", "es_mx"}, {"es", "es_mx"}};
    for (const auto& [language, voice_language] : spanish) {
        const PiperLanguageInfo info = piper_default_voice(language, g2p);
        EXPECT_EQ(info.voice_language, voice_language) << language;
        EXPECT_EQ(info.default_voice_file, piper_catalog_default_voice(voice_language)) << language;
    }
    EXPECT_EQ(piper_default_voice("es_AR", g2p).default_voice_file.find("-high.onnx") != std::string::npos, true);
    // The Latin American key is checked only when the G2P rules accept it as a dialect under the
    // current options.
    if (is_spanish_dialect("es-419", g2p.spanish_narrow_obstruents)) {
        EXPECT_EQ(piper_default_voice("es-419", g2p).voice_language, "es_mx");
    }
    // Japanese is a known language without a voice here, so it gets its own message instead of the
    // one for unsupported keys.
    for (const char* japanese : {"ja", "JA", "ja-JP", "jp"}) {
        EXPECT_EQ(error_of([&] { piper_default_voice(japanese, g2p); }),
                  "PiperTTS: Japanese is not available as a Piper ONNX bundle here; use OstrevaneTTS (Kokoro).");
    }
    // The message quotes the key as the caller gave it, with its spaces and capitals.
    EXPECT_EQ(error_of([&] { piper_default_voice(" Klingon ", g2p); }),
              "PiperTTS: unsupported --lang key \" Klingon \"");
}

TEST_F(PiperVoiceFolder, LayoutsMakeAVoiceAvailable) {
    // Files are added one at a time, so each check shows which file completes the voice. Here both
    // stages must be present, and a split stage counts only with its graph and its weights.
    touch("v.upstream.ort");
    EXPECT_FALSE(piper_voice_available(dir.path(), "v"));
    touch("v.generator.model.ort");
    EXPECT_FALSE(piper_voice_available(dir.path(), "v"));
    touch("v.generator.weights.ort");
    EXPECT_TRUE(has_two_stage_voice(dir.path(), "v"));
    EXPECT_TRUE(piper_voice_available(dir.path(), "v"));

    // A graph without weights is no model. Once the weights arrive, the split pair wins over the
    // whole "s.ort" that was found before.
    touch("s.model.ort");
    EXPECT_EQ(find_single_stage_model(dir.path(), "s"), "");
    touch("s.ort");
    EXPECT_EQ(find_single_stage_model(dir.path(), "s"), dir / "s.ort");
    touch("s.weights.ort");
    EXPECT_EQ(find_single_stage_model(dir.path(), "s"), dir / "s.model.ort");
    // A directory with a fitting name does not count as a model file.
    std::filesystem::create_directory(dir / "d.ort");
    EXPECT_FALSE(piper_voice_available(dir.path(), "d"));

    touch("notes.txt");
    // The three files of "v" give one stem, and the list is sorted although "v" was written first.
    EXPECT_EQ(list_piper_voice_stems(dir.path()), (std::vector<std::string>{"s", "v"}));
    EXPECT_TRUE(list_piper_voice_stems(dir / "nowhere").empty());
}

TEST_F(PiperVoiceFolder, OnnxFilesAloneAreNoVoice) {
    touch("v.onnx");
    touch("v.onnx.json");
    EXPECT_TRUE(list_piper_voice_stems(dir.path()).empty());
    const std::string convert = ": Ostrevane loads ORT-format models only. Convert it with scripts/convert-models-to-ort.py.";
    EXPECT_EQ(pick("", "v.onnx"), "PiperTTS: no voice model files in " + dir.path().string() + ". It holds v.onnx" + convert);
    // With several .onnx files the message names one and counts the rest, so two files read as
    // "v.onnx and 1 more".
    touch("w.onnx");
    EXPECT_EQ(pick("", "v.onnx"),
              "PiperTTS: no voice model files in " + dir.path().string() + ". It holds v.onnx and 1 more .onnx" + convert);
    // An .ort file beside them, even one no voice can use, is not a folder of .onnx alone.
    touch("stray.upstream.ort");
    EXPECT_EQ(pick("", "v.onnx"), "PiperTTS: no voice model files in " + dir.path().string());

    PiperTTSOptions options;
    options.voices_dir = dir.path();
    // The .onnx files neither add an entry nor mark one as found; what remains is the catalogue of
    // the default language.
    const Voices voices = list_piper_voices(options);
    EXPECT_EQ(voices.size(), piper_catalog_voices("en_us").size());
    for (const auto& [id, found] : voices) EXPECT_FALSE(found) << id;
}

TEST_F(PiperVoiceFolder, PicksTheRequestedTheDefaultOrTheFirstVoice) {
    two_stage("de_DE-x-medium");
    touch("b.ort");
    touch("a.model.ort");
    touch("a.weights.ort");
    std::string log;
    for (const char* voice : {"de_DE-x-medium", "de_DE-x-medium.onnx", " de_DE-x-medium.upstream.ort\t"}) {
        // The folder holds no "de_DE-x-medium.onnx". The returned path names the voice by its stem
        // plus ".onnx", whatever layout its files have.
        EXPECT_EQ(pick(voice, "b.onnx", &log), (dir / "de_DE-x-medium.onnx").string()) << voice;
        EXPECT_EQ(log, "");
    }
    // An empty request is not a miss, so the default is used without a warning, and so is the
    // first voice in sorted order when the default is absent too.
    EXPECT_EQ(pick("", "b.onnx", &log), (dir / "b.onnx").string());
    EXPECT_EQ(log, "");
    EXPECT_EQ(pick("", "gone.onnx", &log), (dir / "a.onnx").string());
    EXPECT_EQ(log, "");

    EXPECT_EQ(pick("gone", "b.onnx", &log), (dir / "b.onnx").string());
    EXPECT_NE(log.find("Requested Piper voice 'gone' not found in '" + dir.path().string() +
                       "', falling back to 'b.onnx'\n"),
              std::string::npos)
        << log;
    // The list of voices is printed only when the default is missing as well.
    EXPECT_EQ(log.find("Available"), std::string::npos);

    // The warning quotes the default that was tried, while the path returned is that of "a", the
    // first voice in the folder.
    EXPECT_EQ(pick("gone", "also-gone.onnx", &log), (dir / "a.onnx").string());
    EXPECT_NE(log.find("falling back to 'also-gone.onnx'\n"), std::string::npos) << log;
    EXPECT_NE(log.find(":   Available Piper voices: a, b, de_DE-x-medium\n"), std::string::npos) << log;
}

TEST_F(PiperVoiceFolder, AMissingFolderIsNamed) {
    const std::filesystem::path missing = dir / "missing";
    std::string log;
    EXPECT_EQ(error_of([&] { PiperTTS::pick_onnx_path(missing, "v", "v.onnx"); }),
              "PiperTTS: voices_dir is not a directory: " + missing.string());
    touch("empty-folder-marker.txt");
    // A folder that exists but has no model gets a different message from a missing one, and the
    // empty voice list is logged before the error is thrown.
    EXPECT_EQ(pick("x", "y.onnx", &log), "PiperTTS: no voice model files in " + dir.path().string());
    EXPECT_NE(log.find("Available Piper voices: (none)\n"), std::string::npos) << log;
}

TEST(PiperVoiceNames, ConfigurationBesideTheModelOrInItsFolder) {
    // The configuration keeps the ".onnx.json" ending even for an .ort model. A folder given as
    // second argument replaces the model's folder but not the file name.
    EXPECT_EQ(piper_config_path("/v/x.onnx", ""), "/v/x.onnx.json");
    EXPECT_EQ(piper_config_path("/v/x.ort", ""), "/v/x.onnx.json");
    EXPECT_EQ(piper_config_path("/v/x.onnx", "/json"), "/json/x.onnx.json");
}

TEST_F(PiperVoiceFolder, ListsTheCatalogueAndTheFolder) {
    const std::vector<std::string>& catalogue = piper_catalog_voices("en_gb");
    two_stage(catalogue[1]);
    touch("zz-mine.ort");
    touch("AA-mine.ort");
    PiperTTSOptions options;
    options.language = "en-GB";
    options.voices_dir = dir.path();
    const Voices voices = list_piper_voices(options);
    // Only the two names outside the catalogue add entries; the catalogue voice present in the
    // folder is merged with its own entry.
    ASSERT_EQ(voices.size(), catalogue.size() + 2);
    EXPECT_TRUE(std::is_sorted(voices.begin(), voices.end()));
    // Sorting is by byte value, so capitals come before the lower-case catalogue names.
    EXPECT_EQ(voices.front(), (std::pair<std::string, bool>{"AA-mine", true}));
    EXPECT_EQ(voices.back(), (std::pair<std::string, bool>{"zz-mine", true}));
    for (const auto& [id, found] : voices) {
        if (id.find("mine") != std::string::npos) continue;
        EXPECT_EQ(found, id == catalogue[1]) << id;
    }

    // Listing Japanese gives an empty list where asking for its default voice throws; an unknown
    // key throws in both.
    options.language = "ja";
    EXPECT_TRUE(list_piper_voices(options).empty());
    options.language = "xx";
    EXPECT_EQ(error_of([&] { list_piper_voices(options); }), "PiperTTS: unsupported --lang key \"xx\"");

    // Without a folder: the voice language's own under the root.
    PiperTTSOptions rooted;
    rooted.g2p.g2p_root = dir.path();
    std::filesystem::create_directories(dir / "de" / "piper-voices");
    write_file(dir / "de" / "piper-voices" / (piper_catalog_voices("de")[0] + ".ort"), "");
    rooted.language = "de_DE";
    const Voices german = list_piper_voices(rooted);
    ASSERT_EQ(german.size(), piper_catalog_voices("de").size());
    // Index 0 is the file written above only as long as the catalogue itself is in sorted order,
    // because the listing is sorted.
    EXPECT_TRUE(german[0].second);
    EXPECT_FALSE(german[1].second);
}

TEST_F(PiperVoiceFolder, ListsAGivenModelAlone) {
    PiperTTSOptions options;
    options.g2p.g2p_root = dir.path();
    options.model_path = "voices/mine.onnx";
    // A given model path replaces the catalogue and is listed even when absent. It is resolved
    // against the root, and "mine.onnx" counts as found once "mine.ort" exists.
    EXPECT_EQ(list_piper_voices(options), (Voices{{"mine", false}}));
    std::filesystem::create_directory(dir / "voices");
    write_file(dir / "voices" / "mine.ort", "");
    EXPECT_EQ(list_piper_voices(options), (Voices{{"mine", true}}));

    const std::string bytes = "not read";
    PiperTTSOptions memory;
    memory.g2p.g2p_root = dir.path();
    memory.model_path = "piper/onnx";
    // A model held in memory under the same key counts as present with no file on disk, and its
    // content is not checked for a listing.
    memory.files.add("piper/onnx", bytes.data(), bytes.size());
    EXPECT_EQ(list_piper_voices(memory), (Voices{{"onnx", true}}));
}

TEST(PiperVoiceNames, ResolvesTheDownloadFiles) {
    const OstrevaneG2POptions g2p;
    std::vector<std::string> models;
    std::string config;
    ASSERT_TRUE(resolve_piper_voice_files("EN-us", g2p, &models, &config, ""));
    const std::string stem = piper_voice_stem(piper_catalog_default_voice("en_us"));
    // The order matters to this comparison: upstream before generator, and graph before weights
    // within each stage.
    EXPECT_EQ(models, (std::vector<std::string>{"en_us/piper-voices/" + stem + ".upstream.model.ort",
                                                "en_us/piper-voices/" + stem + ".upstream.weights.ort",
                                                "en_us/piper-voices/" + stem + ".generator.model.ort",
                                                "en_us/piper-voices/" + stem + ".generator.weights.ort"}));
    EXPECT_EQ(config, "en_us/piper-voices/" + stem + ".onnx.json");

    // This voice has one stage, hence two files instead of four. The requested name is trimmed and
    // loses its suffix before it is used.
    ASSERT_TRUE(resolve_piper_voice_files("en", g2p, &models, &config, std::string(" ") + kPiperSingleFileVoice + ".onnx "));
    EXPECT_EQ(models.size(), 2u);
    EXPECT_EQ(config, std::string("en_us/piper-voices/") + kPiperSingleFileVoice + ".onnx.json");

    // Failure is reported by the return value here, not by an exception, and a null output pointer
    // is refused too. The size check at the end shows that the earlier result is left in place.
    EXPECT_FALSE(resolve_piper_voice_files("ja", g2p, &models, &config, ""));
    EXPECT_FALSE(resolve_piper_voice_files("xx", g2p, &models, &config, ""));
    EXPECT_FALSE(resolve_piper_voice_files("en", g2p, nullptr, &config, ""));
    EXPECT_EQ(models.size(), 2u);
}

}  // namespace
}  // namespace ostrevane_tts
