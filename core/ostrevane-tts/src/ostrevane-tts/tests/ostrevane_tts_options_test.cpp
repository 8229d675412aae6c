/*
 * Pins down how key and value pairs become OstrevaneTTSOptions. parse_options applies the pairs in
 * order, so a later one wins, and throws at the first it refuses. The voice prefix and the G2P
 * pairs are handled after that loop, which is why a refusal leaves earlier plain values applied
 * but the voice unsplit. Language pairs go to a pointer supplied by the caller, not into the
 * options.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/error_of.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;

// Starts from fresh defaults. The language pointer is passed so that a language pair would not be
// refused; its value is dropped.
OstrevaneTTSOptions parsed(const OptionPairs& pairs) {
    OstrevaneTTSOptions options;
    std::string lang;
    options.parse_options(pairs, &lang);
    return options;
}

TEST(OstrevaneTTSOptions, DefaultsAndTheVoicePrefix) {
    // With no pairs given, both asset paths below are simply their keys.
    OstrevaneTTSOptions options = parsed({});
    EXPECT_EQ(options.files.entries.size(), 2u);
    EXPECT_EQ(options.asset_path("kokoro/model.ort"), "kokoro/model.ort");
    EXPECT_EQ(options.asset_path("piper/onnx"), "piper/onnx");
    EXPECT_EQ(options.vocoder_engine, "auto");
    EXPECT_EQ(options.output, "out.wav");

    struct Case {
        std::string voice, engine, rest;
    };
    // The prefix is matched without regard to case, the rest keeps its case, and spaces are
    // trimmed before and after the split. A bare quavel or zipvoice picks the engine and leaves no
    // voice, but a bare piper or kokoro stays a voice name and the engine remains auto.
    const std::vector<Case> cases = {
        {" quavel_tarvo ", "quavel", "tarvo"}, {"zipvoice", "zipvoice", ""},  {"piper", "auto", "piper"},
        {"kokoro", "auto", "kokoro"},         {"Kokoro_AF_Heart", "kokoro", "AF_Heart"},
        {"QUAVEL", "quavel", ""},             {"zipvoice_ x ", "zipvoice", "x"}, {"piper_en_US-a", "piper", "en_US-a"},
    };
    for (const Case& c : cases) {
        options = parsed({{"voice", c.voice}});
        EXPECT_EQ(options.vocoder_engine, c.engine) << c.voice;
        EXPECT_EQ(options.voice, c.rest) << c.voice;
    }
    // Filled field by field, the prefix still overrides the engine.
    options = OstrevaneTTSOptions();
    // Fields set directly do not pass through parse_options, so the prefix has to be split by an
    // explicit call.
    options.voice = "kokoro_af_heart";
    options.vocoder_engine = "piper";
    options.apply_voice_prefix();
    EXPECT_EQ(options.vocoder_engine, "kokoro");
    EXPECT_EQ(options.voice, "af_heart");
}

TEST(OstrevaneTTSOptions, ReadsValuesAsTheTableSays) {
    // Keys match in any case and with hyphens for underscores. Numbers are trimmed, and 12.9 is
    // cut to the integer 12. The transcript keeps its spaces, unlike the output path.
    OstrevaneTTSOptions o = parsed({{"Piper-Noise-Scale", " 0.5 "}, {"quavel_temperature", " 0.7 "},
                                    {"num_step", "12.9"}, {"clone_sample_rate", ""}, {"zipvoice_model", " ZipVoice "},
                                    {"seed", "-1"}, {"voice", "a"}, {"voice", "b"}, {"engine", "piper"},
                                    {"clone_transcript", " as given "}, {"duration_delta", "0.25"}, {"o", " x.wav "}});
    EXPECT_FLOAT_EQ(*o.piper_noise_scale, 0.5f);
    EXPECT_FLOAT_EQ(o.quavel_temperature, 0.7f);
    EXPECT_EQ(o.zipvoice_num_step, 12);
    // An empty sample rate is not an error; the result is 24000.
    EXPECT_EQ(o.zipvoice_clone_sample_rate, 24000);
    EXPECT_FALSE(o.zipvoice_distill);
    // The text -1 is accepted and wraps to the largest 32-bit value, whereas 4294967296 is refused
    // as out of range further down.
    EXPECT_EQ(o.quavel_seed, 4294967295u);
    EXPECT_EQ(o.voice, "b");
    // The pair keyed engine does not change vocoder_engine.
    EXPECT_EQ(o.vocoder_engine, "auto");
    EXPECT_EQ(o.zipvoice_clone_transcript, " as given ");
    EXPECT_FLOAT_EQ(*o.quavel_duration_delta, 0.25f);
    EXPECT_EQ(o.output, "x.wav");
    o = parsed({{"zipvoice_model", "zipvoice_distill"}, {"piper_noise_scale", " "}, {"duration_delta", ""}});
    EXPECT_TRUE(o.zipvoice_distill);
    // Blank text leaves these optionals without a value instead of failing as a bad float.
    EXPECT_FALSE(o.piper_noise_scale);
    EXPECT_FALSE(o.quavel_duration_delta);
}

TEST(OstrevaneTTSOptions, FilesAndRoots) {
    // An empty model path removes the model's entry, while an empty folder leaves the config entry
    // alone.
    OstrevaneTTSOptions o = parsed({{"kokoro_model", ""}, {"kokoro_dir", ""}});
    EXPECT_EQ(o.files.entries.count("kokoro/model.ort"), 0u);
    EXPECT_EQ(o.files.entries.count("kokoro/config.json"), 1u);
    // The folder sets the paths of both the model and the config. piper_model and piper_onnx write
    // the same entry, so the later w.ONNX is the one that stays.
    o = parsed({{"kokoro_dir", " models/k "}, {"piper_model", "v.ort"}, {"piper_onnx", "w.ONNX"},
                {"quavel_voice", " me.safetensors "}, {"voices_dir", "pv"}});
    EXPECT_EQ(o.asset_path("kokoro/model.ort"), std::filesystem::path("models/k") / "model.ort");
    EXPECT_EQ(o.asset_path("kokoro/config.json"), std::filesystem::path("models/k") / "config.json");
    EXPECT_EQ(o.asset_path("piper/onnx"), "w.ONNX");
    EXPECT_EQ(o.asset_path("quavel/voice"), "me.safetensors");
    EXPECT_EQ(o.asset_path("piper/voices"), "pv");
    // An empty model_root does not undo the root set before it, but a blank g2p_root does clear
    // it.
    o = parsed({{"tts_root", " r "}, {"model_root", ""}});
    EXPECT_EQ(o.g2p.g2p_root, "r");
    o = parsed({{"tts_root", "r"}, {"g2p_root", " "}});
    EXPECT_TRUE(o.g2p.g2p_root.empty());
    o = parsed({{"ort_providers", " cpu "}});
    EXPECT_EQ(o.ort_providers, std::vector<std::string>{"cpu"});
}

TEST(OstrevaneTTSOptions, TheLanguageNeedsItsPointer) {
    OstrevaneTTSOptions o;
    std::string lang;
    o.parse_options({{"Language", " de "}}, &lang);
    EXPECT_EQ(lang, "de");
    bool lang_set = false;
    // The optional third argument tells the caller that a language pair was present.
    o.parse_options({{"lang", "fr"}}, &lang, &lang_set);
    EXPECT_EQ(lang, "fr");
    EXPECT_TRUE(lang_set);
    // Without a pointer the language would have nowhere to go, so the pair is refused, with its
    // key quoted as typed.
    EXPECT_EQ(error_of([&] { o.parse_options({{"LANG", "de"}}); }),
              "OstrevaneTTSOptions: option \"LANG\" is invalid without a language output pointer; use "
              "parse_options(options, &lang, &lang_set) or pass the language to OstrevaneTTS(language, options).");
}

TEST(OstrevaneTTSOptions, RefusalsLeaveTheEarlierPairsApplied) {
    // Booleans are not trimmed, so a leading space is enough to refuse one. The seed 4294967296 is
    // 2 to the 32nd, one above the largest accepted. For integer options nan and 1e10 are reported
    // as out of range. A key that the table does not know goes on to the G2P options, which is why
    // the last message comes from there.
    const std::vector<std::pair<OptionPairs, std::string>> cases = {
        {{{"piper_model", " v.onnx "}},
         "Piper model given as piper_model: Ostrevane loads ORT-format models only. Convert it with "
         "scripts/convert-models-to-ort.py. Got: v.onnx"},
        {{{"normalize_audio", " true"}}, "Invalid boolean string: ' true'"},
        {{{"speed", "fast"}}, "Invalid float string: 'fast': invalid stof argument"},
        {{{"output_volume", "1e99"}}, "Invalid float string: '1e99': stof argument out of range"},
        {{{"seed", "x1"}}, "invalid stoul argument"},
        {{{"seed", "4294967296"}}, "stoul argument out of range"},
        {{{"num_step", "nan"}}, "Invalid float string: 'nan': stof argument out of range"},
        {{{"clone_sample_rate", "1e10"}}, "Invalid float string: '1e10': stof argument out of range"},
        {{{"ort_providers", "cpu,,cpu"}}, "ort_providers contains an empty provider name"},
        {{{"voice", "quavel_a"}, {"Unknown-Key", "1"}, {"french_liaison", "0"}}, "Unknown G2P option: 'Unknown-Key'"},
    };
    for (const auto& [pairs, message] : cases) {
        OstrevaneTTSOptions o;
        std::string lang;
        EXPECT_EQ(error_of([&] { o.parse_options(pairs, &lang); }), message);
    }
    // The voice was applied, its prefix and the G2P pairs were not.
    OstrevaneTTSOptions o;
    std::string lang;
    // The bad speed stops the loop after the voice has been stored as given, before the later
    // steps run.
    EXPECT_ANY_THROW(o.parse_options({{"voice", "quavel_a"}, {"speed", "x"}, {"french_liaison", "0"}}, &lang));
    EXPECT_EQ(o.voice, "quavel_a");
    EXPECT_EQ(o.vocoder_engine, "auto");
    EXPECT_TRUE(o.g2p.french_liaison);
    // The same object can be parsed again after a failure.
    o.parse_options({{"french_liaison", "0"}}, &lang);
    EXPECT_FALSE(o.g2p.french_liaison);
}

}  // namespace
}  // namespace ostrevane_tts
