/*
 * Checks how the name and value pairs a C caller passes become settings, from the raw array to
 * filled records, and which text and kind of error each bad pair gives. On the transcriber's path
 * the steps are chained: options_to_pairs lowers the names, take_log_api_calls removes the tracing
 * switch, and parse_transcriber_options fills the record. The G2P parsers take the caller's array
 * directly and read the tracing switch themselves. Errors are compared as text through error_of,
 * and ArgumentRefused is told apart by type where the code returned to the caller depends on it.
 * The tracing switch is shared by the whole process, so the fixture turns it off after each test.
 */
#include "core/ostrevane-c-api/api-options.h"

#include <gtest/gtest.h>

#include <functional>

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
    // Turns tracing off rather than restoring a saved value. Some tests here end with it on, and a
    // later test in the same process would otherwise start that way.
    void TearDown() override { set_api_tracing(false); }
};

// Both functions keep order, hyphens, blanks and values. They differ only in the case of the name,
// which options_to_raw_pairs leaves alone so that messages can quote it as given.
TEST_F(OptionsTest, PairsLowerCaseNamesOnly) {
    const ApiOption options[] = {{"Vad-Threshold ", " 0.3 "}, {"Keyterms", ""}};
    EXPECT_EQ(options_to_pairs(options, 2), (OptionPairs{{"vad-threshold ", " 0.3 "}, {"keyterms", ""}}));
    EXPECT_EQ(options_to_raw_pairs(options, 2), (OptionPairs{{"Vad-Threshold ", " 0.3 "}, {"Keyterms", ""}}));
    // A null array with a count above zero and a real array with a count of zero both mean no
    // options, and neither is an error.
    EXPECT_TRUE(options_to_pairs(nullptr, 4).empty());
    EXPECT_TRUE(options_to_pairs(options, 0).empty());
    EXPECT_TRUE(options_to_raw_pairs(nullptr, 2).empty());

    // A missing name or value is refused, not read as an empty text.
    const ApiOption nameless[] = {{"a", "1"}, {nullptr, "x"}};
    const ApiOption valueless[] = {{"Keyterms", nullptr}};
    // The index in the message counts from 0: the pair {"a", "1"} is accepted first, so the null
    // name is option 1. Where only the value is null, the name is quoted too, in the caller's own
    // case.
    EXPECT_EQ(error_of([&] { options_to_pairs(nameless, 2); }), "option 1 has a null name");
    EXPECT_EQ(error_of([&] { options_to_raw_pairs(valueless, 1); }), "option 0 (Keyterms) has a null value");
    // The override list reads the caller's array itself, so it has to refuse a null name on its
    // own.
    std::vector<std::string> ids;
    EXPECT_THROW(g2p_dependency_override_ids(nameless, 2, ids), ArgumentRefused);
}

TEST_F(OptionsTest, NumbersAreCheckedAgainstTheirRange) {
    // After the two limits comes a flag that shuts out the lower one: "clip" refuses 0 but takes
    // 60, while "hop" takes both 1 and 512. The reader decides whether the text must be a whole
    // number, and so the wording of the message.
    const NumberRule rules[] = {{"speed", 0.1, 10.0}, {"clip", 0.0, 60.0, true}, {"hop", 1, 512, false, NumberReader::int32}};
    struct Case {
        OptionPairs pairs;
        // When true, names are normalised before they are matched, so "Speed" falls under the rule
        // for "speed". The message still quotes the name as given.
        bool normalise;
        const char* error;
        bool refused;  // -3 (ArgumentRefused) rather than -1
    };
    // The first row holds what must pass: an upper limit met exactly, "nan" under a name that has
    // no rule, and a whole number with a plus sign and blanks around it. Further down, 1e99 is too
    // large for a float yet is refused for its range like 1e30, not reported as unreadable.
    const std::vector<Case> cases = {
        {{{"speed", "1.5"}, {"clip", "60"}, {"other", "nan"}, {"hop", " +512\t"}}, true, nullptr, false},
        {{{"Speed", "1e30"}}, true, "option Speed=1e30 is refused: it must be a finite number from 0.1 to 10", true},
        {{{"Speed", "1e30"}}, false, nullptr, false},  // compared as it stands: no rule
        {{{"speed", "NaN"}}, false, "option speed=NaN is refused: it must be a finite number from 0.1 to 10", true},
        {{{"speed", "-inf"}}, false, "option speed=-inf is refused: it must be a finite number from 0.1 to 10", true},
        {{{"speed", "1e99"}}, false, "option speed=1e99 is refused: it must be a finite number from 0.1 to 10", true},
        {{{"clip", "0"}}, false, "option clip=0 is refused: it must be a finite number above 0 and at most 60", true},
        // A number in another form than a decimal integer is no value for a whole one.
        {{{"hop", "2.0"}}, false, "option hop=2.0 is refused: it must be a whole number from 1 to 512", true},
        {{{"hop", "0x10"}}, false, "option hop=0x10 is refused: it must be a whole number from 1 to 512", true},
        {{{"hop", "99999999999999999999"}}, false,
         "option hop=99999999999999999999 is refused: it must be a whole number from 1 to 512", true},
        // The whole value must be the number.
        {{{"speed", "1.5x"}}, false,
         "Invalid float string: '1.5x': invalid stof argument; option speed must be a finite number from 0.1 to 10",
         false},
        {{{"speed", " \t"}}, false,
         "Invalid float string: ' \t': invalid stof argument; option speed must be a finite number from 0.1 to 10",
         false},
        {{{"hop", "4 8"}}, false,
         "Invalid int32_t string: '4 8': invalid stoi argument; option hop must be a whole number from 1 to 512", false},
    };
    for (const Case& c : cases) {
        bool refused = false;
        const std::string error = error_of([&] {
            try {
                check_numbers(c.pairs, rules, c.normalise);
            } catch (const ArgumentRefused&) {
                // error_of hands back only the text, so the type is noted here and the exception
                // thrown on for its message to be read.
                refused = true;
                throw;
            }
        });
        // A null error in a row stands for success, for which error_of answers "no error".
        EXPECT_EQ(error, c.error != nullptr ? c.error : "no error") << c.pairs.front().first << "=" << c.pairs.front().second;
        EXPECT_EQ(refused, c.refused) << error;
    }
}

TEST_F(OptionsTest, TheTracingOptionIsTakenOutAndTheLastOneWins) {
    // The name is matched exactly as it stands: "log-api-calls" stays in the rest, since hyphens
    // are not turned into underscores here. Of the two exact matches the later wins, so "1" and
    // then "FALSE" leaves tracing off. The other pairs keep their order.
    const OptionPairs rest = take_log_api_calls({{"log_api_calls", "1"}, {"vad_threshold", "0.3"},
                                                 {"log-api-calls", "1"}, {"log_api_calls", "FALSE"}});
    EXPECT_EQ(rest, (OptionPairs{{"vad_threshold", "0.3"}, {"log-api-calls", "1"}}));
    EXPECT_FALSE(api_tracing());
    // Only the effect on the switch matters here, so the returned pairs are dropped. Case is
    // ignored in the value.
    take_log_api_calls({{"log_api_calls", "TRUE"}});
    EXPECT_TRUE(api_tracing());
    EXPECT_EQ(error_of([] { take_log_api_calls({{"log_api_calls", "on"}}); }), "Invalid boolean string: 'on'");
    // A value that cannot be read throws before the switch is touched, so tracing stays on from
    // the call before.
    EXPECT_TRUE(api_tracing());
}

TEST_F(OptionsTest, TranscriberKeysSetTheirFields) {
    TranscriberOptions options;
    // Set to files first, so that the change to none further down can only come from the
    // skip_transcription key.
    options.model_source = kModelSourceFiles;
    // The count of 9 must match the pairs in the list. The temporary vector lives until the end of
    // this whole statement, so its data() stays valid through the nested calls.
    parse_transcriber_options(take_log_api_calls(options_to_pairs(
                                  std::vector<ApiOption>{{"VAD_THRESHOLD", "0.3"},
                                                         {"transcription_interval", " 0.25"},
                                                         {"word_timestamps", "TRUE"},
                                                         {"keyterms", " Rattay , ,Sasau town,,"},
                                                         {"skip_transcription", "false"},
                                                         {"context_max_terms", "7"},
                                                         {"context_max_terms", "9"},
                                                         {"context", " the smith "},
                                                         {"log_api_calls", "0"}}
                                      .data(),
                                  9)),
                              options);
    EXPECT_FLOAT_EQ(options.vad_threshold, 0.3f);
    EXPECT_FLOAT_EQ(options.transcription_interval, 0.25f);
    EXPECT_TRUE(options.word_timestamps);
    // The list is split at commas, each term is trimmed and empty ones are dropped: " Rattay ,
    // ,Sasau town,," has five parts, of which two remain. A blank inside a term is kept.
    EXPECT_EQ(options.keyterms, (std::vector<std::string>{"Rattay", "Sasau town"}));
    // The key counts by being present: its value was "false", and the model source is still none.
    EXPECT_EQ(options.model_source, kModelSourceNone);
    EXPECT_EQ(options.context_max_terms, 9);  // the later pair wins
    // Unlike key terms, the context text keeps its outer blanks.
    EXPECT_EQ(options.context, " the smith ");

    TranscriberOptions defaults;
    // With no pairs the record keeps its defaults.
    parse_transcriber_options({}, defaults);
    EXPECT_FLOAT_EQ(defaults.vad_threshold, 0.5f);
    EXPECT_TRUE(defaults.keyterms.empty());
}

// Each key, a value unlike the default, and the field it must land in: a key
// that is accepted but read into no field (or the wrong one) fails its row.
TEST_F(OptionsTest, EveryTranscriberKeyLandsInItsField) {
    using O = TranscriberOptions;
    struct Row {
        const char* key;
        const char* value;
        // Asked twice for each row: it must be false on a fresh record and true after the key is
        // read.
        std::function<bool(const O&)> landed;
    };
    // Switches that are on by default are given "0" or "false", since "1" would change nothing.
    // Each row is parsed alone, so its value must also agree with the defaults of the options
    // checked together with it. ort_provider and ort_providers fill the same list.
    const std::vector<Row> rows = {
        {"skip_transcription", "x", [](const O& o) { return o.model_source == kModelSourceNone; }},
        {"transcription_interval", "1", [](const O& o) { return o.transcription_interval == 1.0f; }},
        {"vad_threshold", "0.4", [](const O& o) { return o.vad_threshold == 0.4f; }},
        {"vad_window_duration", "0.3", [](const O& o) { return o.vad_window_duration == 0.3f; }},
        {"vad_hop_size", "256", [](const O& o) { return o.vad_hop_size == 256; }},
        {"vad_look_behind_sample_count", "4096", [](const O& o) { return o.vad_look_behind_sample_count == 4096u; }},
        {"vad_max_segment_duration", "10", [](const O& o) { return o.vad_max_segment_duration == 10.0f; }},
        {"max_tokens_per_second", "5", [](const O& o) { return o.max_tokens_per_second == 5.0f; }},
        {"use_speculative_decoding", "0", [](const O& o) { return !o.use_speculative_decoding; }},
        {"decode_incomplete_lines", "false", [](const O& o) { return !o.decode_incomplete_lines; }},
        {"keyterms", "a", [](const O& o) { return o.keyterms == std::vector<std::string>{"a"}; }},
        {"keyterm_boost", "3", [](const O& o) { return o.keyterm_boost == 3.0f; }},
        {"context", "c", [](const O& o) { return o.context == "c"; }},
        {"context_max_terms", "4", [](const O& o) { return o.context_max_terms == 4; }},
        {"identify_speakers", "1", [](const O& o) { return o.identify_speakers; }},
        {"diarization_cluster_cadence", "1", [](const O& o) { return o.diarization_cluster_cadence == 1.0f; }},
        {"diarization_analyze_cadence", "1", [](const O& o) { return o.diarization_analyze_cadence == 1.0f; }},
        {"diarization_cluster_window_sec", "60", [](const O& o) { return o.diarization_cluster_window_sec == 60.0f; }},
        {"diarization_model_dir", "d", [](const O& o) { return o.diarization_model_dir == "d"; }},
        {"save_input_wav_path", "w", [](const O& o) { return o.save_input_wav_path == "w"; }},
        {"log_ort_run", "1", [](const O& o) { return o.log_ort_run; }},
        {"return_audio_data", "0", [](const O& o) { return !o.return_audio_data; }},
        {"log_output_text", "1", [](const O& o) { return o.log_output_text; }},
        {"word_timestamps", "1", [](const O& o) { return o.word_timestamps; }},
        {"spelling_model_path", "s", [](const O& o) { return o.spelling_model_path == "s"; }},
        {"ort_providers", "cpu", [](const O& o) { return o.ort_providers == std::vector<std::string>{"cpu"}; }},
        {"ort_provider", "cpu", [](const O& o) { return o.ort_providers == std::vector<std::string>{"cpu"}; }},
        {"coreml_cache_dir", "c", [](const O& o) { return o.coreml_cache_dir == "c"; }},
    };
    for (const Row& row : rows) {
        O options;
        // Without this a key read into no field could pass unseen, because the field would already
        // hold the expected value. ASSERT ends the whole test at the first such row.
        ASSERT_FALSE(row.landed(options)) << row.key << ": the row's value is the default";
        EXPECT_EQ(error_of([&] { parse_transcriber_options({{row.key, row.value}}, options); }), "no error") << row.key;
        EXPECT_TRUE(row.landed(options)) << row.key << "=" << row.value;
    }
}

TEST_F(OptionsTest, TranscriberRefusalsNameTheOptionAndValue) {
    struct Case {
        std::string name, value, error;
        bool checked_first;  // a number is checked before any pair is applied
    };
    // Each error is matched as a beginning only, so the look-behind row can stop before its range.
    // The last row has a readable number but is refused against the default hop, a check made
    // after the pairs are applied, hence false.
    const std::vector<Case> cases = {
        {"vad-threshold", "0.3", "Unknown transcriber option: 'vad-threshold', value=0.3", false},
        {"transcription_interval", "x0.25",
         "Invalid float string: 'x0.25': invalid stof argument; option transcription_interval must be a finite "
         "number from 0 to 3600",
         true},
        {"vad_hop_size", "big",
         "Invalid int32_t string: 'big': invalid stoi argument; option vad_hop_size must be a whole number from 1 to 512",
         true},
        {"vad_look_behind_sample_count", "lots",
         "Invalid size_t string: 'lots': invalid stoul argument; option vad_look_behind_sample_count must be ", true},
        {"word_timestamps", " true", "Invalid boolean string: ' true'", false},
        // Sizes the detector refuses together are refused as arguments.
        {"vad_look_behind_sample_count", "256",
         "Invalid transcriber option vad_look_behind_sample_count=256: the look-behind must hold at least one hop",
         false},
    };
    for (const Case& c : cases) {
        TranscriberOptions options;
        const std::string error =
            error_of([&] { parse_transcriber_options({{"vad_threshold", "0.2"}, {c.name, c.value}}, options); });
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        // Otherwise pairs before the refused one stay applied to the discarded record.
        EXPECT_FLOAT_EQ(options.vad_threshold, c.checked_first ? 0.5f : 0.2f) << c.name;
    }
    TranscriberOptions options;
    // One sample short of the hop is enough to be refused, and by type as an argument error.
    EXPECT_THROW(parse_transcriber_options({{"vad_hop_size", "512"}, {"vad_look_behind_sample_count", "511"}}, options),
                 ArgumentRefused);
}

TEST_F(OptionsTest, G2pLayerTakesRootLanguageAndRetiredKeys) {
    OstrevaneG2POptions g2p;
    // The language and its flag start with wrong values, to show that the call overwrites them.
    std::string language = "stale";
    bool language_set = true;
    // Three spellings name the root, and the last one that is not blank wins: "/a", then "/b"
    // trimmed, then " \t", which changes nothing. The two bundle keys are accepted with whatever
    // value and have no effect checked here.
    const ApiOption options[] = {{"TTS_ROOT", "/a"},       {"Model-Root", " /b\t"}, {"g2p_root", " \t"},
                                 {"LANG", " fr "},         {"bundle_g2p_data", "?"}, {"use_bundled_cpp_g2p_data", ""},
                                 {"log_api_calls", "true"}};
    parse_g2p_options(options, 7, g2p, language, language_set);
    EXPECT_EQ(g2p.g2p_root, "/b");
    EXPECT_EQ(language, "fr");
    EXPECT_TRUE(language_set);
    EXPECT_TRUE(api_tracing());

    const ApiOption empty_language[] = {{"language", "  "}};
    // A blank language still counts as given: the text becomes empty and the flag is true. The
    // next call, with no options, sets the flag to false, so the flag tells the two cases apart.
    parse_g2p_options(empty_language, 1, g2p, language, language_set);
    EXPECT_EQ(language, "");
    EXPECT_TRUE(language_set);
    parse_g2p_options(nullptr, 0, g2p, language, language_set);
    EXPECT_FALSE(language_set);

    // Synthesis names are the G2P settings' to refuse here, as given.
    const ApiOption speed[] = {{"Speed", "1.2"}};
    EXPECT_EQ(error_of([&] { parse_g2p_options(speed, 1, g2p, language, language_set); }),
              "Unknown G2P option: 'Speed'");
    // Here the hyphenated spelling does reach the tracing switch, unlike in take_log_api_calls,
    // because this parser normalises names first.
    const ApiOption bad_switch[] = {{"log-api-calls", "sometimes"}};
    EXPECT_EQ(error_of([&] { parse_g2p_options(bad_switch, 1, g2p, language, language_set); }),
              "Invalid boolean string: 'sometimes'");
}

TEST_F(OptionsTest, G2pAssetListPassesOverSynthesisKeys) {
    OstrevaneG2POptions g2p;
    // Keys of the speech side are skipped without an error so that one option list can serve both
    // calls, and path_root is one more spelling of the root.
    const ApiOption fine[] = {{"speed", "1.5"}, {"Vocoder-Engine", "piper"}, {"piper_noise_w", "0.8"},
                              {"lang", "de"},   {"path_root", "/r"}};
    EXPECT_EQ(error_of([&] { parse_g2p_dependency_options(fine, 5, g2p); }), "no error");
    EXPECT_EQ(g2p.g2p_root, "/r");
    // Not each synthesis name is passed over: this one is refused like an unknown key.
    const ApiOption zipvoice[] = {{"zipvoice_num_step", "8"}};
    EXPECT_EQ(error_of([&] { parse_g2p_dependency_options(zipvoice, 1, g2p); }),
              "Unknown G2P option: 'zipvoice_num_step'");
    // No options at all: the record is left alone.
    OstrevaneG2POptions untouched;
    untouched.g2p_root = "/kept";
    // The array holds a key that was refused just above, so the count of 0 must keep it from being
    // read.
    parse_g2p_dependency_options(zipvoice, 0, untouched);
    parse_g2p_dependency_options(nullptr, 3, untouched);
    EXPECT_EQ(untouched.g2p_root, "/kept");
}

TEST_F(OptionsTest, OverrideIdsAreListedOnce) {
    // The list is added to, not cleared, and an id already in it is not repeated.
    std::vector<std::string> ids = {"portuguese_dict_path"};
    const ApiOption options[] = {{"OOV-ONNX-OVERRIDE", "/m.ort"}, {"oov_onnx_override", "/n.ort"},
                                 {"oov_onnx_config", " \t"}, {"portuguese_dict_path", "/p"}, {"speed", "1"}};
    // Both spellings of oov_onnx_override give one id, a blank value gives none, and speed is
    // passed over as it names no file to override.
    g2p_dependency_override_ids(options, 5, ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"portuguese_dict_path", "oov_onnx_override"}));
    g2p_dependency_override_ids(nullptr, 6, ids);
    EXPECT_EQ(ids.size(), 2u);
}

TEST_F(OptionsTest, TextHelpers) {
    // Case and hyphens are changed but the trailing blank stays. A null name gives an empty text
    // instead of an error.
    EXPECT_EQ(normalize_option_name("Model-ROOT "), "model_root ");
    EXPECT_EQ(normalize_option_name(nullptr), "");

    // Blanks around the number are allowed, but the rest of the text must be the number and must
    // fit int32_t: 2147483647 is read, and one more gives no value.
    const std::vector<std::pair<std::string, std::optional<int32_t>>> ints = {
        {" 42\t", 42},         {"-7", -7},           {"+3", 3},   {"", std::nullopt},
        {" \t", std::nullopt}, {"4x", std::nullopt}, {"1 2", std::nullopt},
        {"2147483647", 2147483647}, {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}};
    for (const auto& [text, value] : ints) EXPECT_EQ(parse_optional_int(text), value) << text;

    char* copy = copy_for_caller(std::string("a\0b", 3));
    ASSERT_NE(copy, nullptr);
    // The length is passed because a plain C string would end at the inner zero. The copy holds
    // the three bytes and a closing zero, four in all.
    EXPECT_EQ(std::string(copy, 4), std::string("a\0b\0", 4));
    // The copy belongs to the caller and is released with the library's own function.
    ostrevane_free_buffer(copy);
}

}  // namespace
}  // namespace ostrevane_api
