/*
 * Tests the front object that picks an engine from the language, the engine name and the voice
 * prefix, then builds it. Most checks construct it and look at two results, the log on stderr and
 * the error text, so the wording of both is part of what is tested. The rest covers per-call
 * options, the records that turn the shared options into each engine's own, and sentence splitting
 * by language. The small Quavel fixture lets construction succeed where a working engine is
 * needed.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"
#include "tests/support/error_of.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;

std::filesystem::path quavel_root() { return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "quavel_small"; }

OstrevaneTTSOptions quavel_options() {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = quavel_root();
    options.voice = "quavel_tarvo";
    return options;
}

// The construction's stderr and its error.
std::pair<std::string, std::string> construct(const std::string& language, const OstrevaneTTSOptions& options) {
    ::testing::internal::CaptureStderr();
    // The object lives and dies inside the lambda, so the capture covers its whole life. Without
    // an exception the text is "no error".
    const std::string error = error_of([&] { OstrevaneTTS tts(language, options); });
    return {::testing::internal::GetCapturedStderr(), error};
}

TEST(OstrevaneTTS, ChoosesTheEngine) {
    struct Case {
        std::string language, engine, voice, resolved;
    };
    // The engine name is trimmed and matched in any case, and an empty one means auto. Auto gives
    // Kokoro for en and ja, and Piper for de. A voice prefix beats an explicit engine, so piper
    // with kokoro_af_heart resolves to kokoro.
    const std::vector<Case> cases = {
        {"en", " kokoro\t", "", "kokoro"}, {"en", "", "", "kokoro"},      {"EN-us", "auto", "", "kokoro"},
        {"de", "auto", "", "piper"},       {"ja_JP", "auto", "", "kokoro"}, {"en", "piper", "kokoro_af_heart", "kokoro"},
        {"en", "ZIPVOICE", "", "zipvoice"},
    };
    for (const Case& c : cases) {
        OstrevaneTTSOptions options;
        options.log_profiling = true;
        options.vocoder_engine = c.engine;
        options.voice = c.voice;
        const auto [log, error] = construct(c.language, options);
        // The log quotes the language and the engine as given, tab and capitals included, and
        // shows the choice separately.
        EXPECT_NE(log.find("OstrevaneTTS: language='" + c.language + "', vocoder_engine='" + c.engine +
                           "' (resolved=" + c.resolved + ")"),
                  std::string::npos)
            << log;
        // Every engine is built; each fails here for want of its files.
        EXPECT_EQ(error.find("not built yet"), std::string::npos) << error;
    }
    OstrevaneTTSOptions options;
    options.log_profiling = true;
    options.voice = "kokoro_af_heart";
    options.vocoder_engine = "piper";
    // By the time of the log the prefix has been taken off the voice.
    EXPECT_NE(construct("en", options).first.find("voice='af_heart'"), std::string::npos);

    options.vocoder_engine = "kokoro-tts";
    // A voice prefix would replace the bad engine name and hide the error. The name is refused
    // before anything is logged, even with profiling on.
    options.voice.clear();
    const auto [log, error] = construct("en", options);
    EXPECT_EQ(log, "");
    EXPECT_EQ(error, "OstrevaneTTS: vocoder_engine must be kokoro, piper, zipvoice, quavel, or auto (got \"kokoro-tts\")");
}

TEST(OstrevaneTTS, KokoroLanguages) {
    OstrevaneG2POptions g2p;
    // Case, outer spaces and the separator do not matter, so "hi in" passes, and jp is accepted
    // too. A known language with an unlisted region, as in en-au, is rejected.
    for (const char* language : {"en", "EN-us", " en_gb ", "zh-Hans", "zt", "hi in", "jp", "pt"})
        EXPECT_TRUE(kokoro_supports_language(language, g2p)) << language;
    for (const char* language : {"de", "", "english", "en-au"}) EXPECT_FALSE(kokoro_supports_language(language, g2p));
}

// A successful construction writes nothing to stderr unless profiling is on; then it reports the
// engine's own time and the total.
TEST(OstrevaneTTS, BuildsTheQuavelEngineQuietly) {
    const auto [log, error] = construct("en", quavel_options());
    EXPECT_EQ(error, "no error");
    EXPECT_EQ(log, "");
    OstrevaneTTSOptions options = quavel_options();
    options.log_profiling = true;
    const std::string profiled = construct("en", options).first;
    EXPECT_NE(profiled.find("quavel_init took "), std::string::npos);
    EXPECT_NE(profiled.find("tts_init took "), std::string::npos);
}

TEST(OstrevaneTTS, FilesKeylessAssetsByFolder) {
    // Filed under "quavel/model.json" (the key in generic form), the asset
    // replaces the folder's own model.json and keeps its path as given.
    OstrevaneTTSOptions options = quavel_options();
    // The entry carries no bytes, so the engine has to open the path, and the error shows which
    // path it chose.
    options.asset_files.emplace_back("quavel\\model.json", nullptr, 0);
#ifdef _WIN32
    // There the backslash is a separator: the path names the folder's own file.
    EXPECT_EQ(construct("en", options).second, "no error");
#else
    // Here the backslash is an ordinary character: the path names one file directly under the
    // root, and that file does not exist.
    EXPECT_EQ(construct("en", options).second,
              "QuavelTTS: missing model.json " + (quavel_root() / "quavel\\model.json").string());
#endif
    // An absolute path is its own key, outside every engine folder: it goes
    // to the G2P settings and the engine reads its folder as usual.
    options = quavel_options();
    options.asset_files.emplace_back("/elsewhere/quavel/model.json", nullptr, 0);
    EXPECT_EQ(construct("en", options).second, "no error");
}

TEST(OstrevaneTTS, CallOptionsAreRestoredOnEveryPath) {
    OstrevaneTTS tts("en", quavel_options());
    // Both options are valid, so the refusal comes from the engine, which takes no phonemes.
    EXPECT_EQ(error_of([&] { tts.synthesize_from_ipa("h", {{"SPEED", "2"}, {"output-volume", "0.5"}}); }),
              "OstrevaneTTS: the Quavel engine reads text, not phonemes");
    EXPECT_EQ(error_of([&] { tts.synthesize_from_ipa("h"); }), "OstrevaneTTS: the Quavel engine reads text, not phonemes");
    // Zero reads as a number and is refused by the engine, hence the QuavelTTS message. The bad
    // boolean below already fails while the pairs are read.
    EXPECT_EQ(error_of([&] { tts.synthesize("Hi", {{"speed", "0"}}); }),
              "QuavelTTS: speed must be a positive finite number");
    EXPECT_EQ(error_of([&] { tts.synthesize("Hi", {{"normalize_audio", "maybe"}}); }),
              "Invalid boolean string: 'maybe'");

    // An engine prefix on the key is accepted, the later speed of 1.5 replaces 2, and the unknown
    // key is ignored.
    const SynthesisCallOptions call = parse_call_options({{"SPEED", " 2 "}, {"piper-output-volume", "0.5"},
                                                          {"speed", "1.5"}, {"other", "x"}});
    EXPECT_DOUBLE_EQ(*call.speed, 1.5);
    EXPECT_FLOAT_EQ(*call.output_volume, 0.5f);
    // The optional has no value, which differs from an explicit false: the call leaves that
    // setting alone.
    EXPECT_FALSE(call.normalize_audio);
    // A voice cannot be changed per call, so the pair counts for nothing.
    EXPECT_TRUE(parse_call_options({{"voice", "x"}}).empty());
}

TEST(OstrevaneTTS, EngineRecords) {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = "/root/of/assets";
    options.files.set_path("piper/voices", "voices");
    options.files.set_path("piper/voices_json", "/abs/json");
    // The relative voices folder is joined to the root, while the absolute one is kept.
    PiperTTSOptions piper = make_piper_options(options, "de");
    EXPECT_EQ(piper.language, "de");
    EXPECT_EQ(piper.voices_dir, "/root/of/assets/voices");
    EXPECT_EQ(piper.voices_json_dir, "/abs/json");
    EXPECT_TRUE(piper.normalize_audio);
    // An explicit model file wins over the voice folders, which are then left empty. Its path is
    // passed on as given, without the root.
    options.files.set_path("piper/onnx", "voice.ort");
    piper = make_piper_options(options, "de");
    EXPECT_EQ(piper.model_path, "voice.ort");
    EXPECT_TRUE(piper.voices_dir.empty());
    EXPECT_TRUE(piper.voices_json_dir.empty());

    const unsigned char clip[10] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 7, 7};  // 1.0, -0.5, two bytes over
    // The bytes are read as little-endian floats: 00 00 80 3F is 1.0 and 00 00 00 BF is -0.5. 10 /
    // 4 gives two samples, and the remaining two bytes are dropped.
    options.files.add("zipvoice/clone_audio", clip, sizeof clip);
    EXPECT_EQ(make_zipvoice_options(options, "en").clone_audio, (std::vector<float>{1.0f, -0.5f}));
    // Setting a path replaces the bytes, and the record decodes samples from bytes alone.
    options.files.set_path("zipvoice/clone_audio", "clip.f32");
    EXPECT_TRUE(make_zipvoice_options(options, "en").clone_audio.empty());

    // The engine's record holds a plain float, so a missing value travels as a special constant.
    options.quavel_duration_delta.reset();
    EXPECT_FLOAT_EQ(make_quavel_options(options, "en").duration_delta, kQuavelDurationDeltaUnset);
    options.quavel_duration_delta = 0.5f;
    options.quavel_seed = 7;
    const QuavelTTSOptions quavel = make_quavel_options(options, "en");
    EXPECT_FLOAT_EQ(quavel.duration_delta, 0.5f);
    EXPECT_EQ(quavel.seed, 7u);
    EXPECT_TRUE(quavel.voice_latents.empty());
}

TEST(OstrevaneTTS, SplitsInItsLanguage) {
    OstrevaneTTSOptions options = quavel_options();
    OstrevaneTTS tts("de", options);
    // In German "Nr." is an abbreviation, so its full stop does not end the utterance, but the
    // colon after "Note" does. The spaces between the pieces are dropped.
    EXPECT_EQ(tts.split_utterances("Nr. 5 bitte. Note: gut"), (std::vector<std::string>{"Nr. 5 bitte.", "Note:", "gut"}));
}

}  // namespace
}  // namespace ostrevane_tts
