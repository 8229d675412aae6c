#include "core/ostrevane-c-api/api-options.h"

#include <gtest/gtest.h>

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/transcriber/transcriber-options.h"
#include "tests/support/error_of.h"

namespace ostrevane_api {
namespace {

using ostrevane::testing::error_of;
using ostrevane_tts::OstrevaneG2POptions;

// Keeps the tracing switch as it was before the test.
class OptionsTest : public ::testing::Test {
protected:
    void TearDown() override { set_api_tracing(false); }
};

TEST_F(OptionsTest, PairsLowerCaseNamesOnly) {
    const ApiOption options[] = {{"Vad-Threshold ", " 0.3 "}, {"Keyterms", ""}};
    EXPECT_EQ(options_to_pairs(options, 2), (OptionPairs{{"vad-threshold ", " 0.3 "}, {"keyterms", ""}}));
    EXPECT_EQ(options_to_raw_pairs(options, 2), (OptionPairs{{"Vad-Threshold ", " 0.3 "}, {"Keyterms", ""}}));
    EXPECT_TRUE(options_to_pairs(nullptr, 4).empty());
    EXPECT_TRUE(options_to_pairs(options, 0).empty());
    EXPECT_TRUE(options_to_raw_pairs(nullptr, 2).empty());

    // A missing name or value is refused, not read as an empty text.
    const ApiOption nameless[] = {{"a", "1"}, {nullptr, "x"}};
    const ApiOption valueless[] = {{"Keyterms", nullptr}};
    EXPECT_EQ(error_of([&] { options_to_pairs(nameless, 2); }), "option 1 has a null name");
    EXPECT_EQ(error_of([&] { options_to_raw_pairs(valueless, 1); }), "option 0 (Keyterms) has a null value");
    std::vector<std::string> ids;
    EXPECT_THROW(g2p_dependency_override_ids(nameless, 2, ids), ArgumentRefused);
}

TEST_F(OptionsTest, NumbersAreCheckedAgainstTheirRange) {
    const NumberRule rules[] = {{"speed", 0.1, 10.0}, {"clip", 0.0, 60.0, true}};
    struct Case {
        OptionPairs pairs;
        bool normalise;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{{"speed", "1.5"}, {"clip", "60"}, {"other", "nan"}}, true, nullptr},
        {{{"Speed", "1e30"}}, true, "option Speed=1e30 is refused: it must be a finite number from 0.1 to 10"},
        {{{"Speed", "1e30"}}, false, nullptr},  // compared as it stands: no rule
        {{{"speed", "NaN"}}, false, "option speed=NaN is refused: it must be a finite number from 0.1 to 10"},
        {{{"speed", "-inf"}}, false, "option speed=-inf is refused: it must be a finite number from 0.1 to 10"},
        {{{"clip", "0"}}, false, "option clip=0 is refused: it must be a finite number above 0 and at most 60"},
        // Blank or no number: the family's own reader reports it.
        {{{"speed", " \t"}, {"speed", "fast"}, {"speed", "1e99"}}, false, nullptr},
    };
    for (const Case& c : cases) {
        const std::string error = error_of([&] { check_numbers(c.pairs, rules, c.normalise); });
        EXPECT_EQ(error, c.error != nullptr ? c.error : "no error") << c.pairs.front().first << "=" << c.pairs.front().second;
    }
}

TEST_F(OptionsTest, TheTracingOptionIsTakenOutAndTheLastOneWins) {
    const OptionPairs rest = take_log_api_calls({{"log_api_calls", "1"}, {"vad_threshold", "0.3"},
                                                 {"log-api-calls", "1"}, {"log_api_calls", "FALSE"}});
    EXPECT_EQ(rest, (OptionPairs{{"vad_threshold", "0.3"}, {"log-api-calls", "1"}}));
    EXPECT_FALSE(api_tracing());
    take_log_api_calls({{"log_api_calls", "TRUE"}});
    EXPECT_TRUE(api_tracing());
    EXPECT_EQ(error_of([] { take_log_api_calls({{"log_api_calls", "on"}}); }), "Invalid boolean string: 'on'");
    EXPECT_TRUE(api_tracing());
}

TEST_F(OptionsTest, TranscriberKeysSetTheirFields) {
    TranscriberOptions options;
    options.model_source = kModelSourceFiles;
    parse_transcriber_options(take_log_api_calls(options_to_pairs(
                                  std::vector<ApiOption>{{"VAD_THRESHOLD", "0.3"},
                                                         {"transcription_interval", "0.25s"},
                                                         {"word_timestamps", "TRUE"},
                                                         {"keyterms", " Rattay , ,Sasau town,,"},
                                                         {"skip_transcription", "false"},
                                                         {"context_max_terms", "7"},
                                                         {"context_max_terms", "9"},
                                                         {"vad_look_behind_sample_count", "4096"},
                                                         {"context", " the smith "},
                                                         {"log_api_calls", "0"}}
                                      .data(),
                                  10)),
                              options);
    EXPECT_FLOAT_EQ(options.vad_threshold, 0.3f);
    EXPECT_FLOAT_EQ(options.transcription_interval, 0.25f);
    EXPECT_TRUE(options.word_timestamps);
    EXPECT_EQ(options.keyterms, (std::vector<std::string>{"Rattay", "Sasau town"}));
    EXPECT_EQ(options.model_source, kModelSourceNone);
    EXPECT_EQ(options.context_max_terms, 9);
    EXPECT_EQ(options.vad_look_behind_sample_count, 4096u);
    EXPECT_EQ(options.context, " the smith ");

    // Every key of the table is known.
    TranscriberOptions all;
    const OptionPairs every_key = {
        {"skip_transcription", "x"}, {"transcription_interval", "1"}, {"vad_threshold", "0.4"},
        {"vad_window_duration", "0.3"}, {"vad_hop_size", "256"}, {"vad_look_behind_sample_count", "512"},
        {"vad_max_segment_duration", "10"}, {"max_tokens_per_second", "5"}, {"use_speculative_decoding", "0"},
        {"decode_incomplete_lines", "false"}, {"keyterms", "a"}, {"keyterm_boost", "3"}, {"context", "c"},
        {"context_max_terms", "4"}, {"identify_speakers", "0"}, {"diarization_cluster_cadence", "1"},
        {"diarization_analyze_cadence", "1"}, {"diarization_cluster_window_sec", "60"},
        {"diarization_model_dir", "d"}, {"save_input_wav_path", "w"}, {"log_ort_run", "0"},
        {"return_audio_data", "0"}, {"log_output_text", "0"}, {"word_timestamps", "1"},
        {"spelling_model_path", "s"}, {"ort_providers", "cpu"}, {"ort_provider", "cpu"}, {"coreml_cache_dir", "c"}};
    EXPECT_EQ(every_key.size(), 28u);
    EXPECT_EQ(error_of([&] { parse_transcriber_options(every_key, all); }), "no error");
    EXPECT_FALSE(all.return_audio_data);
    EXPECT_EQ(all.vad_hop_size, 256);

    TranscriberOptions defaults;
    parse_transcriber_options({}, defaults);
    EXPECT_FLOAT_EQ(defaults.vad_threshold, 0.5f);
    EXPECT_TRUE(defaults.keyterms.empty());
}

TEST_F(OptionsTest, TranscriberRefusalsNameTheOptionAndValue) {
    struct Case {
        std::string name, value, error;
    };
    const std::vector<Case> cases = {
        {"vad-threshold", "0.3", "Unknown transcriber option: 'vad-threshold', value=0.3"},
        {"transcription_interval", "x0.25", "Invalid float string: 'x0.25': "},
        {"vad_hop_size", "big", "Invalid int32_t string: 'big': "},
        {"vad_look_behind_sample_count", "lots", "Invalid size_t string: 'lots': "},
        {"word_timestamps", " true", "Invalid boolean string: ' true'"},
    };
    for (const Case& c : cases) {
        TranscriberOptions options;
        const std::string error =
            error_of([&] { parse_transcriber_options({{"vad_threshold", "0.2"}, {c.name, c.value}}, options); });
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        // Pairs before the refused one stay applied to the discarded record.
        EXPECT_FLOAT_EQ(options.vad_threshold, 0.2f);
    }
}

TEST_F(OptionsTest, G2pLayerTakesRootLanguageAndRetiredKeys) {
    OstrevaneG2POptions g2p;
    std::string language = "stale";
    bool language_set = true;
    const ApiOption options[] = {{"TTS_ROOT", "/a"},       {"Model-Root", " /b\t"}, {"g2p_root", " \t"},
                                 {"LANG", " fr "},         {"bundle_g2p_data", "?"}, {"use_bundled_cpp_g2p_data", ""},
                                 {"log_api_calls", "true"}};
    parse_g2p_options(options, 7, g2p, language, language_set);
    EXPECT_EQ(g2p.g2p_root, "/b");
    EXPECT_EQ(language, "fr");
    EXPECT_TRUE(language_set);
    EXPECT_TRUE(api_tracing());

    const ApiOption empty_language[] = {{"language", "  "}};
    parse_g2p_options(empty_language, 1, g2p, language, language_set);
    EXPECT_EQ(language, "");
    EXPECT_TRUE(language_set);
    parse_g2p_options(nullptr, 0, g2p, language, language_set);
    EXPECT_FALSE(language_set);

    // Synthesis names are the G2P settings' to refuse here, as given.
    const ApiOption speed[] = {{"Speed", "1.2"}};
    EXPECT_EQ(error_of([&] { parse_g2p_options(speed, 1, g2p, language, language_set); }),
              "Unknown G2P option: 'Speed'");
    const ApiOption bad_switch[] = {{"log-api-calls", "sometimes"}};
    EXPECT_EQ(error_of([&] { parse_g2p_options(bad_switch, 1, g2p, language, language_set); }),
              "Invalid boolean string: 'sometimes'");
}

TEST_F(OptionsTest, G2pAssetListPassesOverSynthesisKeys) {
    OstrevaneG2POptions g2p;
    const ApiOption fine[] = {{"speed", "1.5"}, {"Vocoder-Engine", "piper"}, {"piper_noise_w", "0.8"},
                              {"lang", "de"},   {"path_root", "/r"}};
    EXPECT_EQ(error_of([&] { parse_g2p_dependency_options(fine, 5, g2p); }), "no error");
    EXPECT_EQ(g2p.g2p_root, "/r");
    const ApiOption zipvoice[] = {{"zipvoice_num_step", "8"}};
    EXPECT_EQ(error_of([&] { parse_g2p_dependency_options(zipvoice, 1, g2p); }),
              "Unknown G2P option: 'zipvoice_num_step'");
    // No options at all: the record is left alone.
    OstrevaneG2POptions untouched;
    untouched.g2p_root = "/kept";
    parse_g2p_dependency_options(zipvoice, 0, untouched);
    parse_g2p_dependency_options(nullptr, 3, untouched);
    EXPECT_EQ(untouched.g2p_root, "/kept");
}

TEST_F(OptionsTest, OverrideIdsAreListedOnce) {
    std::vector<std::string> ids = {"portuguese_dict_path"};
    const ApiOption options[] = {{"OOV-ONNX-OVERRIDE", "/m.ort"}, {"oov_onnx_override", "/n.ort"},
                                 {"oov_onnx_config", " \t"}, {"portuguese_dict_path", "/p"}, {"speed", "1"}};
    g2p_dependency_override_ids(options, 5, ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"portuguese_dict_path", "oov_onnx_override"}));
    g2p_dependency_override_ids(nullptr, 6, ids);
    EXPECT_EQ(ids.size(), 2u);
}

TEST_F(OptionsTest, TextHelpers) {
    EXPECT_EQ(normalize_option_name("Model-ROOT "), "model_root ");
    EXPECT_EQ(normalize_option_name(nullptr), "");

    const std::vector<std::pair<std::string, std::optional<int32_t>>> ints = {
        {" 42\t", 42},         {"-7", -7},           {"+3", 3},   {"", std::nullopt},
        {" \t", std::nullopt}, {"4x", std::nullopt}, {"1 2", std::nullopt},
        {"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}};
    for (const auto& [text, value] : ints) EXPECT_EQ(parse_optional_int(text), value) << text;

    char* copy = copy_for_caller(std::string("a\0b", 3));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy, 4), std::string("a\0b\0", 4));
    ostrevane_free_buffer(copy);
}

}  // namespace
}  // namespace ostrevane_api
