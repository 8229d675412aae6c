// Every numeric option of every family of the exported functions, given the
// values a careless or hostile caller passes: the whole value must be the
// number, and a number outside the option's range is refused before any work.

#include "core/ostrevane-c-api/ostrevane.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/comma_locale.h"

namespace {

std::string quavel_root() { return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/quavel_small"; }

// One call of a family with the one option; returns its code, and frees what
// a call that was accepted made.
using FamilyCall = std::function<int32_t(const ApiOption& option)>;

struct Family {
    const char* name;
    FamilyCall call;
    int32_t accepted;  // the code when the option is taken (a handle: 0 or more)
    std::vector<const char*> options;
    std::vector<const char*> taking_minus_one;  // options whose range holds -1
};

struct Outcome {
    int32_t code;
    std::string line;
};

Outcome run(const Family& family, const char* name, const char* value) {
    const ApiOption option{name, value};
    ::testing::internal::CaptureStderr();
    const int32_t code = family.call(option);
    return {code, ::testing::internal::GetCapturedStderr()};
}

// 0 for a transcriber made (and freed again), else the code.
int32_t load_transcriber_with(std::vector<ApiOption> options) {
    options.insert(options.begin(), {"skip_transcription", "1"});
    const int32_t handle = ostrevane_load_transcriber_from_files(nullptr, OSTREVANE_MODEL_ARCH_TINY_STREAMING,
                                                                 options.data(), options.size(), OSTREVANE_VERSION);
    if (handle >= 0) ostrevane_free_transcriber(handle);
    return handle < 0 ? handle : 0;
}

int32_t load_transcriber(const ApiOption& option) { return load_transcriber_with({option}); }

int32_t create_synthesizer(const ApiOption& option) {
    const std::string root = quavel_root();
    const ApiOption options[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}, option};
    const int32_t handle = ostrevane_create_tts_synthesizer_from_files("en", nullptr, 0, options, 3, OSTREVANE_VERSION);
    if (handle >= 0) ostrevane_free_tts_synthesizer(handle);
    return handle < 0 ? handle : 0;
}

// Per-call options are read before the handle is looked up: an unknown one
// answers -2 for a value that was taken.
int32_t speak_once(const ApiOption& option) {
    float* audio = nullptr;
    size_t count = 0;
    int32_t rate = 0;
    const int32_t code = ostrevane_text_to_speech(987654, "Hello.", &option, 1, &audio, &count, &rate);
    ostrevane_free_buffer(audio);
    return code;
}

int32_t list_synthesis_files(const ApiOption& option) {
    char* json = nullptr;
    const int32_t code = ostrevane_get_tts_dependencies("en_us", &option, 1, &json);
    ostrevane_free_buffer(json);
    return code;
}

int32_t split_utterances(const ApiOption& option) {
    char* json = nullptr;
    const int32_t code = ostrevane_tts_split_utterances("en", "One. Two.", &option, 1, &json);
    ostrevane_free_buffer(json);
    return code;
}

int32_t extract_clip(int32_t synthesizer, const ApiOption& option) {
    const std::vector<float> silence(16000, 0.0f);
    SpeechClip clip{};
    const int32_t code =
        ostrevane_extract_speech_clip(silence.data(), silence.size(), 16000, synthesizer, &option, 1, &clip);
    ostrevane_free_buffer(clip.samples);
    ostrevane_free_buffer(clip.transcript);
    return code;
}

bool named(const std::vector<const char*>& names, const char* name) {
    for (const char* n : names)
        if (std::string(n) == name) return true;
    return false;
}

TEST(OptionNumbers, EveryNumericOptionReadsItsWholeValueWithinItsRange) {
    const std::string root = quavel_root();
    const ApiOption voice[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}};
    const int32_t synthesizer = ostrevane_create_tts_synthesizer_from_files("en", nullptr, 0, voice, 2, OSTREVANE_VERSION);
    ASSERT_GE(synthesizer, 0) << "the speech clip needs a synthesizer";

    const std::vector<const char*> synthesis = {
        "speed", "output_volume", "piper_output_volume", "piper_noise_scale", "piper_noise_scale_override",
        "piper_noise_w", "piper_noise_w_override", "zipvoice_guidance_scale", "guidance_scale", "zipvoice_t_shift",
        "t_shift", "quavel_temperature", "temperature", "quavel_duration_delta", "duration_delta",
        "zipvoice_num_step", "num_step", "zipvoice_clone_sample_rate", "clone_sample_rate", "quavel_seed", "seed"};
    const std::vector<const char*> synthesis_taking_minus_one = {
        "zipvoice_guidance_scale", "guidance_scale", "zipvoice_t_shift", "t_shift", "quavel_temperature",
        "temperature", "quavel_duration_delta", "duration_delta"};
    std::vector<const char*> creation = synthesis;
    creation.insert(creation.end(), {"clip_duration_seconds", "requested_duration_seconds", "max_extension_seconds"});

    const std::vector<Family> families = {
        {"transcriber",
         load_transcriber,
         0,
         {"transcription_interval", "vad_threshold", "vad_window_duration", "vad_hop_size",
          "vad_look_behind_sample_count", "vad_max_segment_duration", "max_tokens_per_second", "keyterm_boost",
          "context_max_terms", "diarization_cluster_cadence", "diarization_analyze_cadence",
          "diarization_cluster_window_sec"},
         {"keyterm_boost", "context_max_terms"}},
        {"synthesizer", create_synthesizer, 0, creation, synthesis_taking_minus_one},
        {"synthesis files", list_synthesis_files, 0, synthesis, synthesis_taking_minus_one},
        {"one-shot speech", speak_once, OSTREVANE_ERROR_INVALID_HANDLE, {"speed", "output_volume", "piper_output_volume"}, {}},
        {"utterance split", split_utterances, 0, {"min_codepoints"}, {}},
        {"speech clip",
         [synthesizer](const ApiOption& option) { return extract_clip(synthesizer, option); },
         0,
         {"clip_duration_seconds", "minimum_speech_seconds", "vad_threshold", "tail_pad_seconds"},
         {}},
    };

    for (const Family& family : families) {
        for (const char* name : family.options) {
            const std::string option = std::string(name) + "=";
            for (const char* value : {"5x", "", "1e308", "-1", "nan", "inf"}) {
                SCOPED_TRACE(std::string(family.name) + ": " + option + value);
                const Outcome outcome = run(family, name, value);
                const std::string given = option + value;
                const bool no_number = std::string(value) == "5x" || std::string(value).empty();
                if (no_number) {
                    EXPECT_EQ(outcome.code, OSTREVANE_ERROR_UNKNOWN);
                    EXPECT_NE(outcome.line.find(" string: '" + std::string(value) + "': invalid sto"), std::string::npos)
                        << outcome.line;
                    EXPECT_NE(outcome.line.find("; option " + std::string(name) + " must be "), std::string::npos)
                        << outcome.line;
                } else if (std::string(value) == "-1" && named(family.taking_minus_one, name)) {
                    EXPECT_EQ(outcome.code, family.accepted);
                    EXPECT_EQ(outcome.line.find("option " + given), std::string::npos) << outcome.line;
                } else {
                    EXPECT_EQ(outcome.code, OSTREVANE_ERROR_INVALID_ARGUMENT);
                    EXPECT_NE(outcome.line.find("option " + given + " is refused: it must be "), std::string::npos)
                        << outcome.line;
                }
            }
        }
    }
    ostrevane_free_tts_synthesizer(synthesizer);
}

// The architecture the recognition asset list is asked for is a whole
// number or refused, and a refusal is always -3.
TEST(OptionNumbers, RecognitionAssetsRefuseEveryArchitectureThatIsNoNumberOfOne) {
    for (const char* value : {"5x", "", "1e308", "-1", "nan", "inf"}) {
        const ApiOption option{"model_arch", value};
        char* json = nullptr;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ostrevane_get_stt_dependencies("en", &option, 1, &json), OSTREVANE_ERROR_INVALID_ARGUMENT) << value;
        const std::string line = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(line.find("model_arch"), std::string::npos) << line;
        EXPECT_EQ(json, nullptr);
    }
}

// A look-behind is held for every stream: a count the detector could not
// hold, or one below the hop, is refused with the option's line.
TEST(OptionNumbers, LookBehindIsBoundedByThirtySecondsAndTheHop) {
    struct Case {
        const char* hop;
        const char* look_behind;
        int32_t code;
    };
    for (const Case& c : {Case{"512", "480000", 0}, Case{"512", "480001", OSTREVANE_ERROR_INVALID_ARGUMENT},
                          Case{"512", "4294967295", OSTREVANE_ERROR_INVALID_ARGUMENT},
                          Case{"512", "2147483648", OSTREVANE_ERROR_INVALID_ARGUMENT},
                          Case{"512", "511", OSTREVANE_ERROR_INVALID_ARGUMENT}, Case{"256", "256", 0}}) {
        ::testing::internal::CaptureStderr();
        const int32_t code = load_transcriber_with({{"vad_hop_size", c.hop}, {"vad_look_behind_sample_count", c.look_behind}});
        const std::string line = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << c.hop << " " << c.look_behind << ": " << line;
        if (c.code != 0) {
            EXPECT_NE(line.find(std::string("vad_look_behind_sample_count=") + c.look_behind), std::string::npos)
                << line;
        }
    }
}

// A step count runs the decoder that many times for each chunk of a call
// that cannot be cancelled, and the clone's rate sets how long its clip is
// taken to be: both are held to what a synthesis can use, at creation and in
// the file list alike.
TEST(OptionNumbers, StepsAndTheClonesRateAreBoundedBeforeAnyWork) {
    struct Case {
        const char* name;
        const char* value;
        const char* range;  // null: taken
    };
    const char* const steps = "a finite number from 1 to 300";
    const char* const rates = "a finite number from 4000 to 768000";
    const std::vector<Case> cases = {
        {"num_step", "1", nullptr},           {"num_step", "300", nullptr},
        {"zipvoice_num_step", "12.9", nullptr}, {"num_step", "0", steps},
        {"num_step", "0.5", steps},           {"zipvoice_num_step", "301", steps},
        {"num_step", "2000000000", steps},    {"clone_sample_rate", "4000", nullptr},
        {"zipvoice_clone_sample_rate", "768000", nullptr}, {"clone_sample_rate", "3999", rates},
        {"clone_sample_rate", "1", rates},    {"zipvoice_clone_sample_rate", "768001", rates},
        {"clone_sample_rate", "2147483647", rates},
    };
    const std::vector<Family> families = {{"synthesizer", create_synthesizer, 0, {}, {}},
                                          {"synthesis files", list_synthesis_files, 0, {}, {}}};
    for (const Family& family : families) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(family.name) + ": " + c.name + "=" + c.value);
            const Outcome outcome = run(family, c.name, c.value);
            if (c.range == nullptr) {
                EXPECT_EQ(outcome.code, 0) << outcome.line;
            } else {
                EXPECT_EQ(outcome.code, OSTREVANE_ERROR_INVALID_ARGUMENT);
                EXPECT_NE(outcome.line.find(std::string("option ") + c.name + "=" + c.value +
                                            " is refused: it must be " + c.range + "\n"),
                          std::string::npos)
                    << outcome.line;
            }
        }
    }
}

// A host that has set a locale whose decimal point is a comma (as a GUI
// toolkit does) has its options read with a point, and told so.
TEST(OptionNumbers, APointIsTheDecimalPointUnderAHostsCommaLocale) {
    ostrevane::testing::CommaLocale comma;
    SKIP_IF_MISSING(!comma.active(), comma.missing());
    const Family synthesizer{"synthesizer", create_synthesizer, 0, {}, {}};
    EXPECT_EQ(load_transcriber({"vad_threshold", "0.5"}), 0);
    EXPECT_EQ(run(synthesizer, "speed", "1.5").code, 0);
    EXPECT_EQ(run(synthesizer, "quavel_temperature", "0.7").code, 0);
    const Outcome comma_value = run(synthesizer, "speed", "1,5");
    EXPECT_EQ(comma_value.code, OSTREVANE_ERROR_UNKNOWN);
    EXPECT_NE(comma_value.line.find("Invalid float string: '1,5'"), std::string::npos) << comma_value.line;
    const Outcome too_slow = run(synthesizer, "speed", "0.05");
    EXPECT_EQ(too_slow.code, OSTREVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(too_slow.line.find("option speed=0.05 is refused: it must be a finite number from 0.1 to 10"),
              std::string::npos)
        << too_slow.line;
}

}  // namespace
