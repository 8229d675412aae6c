/*
 * Runs the Kokoro engine on small fixture models whose output repeats their inputs, so a test can
 * read from the samples which ids, speed and style row the model was given. The helpers build
 * options for a model set, compute the expected samples from the voice and config files, and
 * capture the log and error of a construction. Around them the tests cover chunking, the choice
 * between model layouts, language and voice selection, the exact error texts, and overrides for a
 * single call. Tests that need the voices skip when they are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-tts.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fixture_skip.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

const std::filesystem::path kFixtures = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx";
const std::filesystem::path kKokoro = kFixtures / "kokoro";

bool have_voices() { return std::filesystem::exists(kKokoro / "voices" / "af_heart.kokorovoice"); }

#define REQUIRE_VOICES() \
    SKIP_IF_MISSING(!have_voices(), "the Kokoro voices were not fetched")

// Options for a model set: the English G2P fixtures as the root, the set's
// model (or the given one) and config.json by absolute path.
OstrevaneTTSOptions options_for(const std::string& set, const std::string& model = "model.ort") {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = kFixtures / "g2p";
    options.files.set_path("kokoro/model.ort", kKokoro / set / model);
    options.files.set_path("kokoro/config.json", kKokoro / set / "config.json");
    // With normalisation on, a gain would be applied and the samples would no longer equal the
    // values the model was fed.
    options.normalize_audio = false;
    return options;
}

// The style row of a voice, read straight from its KVO1 file.
std::vector<float> voice_row(const std::string& voice, size_t row) {
    const std::string bytes = read_file(kKokoro / "voices" / (voice + ".kokorovoice"));
    std::vector<float> values(256);
    // Rows of 256 four-byte floats follow a 12-byte header, so row 2 starts at byte 12 + 2 * 1024
    // = 2060. The copy avoids reading floats from a possibly unaligned address.
    std::memcpy(values.data(), bytes.data() + 12 + 4 * 256 * row, 4 * 256);
    // The engine's samples stay within -1 to 1, so row values beyond that range must be clamped
    // here too before an exact comparison.
    for (float& value : values) value = std::clamp(value, -1.0f, 1.0f);
    return values;
}

// Expected output of the models that echo their ids: a zero pad, each id times 0.001, and a zero
// pad, so an id of 50 would show as 0.05. Each char is looked up as a symbol of its own, so the
// phonemes must be single-byte and present in the vocabulary.
std::vector<float> ids_of(const std::string& set, const std::string& phonemes) {
    const nlohmann::json config = nlohmann::json::parse(read_file(kKokoro / set / "config.json"));
    std::vector<float> ids{0.0f};
    for (char c : phonemes) ids.push_back(config["vocab"][std::string(1, c)].get<float>() * 0.001f);
    ids.push_back(0.0f);
    return ids;
}

// Returns the captured stderr first and the error text second; the text is "no error" when nothing
// was thrown. The engine is destroyed before the capture ends, and a thrown error is caught inside
// it, so the capture is closed either way.
std::pair<std::string, std::string> construct(const std::string& language, const OstrevaneTTSOptions& options) {
    ::testing::internal::CaptureStderr();
    const std::string error = error_of([&] { KokoroTtsEngine engine(language, options); });
    return {::testing::internal::GetCapturedStderr(), error};
}

// The row index is the chunk's phoneme count less one: 1 phoneme takes row 0 and 20 take row 19.
// The model returns that row as its samples, so the output shows the index directly.
TEST(KokoroTts, WholeModelGetsTheStyleRowByLength) {
    REQUIRE_VOICES();
    // The two models name their style input differently, and the engine has to find the name in
    // the model.
    for (const auto& [set, model] :
         {std::pair<std::string, std::string>{"whole", "model.ort"}, {"variants", "row_ref_s.ort"}}) {
        KokoroTtsEngine engine("en_us", options_for(set, model));
        EXPECT_EQ(engine.style_input_name, model == "model.ort" ? "style" : "ref_s");
        EXPECT_EQ(engine.voice_id, "af_heart");
        EXPECT_EQ(engine.synthesize_from_ipa("a"), voice_row("af_heart", 0));
        EXPECT_EQ(engine.synthesize_from_ipa(std::string(20, 'a')), voice_row("af_heart", 19));
        // 600 phonemes split into 510 and 90, so rows 509 and 89 are returned one after the other,
        // 512 samples in all.
        std::vector<float> expected = voice_row("af_heart", 509);
        const std::vector<float> tail = voice_row("af_heart", 89);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(engine.synthesize_from_ipa(std::string(600, 'a')), expected) << set;
        EXPECT_TRUE(engine.synthesize_from_ipa(" \t\n").empty());
        EXPECT_TRUE(engine.synthesize_from_ipa("XZ").empty());  // nothing of the vocabulary
    }
}

TEST(KokoroTts, IdsReachEverySpeedType) {
    REQUIRE_VOICES();
    for (const char* model : {"ids.ort", "ids_double.ort", "ids_scalar.ort"}) {
        KokoroTtsEngine engine("en_us", options_for("variants", model));
        EXPECT_EQ(engine.synthesize_from_ipa("kab"), ids_of("variants", "kab")) << model;
        // X is not in the vocabulary and gets no id, which leaves the two pads and "a".
        EXPECT_EQ(engine.phonemes_to_ids("aX").size(), 3u);
        std::string spaced(511, 'a');
        spaced[400] = ' ';
        // The cut falls on the space, giving chunks of 400 and 110 phonemes; each gets two pads of
        // its own, hence 402 and 112.
        EXPECT_EQ(engine.synthesize_from_ipa(spaced).size(), 402u + 112u);
        EXPECT_EQ(engine.synthesize_from_ipa(std::string(600, 'a')).size(), 512u + 92u);
    }
    // An integer speed input is refused at construction, before any text is spoken.
    EXPECT_EQ(construct("en_us", options_for("variants", "speed_int64.ort")).second,
              "OstrevaneTTS: Kokoro model input 'speed' must be float or double");
}

// Every input the engine gives the model reaches the waveform, whole or in
// its two stages: another text, one of the same length, another voice or
// speed each change it, and the same inputs again give the same samples.
// The whole stand-in shows the ids, the speed and the style row as they are.
TEST(KokoroTts, EveryInputChangesTheOutput) {
    REQUIRE_VOICES();
    struct Case {
        std::string name;
        std::string phonemes;
        std::string voice;
        double speed;
    };
    const Case base{"the base", "kab", "af_heart", 1.0};
    // Each case changes one input of the base, so a difference in the samples can come only from
    // that input.
    const std::vector<Case> cases = {
        {"another text of the same length", "kib", "af_heart", 1.0},
        {"a longer text", "kabab", "af_heart", 1.0},
        {"another voice", "kab", "am_adam", 1.0},
        {"faster", "kab", "af_heart", 1.5},
    };
    for (const auto& [set, model] :
         {std::pair<std::string, std::string>{"variants", "all.ort"}, {"stages", "model.ort"}}) {
        SCOPED_TRACE(set);
        // Every run builds its own engine, so nothing carries over between cases. The second call
        // on the same engine checks that the first one left no state behind that alters the
        // result.
        auto run = [&](const Case& c) {
            OstrevaneTTSOptions options = options_for(set, model);
            options.voice = c.voice;
            KokoroTtsEngine engine("en_us", options);
            EXPECT_EQ(engine.has_stages(), set == "stages");
            engine.set_speed(c.speed);
            std::vector<float> first = engine.synthesize_from_ipa(c.phonemes);
            EXPECT_EQ(engine.synthesize_from_ipa(c.phonemes), first) << c.name << ": the same again";
            return first;
        };
        const std::vector<float> reference = run(base);
        ASSERT_FALSE(reference.empty());
        for (const Case& c : cases) EXPECT_NE(run(c), reference) << c.name;
        // Only the "variants" model lays its inputs out one by one; for the stages it is enough
        // that the output changed.
        if (set != "variants") continue;
        // The three phonemes' ids between the pads, the speed, and the
        // voice's row for three phonemes.
        std::vector<float> expected = ids_of("variants", "kab");
        // A speed of 1.0 shows up as 0.1 in this model's output. The full length is 5 ids with
        // pads, 1 speed and 256 style values, 262 samples.
        expected.push_back(0.1f);
        const std::vector<float> row = voice_row("af_heart", 2);
        expected.insert(expected.end(), row.begin(), row.end());
        ASSERT_EQ(reference.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(reference[i], expected[i], 1e-6f) << i;
    }
}

TEST(KokoroTts, SplitPairsAndFallbacks) {
    REQUIRE_VOICES();
    // The split model with its weights returns the ids plus 0.5, while the set without weights
    // returns the bare ids, so the samples tell which model was loaded.
    std::vector<float> plus = ids_of("split", "ab");
    for (float& value : plus) value += 0.5f;
    EXPECT_EQ(KokoroTtsEngine("en_us", options_for("split")).synthesize_from_ipa("ab"), plus);
    EXPECT_EQ(KokoroTtsEngine("en_us", options_for("split_no_weights")).synthesize_from_ipa("ab"),
              ids_of("split", "ab"));
    // A pair in memory wins over the style-row model on disk.
    const std::string graph = read_file(kKokoro / "split" / "model.model.ort");
    const std::string weights = read_file(kKokoro / "split" / "model.weights.ort");
    // Starts from a set whose model on disk would return 256 style values. Getting the 4 shifted
    // ids instead shows that the pair in memory was used.
    OstrevaneTTSOptions options = options_for("whole");
    options.files.add("kokoro/model.model.ort", graph.data(), graph.size());
    options.files.add("kokoro/model.weights.ort", weights.data(), weights.size());
    KokoroTtsEngine engine("en_us", options);
    EXPECT_EQ(engine.synthesize_from_ipa("ab"), plus);
    // A graph with its weights is still one whole model, not the prosody and decoder stages.
    EXPECT_FALSE(engine.has_stages());
}

TEST(KokoroTts, ConstructionFailures) {
    REQUIRE_VOICES();
    TempDir dir;
    write_file(dir / "empty.json", "");
    // A folder with only .onnx files, one of them named like the wanted model, brings out the hint
    // that names model.onnx and counts the other one.
    const std::filesystem::path onnx_only = dir / "onnx_only";
    std::filesystem::create_directories(onnx_only);
    write_file(onnx_only / "model.onnx", "onnx");
    write_file(onnx_only / "prosody.model.onnx", "onnx");
    // Real ONNX bytes supplied under the .ort key: the content is checked, not just the file name.
    const std::string onnx = read_file(kKokoro / "variants" / "ids.onnx");
    struct Case {
        std::string name;
        std::function<void(OstrevaneTTSOptions&)> change;
        std::string error;
    };
    const std::string ort_only =
        ": Ostrevane loads ORT-format models only. Convert it with "
        "scripts/convert-models-to-ort.py. The supplied bytes are not an ORT model.";
    // A path without a drive is read on the root's drive on Windows.
    const std::filesystem::path nowhere = options_for("whole").g2p.g2p_root / "/nonexistent/kokoro/model.ort";
    // Each entry spoils one thing and gives the full message expected for it. The counts passed
    // with the JSON texts leave out the terminating zero, as in 7 for the first. The id 4294967297
    // is 2^32 + 1 and would turn into 1 if cut to 32 bits, so it must be refused before any
    // narrowing.
    const std::vector<Case> cases = {
        {"speed", [](OstrevaneTTSOptions& o) { o.speed = 0; }, "OstrevaneTTS: speed must be a positive finite number"},
        {"nan speed", [](OstrevaneTTSOptions& o) { o.speed = NAN; },
         "OstrevaneTTS: speed must be a positive finite number"},
        {"no config entry", [](OstrevaneTTSOptions& o) { o.files.entries.erase("kokoro/config.json"); },
         "OstrevaneTTS: missing Kokoro file map entry (config key)"},
        {"empty config", [&](OstrevaneTTSOptions& o) { o.files.set_path("kokoro/config.json", dir / "empty.json"); },
         "OstrevaneTTS: empty Kokoro config (" + (dir / "empty.json").string() + ")"},
        {"no vocab", [](OstrevaneTTSOptions& o) { o.files.add("kokoro/config.json", "{\"v\":1}", 7); },
         "OstrevaneTTS: config.json missing vocab object"},
        {"vocab not object", [](OstrevaneTTSOptions& o) { o.files.add("kokoro/config.json", "{\"vocab\":[]}", 12); },
         "OstrevaneTTS: config.json missing vocab object"},
        // An id out of 32 bits is refused, not cast past the type's range.
        {"vocab id too large",
         [](OstrevaneTTSOptions& o) { o.files.add("kokoro/config.json", R"({"vocab":{"a":3e10}})", 20); },
         "OstrevaneTTS: config.json vocab id of \"a\" is out of range"},
        {"vocab id wraps",
         [](OstrevaneTTSOptions& o) { o.files.add("kokoro/config.json", R"({"vocab":{"b":4294967297}})", 26); },
         "OstrevaneTTS: config.json vocab id of \"b\" is out of range"},
        {"onnx bytes", [&](OstrevaneTTSOptions& o) { o.files.add("kokoro/model.ort", onnx.data(), onnx.size()); },
         "Kokoro model" + ort_only},
        {"no model",
         [](OstrevaneTTSOptions& o) { o.files.set_path("kokoro/model.ort", "/nonexistent/kokoro/model.ort"); },
         "OstrevaneTTS: no Kokoro model found. Looked for the stages " +
             (nowhere.parent_path() / "prosody.model.ort").string() +
             " plus decoder.model.ort and their weights, and for a whole-utterance model at " + nowhere.string() +
             "."},
        {"prosody only", [](OstrevaneTTSOptions& o) { o = options_for("prosody_only"); },
         "OstrevaneTTS: no Kokoro model found. Looked for the stages " +
             (kKokoro / "prosody_only" / "prosody.model.ort").string() +
             " plus decoder.model.ort and their weights, and for a whole-utterance model at " +
             (kKokoro / "prosody_only" / "model.ort").string() + "."},
        {"onnx only", [&](OstrevaneTTSOptions& o) { o.files.set_path("kokoro/model.ort", onnx_only / "model.ort"); },
         "OstrevaneTTS: no Kokoro model found. Looked for the stages " + (onnx_only / "prosody.model.ort").string() +
             " plus decoder.model.ort and their weights, and for a whole-utterance model at " +
             (onnx_only / "model.ort").string() +
             ". It holds model.onnx and 1 more .onnx: Ostrevane loads ORT-format models only. Convert it with "
             "scripts/convert-models-to-ort.py."},
    };
    // Fresh options for each case keep one change from hiding or causing the error of the next.
    for (const Case& c : cases) {
        OstrevaneTTSOptions options = options_for("whole");
        c.change(options);
        EXPECT_EQ(construct("en_us", options).second, c.error) << c.name;
    }
    OstrevaneTTSOptions options = options_for("whole");
    options.files.set_path("kokoro/model.ort", "/x/model.onnx");
    EXPECT_NE(construct("en_us", options).second.find(".onnx"), std::string::npos);
    // The unchanged options must construct cleanly, or the failures above could have some other
    // cause.
    EXPECT_EQ(construct("en_us", options_for("whole")).second, "no error");
    EXPECT_EQ(construct("xx", options_for("whole")).second, "OstrevaneTTS: unsupported --lang key \"xx\"");
    options = options_for("whole");
    // The 9 bytes stop after the colon, so the text is incomplete JSON. Only a part of the message
    // is compared because the rest is the JSON library's own wording.
    options.files.add("kokoro/config.json", "{\"vocab\":", 9);
    EXPECT_NE(construct("en_us", options).second.find("parse error"), std::string::npos);
    // A prosody pair without its decoder loads nothing and says nothing.
    options = options_for("prosody_only");
    options.log_profiling = true;
    EXPECT_EQ(construct("en_us", options).first.find("stages loaded"), std::string::npos);
}

TEST(KokoroTts, ResolvesTheLanguage) {
    REQUIRE_VOICES();
    struct Case {
        std::string language, voice, line;
    };
    // A requested voice outweighs the language: its first letter gives the Kokoro letter and so
    // the dialect. That is why "xx" resolves with bm_george although it is refused without a
    // voice, and why "en_gb" with am_adam becomes en_us. With no voice the key is matched
    // regardless of case, outer spaces and hyphen, while the log keeps it as it was typed.
    const std::vector<Case> cases = {
        {"en-GB ", "", "language='en-GB ', g2p_dialect='en_gb', kokoro_lang='b'"},
        {"xx", "bm_george", "language='xx', g2p_dialect='en_gb', kokoro_lang='b'"},
        {"en", "bf_emma", "language='en', g2p_dialect='en_gb', kokoro_lang='b'"},
        {"en_gb", "am_adam", "language='en_gb', g2p_dialect='en_us', kokoro_lang='a'"},
        {"EN", "", "language='EN', g2p_dialect='en_us', kokoro_lang='a'"},
    };
    for (const Case& c : cases) {
        OstrevaneTTSOptions options = options_for("whole");
        options.voice = c.voice;
        options.log_profiling = true;
        const auto [log, error] = construct(c.language, options);
        // Only the log line is compared; the error text is printed to explain a failure.
        EXPECT_NE(log.find("KokoroTtsEngine: " + c.line), std::string::npos) << log << error;
    }
    OstrevaneTTSOptions options = options_for("whole");
    options.log_profiling = true;
    const std::string log = construct("en_us", options).first;
    // These lines are each searched from the start of the log, so their order is not checked here.
    for (const char* line : {"KokoroTtsEngine: model='", "KokoroTtsEngine: loaded vocab with ",
                             "KokoroTtsEngine: model loaded (", "KokoroTtsEngine: voice='af_heart', speed=1.00",
                             "KokoroTtsEngine: voice tensor 510x256", "kokoro_engine_init took "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A Spanish dialect outside the table: letter 'e', the dialect's own
// converter, the Spanish default voice, and the construction's lines in order.
TEST(KokoroTts, ArgentineSpanishGetsItsConverterAndTheSpanishVoice) {
    REQUIRE_VOICES();
    OstrevaneTTSOptions options = options_for("whole");
    options.log_profiling = true;
    ::testing::internal::CaptureStderr();
    // Declared outside the lambda so that the engine outlives the call and its fields can be read;
    // the construct helper would have destroyed it.
    std::unique_ptr<KokoroTtsEngine> engine;
    const std::string error = error_of([&] { engine = std::make_unique<KokoroTtsEngine>("es-AR", options); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Must stop the test on failure, since the pointer would be null in the checks below.
    ASSERT_EQ(error, "no error") << log;
    EXPECT_EQ(engine->kokoro_lang, 'e');
    EXPECT_EQ(engine->g2p_dialect, "es-ar");
    EXPECT_EQ(engine->voice_id, "ef_dora");
    // The Rioplatense "ll", which Spain's converter does not give.
    EXPECT_EQ(engine->g2p->text_to_ipa("lluvia").rfind("ʒ", 0), 0u) << engine->g2p->text_to_ipa("lluvia");
    EXPECT_EQ(engine->synthesize_from_ipa("a"), voice_row("ef_dora", 0));

    // Each search starts where the last match began, so a line logged too early is not found and
    // the test fails.
    size_t at = 0;
    for (const char* line : {"KokoroTtsEngine: language='es-AR', g2p_dialect='es-ar', kokoro_lang='e'\n",
                             "kokoro_g2p_init took ", "KokoroTtsEngine: voice='ef_dora', speed=1.00\n",
                             "KokoroTtsEngine: voice tensor 510x256\n", "kokoro_load_voice took ",
                             "kokoro_engine_init took "}) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    // ef_dora has to be the direct default for this language, not a replacement for a voice that
    // was refused.
    EXPECT_EQ(log.find("Requested Kokoro voice"), std::string::npos) << log;
}

// Calls the selection on its own, without an engine or a model. The log is returned and the voice
// comes back through the last parameter; the default passed in follows the letter, af_heart for
// 'a' and bf_alice otherwise.
std::string select_log(char letter, const std::string& requested, const std::filesystem::path& voices,
                       std::string& chosen) {
    ::testing::internal::CaptureStderr();
    chosen = KokoroTtsEngine::select_voice_id(letter, requested, letter == 'a' ? "af_heart" : "bf_alice", voices,
                                              FileInformationMap{}, "");
    return ::testing::internal::GetCapturedStderr();
}

TEST(KokoroTts, SelectsTheVoice) {
    REQUIRE_VOICES();
    const std::filesystem::path voices = kKokoro / "voices";
    // The expected list keeps the order of the built-in voices, joined by commas, because the log
    // line is compared as one string.
    std::string american;
    for (const std::string& id : kokoro_builtin_voices())
        if (id[0] == 'a') american += (american.empty() ? "" : ", ") + id;
    std::string chosen;
    std::string log = select_log('a', "ef_dora", voices, chosen);
    // ef_dora is a voice of another language, so its first letter rules it out and the default is
    // taken instead.
    EXPECT_NE(log.find("Requested Kokoro voice 'ef_dora' has wrong prefix for language 'a'\n"), std::string::npos);
    EXPECT_NE(log.find("  Available Kokoro voices for this language: " + american + "\n"), std::string::npos) << log;
    EXPECT_EQ(chosen, "af_heart");
    log = select_log('a', "af_missing", voices, chosen);
    EXPECT_NE(log.find("Requested Kokoro voice 'af_missing' not found\n"), std::string::npos);
    EXPECT_EQ(chosen, "af_heart");
    // A voice that is found with the right letter is taken without a word in the log.
    EXPECT_EQ(select_log('b', "bm_lewis", voices, chosen), "");
    EXPECT_EQ(chosen, "bm_lewis");

    TempDir dir;
    // With no voice to fall back on, the requested id is kept, so that loading can later name the
    // file that is missing.
    log = select_log('a', "af_missing", dir.path(), chosen);
    EXPECT_NE(log.find("  Available Kokoro voices for this language: (none)\n"), std::string::npos);
    EXPECT_EQ(chosen, "af_missing");
    // Once a single voice is there, it replaces the absent default, and the log says so.
    std::filesystem::copy_file(voices / "am_adam.kokorovoice", dir / "am_adam.kokorovoice");
    log = select_log('a', "", dir.path(), chosen);
    EXPECT_NE(log.find("Default Kokoro voice 'af_heart' not found; using 'am_adam' instead\n"), std::string::npos);
    EXPECT_EQ(chosen, "am_adam");
}

TEST(KokoroTts, LoadsVoicesFromTheirPlaces) {
    REQUIRE_VOICES();
    TempDir dir;
    std::filesystem::create_directories(dir / "kokoro" / "voices");
    std::filesystem::copy_file(kKokoro / "whole" / "model.ort", dir / "kokoro" / "model.ort");
    std::filesystem::copy_file(kKokoro / "whole" / "config.json", dir / "kokoro" / "config.json");
    OstrevaneTTSOptions options = options_for("whole");
    // Voices are looked for in the voices folder beside the model, so moving the model moves the
    // search with it. The config path still points at the fixtures.
    options.files.set_path("kokoro/model.ort", dir / "kokoro" / "model.ort");
    options.voice = "af_gone";
    const std::string file = (dir / "kokoro" / "voices" / "af_gone.kokorovoice").string();
    const std::string pack = (dir / "kokoro" / "voices" / "af_gone.pt").string();
    const std::string export_line = "  python scripts/export_kokoro_voice_for_cpp.py \"" + pack + "\" \"" + file + "\"";
    // The voices folder is empty, so selection keeps af_gone and loading fails with both install
    // and export steps.
    EXPECT_EQ(construct("en_us", options).second,
              "OstrevaneTTS: missing voice file " + file + "\n  Install voices under " +
                  (dir / "kokoro" / "voices").string() + " (e.g. python scripts/download_kokoro_onnx.py --out-dir " +
                  (dir / "kokoro").string() + " --voices af_gone), then export:\n" + export_line);
    // The mere presence of the .pt file shortens the advice to the export step; its two bytes are
    // no real voice pack.
    write_file(pack, "pt");
    EXPECT_EQ(construct("en_us", options).second,
              "OstrevaneTTS: missing voice file " + file + "\n  Export from PyTorch voice pack:\n" + export_line);

    // A voice as a caller's buffer; a bad one is named by its key.
    const std::string voice = read_file(kKokoro / "voices" / "bf_lily.kokorovoice");
    // No file of this name exists, so the voice can come only from the buffer. Two phonemes then
    // give row 1 of the voice whose bytes were supplied.
    options.voice = "af_mem";
    options.files.add("kokoro/voices/af_mem.kokorovoice", voice.data(), voice.size());
    KokoroTtsEngine engine("en_us", options);
    EXPECT_EQ(engine.voice_id, "af_mem");
    EXPECT_EQ(engine.synthesize_from_ipa("aa"), voice_row("bf_lily", 1));
    // Twenty bytes hold the 12-byte header and just two floats, far short of the 510 rows of 256.
    // The entry takes the place of the earlier one under the same key.
    options.files.add("kokoro/voices/af_mem.kokorovoice", voice.data(), 20);
    EXPECT_EQ(construct("en_us", options).second,
              "OstrevaneTTS: truncated voice data (kokoro/voices/af_mem.kokorovoice)");

    // Under the root's kokoro/voices only: found by both selection and loading.
    std::filesystem::create_directories(dir / "root" / "kokoro" / "voices");
    std::filesystem::copy_file(kKokoro / "voices" / "am_echo.kokorovoice",
                               dir / "root" / "kokoro" / "voices" / "am_echo.kokorovoice");
    options = options_for("whole");
    options.files.set_path("kokoro/model.ort", dir / "kokoro" / "model.ort");
    options.g2p.g2p_root = dir / "root";
    // The root also supplies the G2P data, so the fixtures are copied in beside the voice; without
    // them the engine would lack its language files.
    std::filesystem::copy(kFixtures / "g2p", dir / "root", std::filesystem::copy_options::recursive);
    options.voice = "am_echo";
    EXPECT_EQ(KokoroTtsEngine("en_us", options).synthesize_from_ipa("a"), voice_row("am_echo", 0));
}

// Overrides hold for one call only. The failing call asks for normalisation as well as a bad
// speed, so the plain result after it shows that neither setting stayed behind, even when the call
// ended in an error.
TEST(KokoroTts, PerCallOverridesThroughTheFront) {
    REQUIRE_VOICES();
    OstrevaneTTSOptions options = options_for("variants", "ids.ort");
    options.vocoder_engine = "kokoro";
    OstrevaneTTS tts("en_us", options);
    const std::vector<float> plain = tts.synthesize_from_ipa("a");
    EXPECT_EQ(plain, ids_of("variants", "a"));
    const std::vector<float> normalized = tts.synthesize_from_ipa("a", {{"normalize_audio", "1"}});
    // Here the peak of the call's own samples is brought to 1, a large gain for an output as small
    // as an id times 0.001.
    EXPECT_FLOAT_EQ(*std::max_element(normalized.begin(), normalized.end()), 1.0f);
    EXPECT_EQ(error_of([&] {
                  tts.synthesize_from_ipa("a", {{"normalize_audio", "1"}, {"speed", "0"}});
              }),
              "OstrevaneTTS: speed must be a positive finite number");
    EXPECT_EQ(tts.synthesize_from_ipa("a"), plain);
    // Plain text takes the longer way, through G2P to phonemes and then the same model.
    EXPECT_FALSE(tts.synthesize("hello").empty());
}

}  // namespace
}  // namespace ostrevane_tts
