/*
 * Checks how pairs of name and value strings become typed settings, and how those become the sizes
 * the voice-activity detector works with. Pairs are written one after another into a
 * TranscriberOptions struct: the name is matched without regard to case, the value is parsed by
 * the type of its field, and a bad pair throws a std::runtime_error whose text is compared here.
 * Parsing does not judge whether a detector size is usable. That happens in
 * vad_settings_from_options, which turns seconds into windows and samples and refuses bad sizes by
 * name.
 */
#include "core/transcriber/transcriber-options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Gives the text of the refusal, or an empty string when the option was accepted. Another
// exception type is not caught and fails the calling test.
std::string error_of(TranscriberOptions& options, const std::string& name, const std::string& value) {
    try {
        apply_transcriber_option(options, name, value);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(TranscriberOptionsTest, DefaultsAreTheDocumentedOnes) {
    const TranscriberOptions o;
    EXPECT_EQ(o.model_source, kModelSourceFiles);
    EXPECT_EQ(o.model_path, nullptr);
    EXPECT_EQ(o.model_arch, -1);
    EXPECT_FLOAT_EQ(o.transcription_interval, 0.5f);
    EXPECT_FLOAT_EQ(o.vad_threshold, 0.5f);
    EXPECT_FLOAT_EQ(o.vad_window_duration, 0.5f);
    EXPECT_EQ(o.vad_hop_size, 512);
    EXPECT_EQ(o.vad_look_behind_sample_count, 8192u);
    EXPECT_FLOAT_EQ(o.vad_max_segment_duration, 15.0f);
    EXPECT_FLOAT_EQ(o.max_tokens_per_second, 6.5f);
    EXPECT_TRUE(o.use_speculative_decoding);
    EXPECT_TRUE(o.decode_incomplete_lines);
    EXPECT_FLOAT_EQ(o.keyterm_boost, 2.0f);
    EXPECT_EQ(o.context_max_terms, 0);
    EXPECT_FLOAT_EQ(o.diarization_cluster_cadence, 2.0f);
    EXPECT_FLOAT_EQ(o.diarization_analyze_cadence, 0.0f);
    EXPECT_FLOAT_EQ(o.diarization_cluster_window_sec, 120.0f);
    EXPECT_TRUE(o.return_audio_data);
    EXPECT_FALSE(o.word_timestamps || o.log_output_text || o.log_ort_run || o.identify_speakers);
}

TEST(TranscriberOptionsTest, NamesAreCaseInsensitiveAndValuesKeepTheirCase) {
    TranscriberOptions o;
    // Blanks around a number are skipped, as in " 0.25\t". Booleans are matched in any case but
    // without trimming, so "TRUE" passes here while " true" is refused further down.
    apply_transcriber_options(o, {{"VAD_Threshold", "0.3"},
                                  {"Save_Input_Wav_Path", "/Tmp/Rec"},
                                  {"word_timestamps", "TRUE"},
                                  {"vad_hop_size", "256"},
                                  {"vad_look_behind_sample_count", "4096"},
                                  {"context", "Ser Radzig"},
                                  {"transcription_interval", " 0.25\t"}});
    EXPECT_FLOAT_EQ(o.vad_threshold, 0.3f);
    EXPECT_EQ(o.save_input_wav_path, "/Tmp/Rec");
    EXPECT_TRUE(o.word_timestamps);
    EXPECT_EQ(o.vad_hop_size, 256);
    EXPECT_EQ(o.vad_look_behind_sample_count, 4096u);
    EXPECT_EQ(o.context, "Ser Radzig");
    EXPECT_FLOAT_EQ(o.transcription_interval, 0.25f);
}

TEST(TranscriberOptionsTest, LaterPairsWinAndSkipTranscriptionIgnoresItsValue) {
    TranscriberOptions o;
    // Pairs are applied in order, so 0.7 replaces 0.2. The mere presence of skip_transcription
    // selects kModelSourceNone.
    apply_transcriber_options(o, {{"vad_threshold", "0.2"}, {"vad_threshold", "0.7"}, {"skip_transcription", "false"}});
    EXPECT_FLOAT_EQ(o.vad_threshold, 0.7f);
    EXPECT_EQ(o.model_source, kModelSourceNone);
}

TEST(TranscriberOptionsTest, KeytermsAreSplitTrimmedAndReplaced) {
    TranscriberOptions o;
    apply_transcriber_option(o, "keyterms", "old");
    // Five commas give six pieces; the three that are empty after trimming spaces and tabs are
    // dropped. The blank inside "Ser Hanush" stays, and the new list replaces "old" instead of
    // adding to it.
    apply_transcriber_option(o, "keyterms", " Radzig ,, \t,Theresa\t, Ser Hanush,");
    EXPECT_EQ(o.keyterms, (std::vector<std::string>{"Radzig", "Theresa", "Ser Hanush"}));
    apply_transcriber_option(o, "keyterms", "");
    EXPECT_TRUE(o.keyterms.empty());
}

TEST(TranscriberOptionsTest, ProvidersUnderBothNames) {
    TranscriberOptions a, b;
    apply_transcriber_option(a, "ort_providers", "cpu");
    // Both names fill the same field, and the value is lowercased on the way in.
    apply_transcriber_option(b, "ort_provider", "CPU");
    EXPECT_EQ(a.ort_providers, b.ort_providers);
    EXPECT_EQ(a.ort_providers, std::vector<std::string>{"cpu"});
    // An empty item between commas is an error here, whereas keyterms drops it silently.
    EXPECT_NE(error_of(a, "ort_providers", "cpu,,coreml"), "");
}

TEST(TranscriberOptionsTest, LogApiCallsIsHandedBackAndSetsNoField) {
    TranscriberOptions o;
    bool tracing = false;
    apply_transcriber_options(o, {{"log_api_calls", "1"}}, &tracing);
    EXPECT_TRUE(tracing);
    apply_transcriber_option(o, "LOG_API_CALLS", "false");  // no switch given: accepted all the same
    // The value is parsed as a boolean even when no switch is passed in, so a bad one is still
    // refused.
    EXPECT_NE(error_of(o, "log_api_calls", "yes"), "");
}

TEST(TranscriberOptionsTest, RefusalsQuoteTheNameOrTheValue) {
    TranscriberOptions o;
    // The message shows the name in lower case, as it was looked up, and the value as given. A
    // hyphen does not stand for an underscore.
    EXPECT_EQ(error_of(o, "VAD_Treshold", "0.3"), "Unknown transcriber option: 'vad_treshold', value=0.3");
    EXPECT_EQ(error_of(o, "vad-threshold", "0.3"), "Unknown transcriber option: 'vad-threshold', value=0.3");
    EXPECT_EQ(error_of(o, "word_timestamps", " true"), "Invalid boolean string: ' true'");
    // rfind with position 0 tests for a prefix. What follows is the standard library's own
    // wording, which differs between platforms.
    EXPECT_EQ(error_of(o, "vad_threshold", "x1").rfind("Invalid float string: 'x1': ", 0), 0u);
    EXPECT_EQ(error_of(o, "vad_hop_size", "many").rfind("Invalid int32_t string: 'many': ", 0), 0u);
    EXPECT_EQ(error_of(o, "vad_look_behind_sample_count", "x").rfind("Invalid size_t string: 'x': ", 0), 0u);
    // A number must be the whole value.
    EXPECT_EQ(error_of(o, "transcription_interval", "0.25s"), "Invalid float string: '0.25s': invalid stof argument");
    // The integer parse takes the 1 and stops at "e", so this is refused for the text left over
    // and not for overflow.
    EXPECT_EQ(error_of(o, "vad_hop_size", "1e30"), "Invalid int32_t string: '1e30': invalid stoi argument");
    EXPECT_EQ(error_of(o, "vad_look_behind_sample_count", "8192 samples"),
              "Invalid size_t string: '8192 samples': invalid stoul argument");
}

TEST(VadSettingsTest, DefaultsGiveTheDetectorsSizes) {
    const VadSettings s = vad_settings_from_options(TranscriberOptions{});
    // 0.5 s at 16000 samples per second is 8000 samples, or 15.6 hops of 512, which gives 16
    // windows. 15 s gives the 240000 samples below.
    EXPECT_EQ(s.window_count, 16);
    EXPECT_EQ(s.hop_size, 512);
    EXPECT_EQ(s.look_behind_sample_count, 8192u);
    EXPECT_EQ(s.max_segment_samples, 240000u);
}

TEST(VadSettingsTest, SizesTheDetectorCannotWorkWithAreRefusedByName) {
    // The setters capture nothing, so the lambdas convert to plain function pointers and the cases
    // fit in a simple array.
    struct Case {
        void (*set)(TranscriberOptions&);
        const char* message;
    };
    // Limits are tested from both sides: a hop of 513 and a look-behind of 480001 are refused
    // here, 512 and 480000 are accepted below. NaN has its own case because it compares false with
    // every number, so a plain check for negative values would let it through.
    const Case cases[] = {
        {[](TranscriberOptions& o) { o.vad_hop_size = 0; }, "vad_hop_size=0"},
        {[](TranscriberOptions& o) { o.vad_hop_size = -4; }, "vad_hop_size=-4"},
        {[](TranscriberOptions& o) { o.vad_hop_size = 513; }, "vad_hop_size=513"},
        {[](TranscriberOptions& o) { o.vad_look_behind_sample_count = 100; }, "vad_look_behind_sample_count=100"},
        // "-1" as parse_size_t reads it: every stream would hold 4294967295 samples.
        {[](TranscriberOptions& o) { apply_transcriber_option(o, "vad_look_behind_sample_count", "-1"); },
         "vad_look_behind_sample_count=4294967295"},
        {[](TranscriberOptions& o) { o.vad_look_behind_sample_count = kMostLookBehindSamples + 1; },
         "vad_look_behind_sample_count=480001"},
        {[](TranscriberOptions& o) { o.vad_window_duration = 0.0f; }, "vad_window_duration=0"},
        {[](TranscriberOptions& o) { o.vad_window_duration = -1.0f; }, "vad_window_duration=-1"},
        {[](TranscriberOptions& o) { o.vad_window_duration = std::numeric_limits<float>::infinity(); },
         "vad_window_duration=inf"},
        {[](TranscriberOptions& o) { o.vad_max_segment_duration = -2.0f; }, "vad_max_segment_duration=-2"},
        {[](TranscriberOptions& o) { o.vad_max_segment_duration = std::numeric_limits<float>::quiet_NaN(); },
         "vad_max_segment_duration=nan"},
    };
    for (const Case& c : cases) {
        TranscriberOptions o;
        // Each case starts from fresh defaults, so the named value is the only one out of place.
        c.set(o);
        try {
            vad_settings_from_options(o);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    TranscriberOptions edge;
    edge.vad_hop_size = 512;
    edge.vad_look_behind_sample_count = 512;
    edge.vad_max_segment_duration = 0.0f;  // no limit
    edge.vad_window_duration = 0.0001f;    // one window
    // 0.0001 s is 1.6 samples, far less than one hop, and still yields a window.
    const VadSettings s = vad_settings_from_options(edge);
    EXPECT_EQ(s.window_count, 1);
    EXPECT_EQ(s.max_segment_samples, 0u);
    edge.vad_look_behind_sample_count = kMostLookBehindSamples;
    EXPECT_EQ(vad_settings_from_options(edge).look_behind_sample_count, 480000u);
}

}  // namespace
