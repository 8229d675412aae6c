/*
 * Turns the option arrays of the exported functions into pairs or settings for recognition,
 * synthesis, clips, G2P and embeddings. The readers that take an array have its texts checked for
 * null before a string is built from them, then match names either as given or after
 * normalize_option_name. Numbers go through tables of rules: check_numbers looks up the rule,
 * reads the text, tests the range and throws before the value is used. Pairs keep their order and
 * duplicates, so the settling of repeated names falls to the later loops. Apart from the tracing
 * switch, results go into the caller's objects or the return value.
 */
#include "core/ostrevane-c-api/api-options.h"

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"
#include "core/transcriber/transcriber-options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

namespace ostrevane_api {

namespace {

// The keys are compared exactly, so the name must already have gone through normalize_option_name
// and the lists must hold names in that form.
template <size_t N>
bool one_of(const std::string& name, const std::array<std::string_view, N>& keys) {
    return std::find(keys.begin(), keys.end(), name) != keys.end();
}

constexpr std::array<std::string_view, 4> kRootKeys = {"tts_root", "path_root", "model_root", "g2p_root"};
constexpr std::array<std::string_view, 2> kLanguageKeys = {"lang", "language"};
// Still accepted, but dropped without reading their values. Without this list they would reach the
// G2P settings' own parser.
constexpr std::array<std::string_view, 2> kRetiredKeys = {"use_bundled_cpp_g2p_data", "bundle_g2p_data"};
// Consulted only for the G2P asset list. The G2P creators hand these names on to the settings'
// parser like any other.
constexpr std::array<std::string_view, 28> kSynthesisKeys = {
    "voice", "speed", "vocoder_engine", "engine", "output", "o", "normalize_audio", "piper_normalize_audio",
    "output_volume", "piper_output_volume", "kokoro_dir", "kokoro_model", "kokoro_model_onnx", "kokoro_config",
    "kokoro_config_json", "piper_onnx", "piper_model_onnx", "piper_onnx_json", "piper_model_json",
    "piper_onnx_config", "piper_voices_dir", "voices_dir", "piper_voices_json_dir", "voices_json_dir",
    "piper_noise_scale", "piper_noise_scale_override", "piper_noise_w", "piper_noise_w_override"};
constexpr std::array<std::string_view, 3> kOverrideKeys = {"oov_onnx_override", "oov_onnx_config",
                                                            "portuguese_dict_path"};

// The loop both G2P readers share; what the language and synthesis keys do
// is the caller's. Returns the pairs handed on, unchanged.
template <typename OnLanguage>
OptionPairs take_g2p_layer_keys(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p,
                                bool pass_over_synthesis_keys, OnLanguage on_language) {
    // Must come first: the loop builds std::string from the raw pointers, which is undefined for
    // null.
    check_option_texts(options, count);
    OptionPairs handed_on;
    if (options == nullptr) return handed_on;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = options[i].name;
        const std::string value = options[i].value;
        const std::string key = normalize_option_name(options[i].name);
        if (one_of(key, kRootKeys)) {
            const std::string root = trim(value, " \t");
            // A blank root is ignored rather than clearing the path, so with several root keys the
            // last non-blank one wins.
            if (!root.empty()) g2p.g2p_root = ostrevane::path_from_utf8(root);
        } else if (one_of(key, kLanguageKeys)) {
            // Unlike a root, a blank language is passed on as an empty text, and the caller still
            // learns that the option was given.
            on_language(trim(value, " \t"));
        } else if (one_of(key, kRetiredKeys)) {
        } else if (key == "log_api_calls") {
            // Takes effect at once, so the switch stays set even if a later option makes the call
            // fail.
            set_api_tracing(parse_bool(value));
        } else if (pass_over_synthesis_keys && one_of(key, kSynthesisKeys)) {
        } else {
            // The name and value go on as the caller wrote them, not normalised or trimmed, since
            // the next parser does its own reading.
            handed_on.emplace_back(name, value);
        }
    }
    return handed_on;
}

// Held as a double, so a value beyond the float range can be compared with it before any
// narrowing.
constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr double kMostSeconds = 3600.0;  // the longest span any option may give

// Any finite float.
constexpr NumberRule finite(std::string_view name) { return {name, -kFloatMax, kFloatMax}; }
// 0 to the longest span.
constexpr NumberRule seconds(std::string_view name) { return {name, 0.0, kMostSeconds}; }
// A decimal integer from low to high.
constexpr NumberRule whole(std::string_view name, double low, double high) {
    return {name, low, high, false, NumberReader::int32};
}
constexpr NumberRule count(std::string_view name, double low, double high) {
    return {name, low, high, false, NumberReader::uint32};
}

constexpr double kMostFlowSteps = 300;  // the ZipVoice engine's steps per chunk
constexpr double kInt32Low = std::numeric_limits<int32_t>::min();
constexpr double kInt32High = std::numeric_limits<int32_t>::max();

// check_numbers is called for this table without normalising, so the names match only pairs that
// are already lower-cased.
constexpr std::array<NumberRule, 12> kTranscriberNumbers = {{
    seconds("transcription_interval"),
    {"vad_threshold", 0.0, 1.0},
    seconds("vad_window_duration"),
    whole("vad_hop_size", 1, kMostVadHopSize),
    // At least one hop: the detector's own check, once the hop is known.
    count("vad_look_behind_sample_count", 1, static_cast<double>(kMostLookBehindSamples)),
    seconds("vad_max_segment_duration"),
    {"max_tokens_per_second", 0.0, 1000.0},
    finite("keyterm_boost"),
    whole("context_max_terms", kInt32Low, kInt32High),
    seconds("diarization_cluster_cadence"),
    seconds("diarization_analyze_cadence"),
    seconds("diarization_cluster_window_sec"),
}};

// Each accepted spelling needs its own row, because a name without a row is skipped, not refused.
// The step counts use the float reader, so 2.5 passes while 0.5 is below the minimum of 1.
constexpr std::array<NumberRule, 21> kSynthesisNumbers = {{
    {"speed", 0.1, 10.0},
    {"output_volume", 0.0, 10.0},
    {"piper_output_volume", 0.0, 10.0},
    {"piper_noise_scale", 0.0, 10.0},
    {"piper_noise_scale_override", 0.0, 10.0},
    {"piper_noise_w", 0.0, 10.0},
    {"piper_noise_w_override", 0.0, 10.0},
    finite("zipvoice_guidance_scale"),
    finite("guidance_scale"),
    finite("zipvoice_t_shift"),
    finite("t_shift"),
    finite("quavel_temperature"),
    finite("temperature"),
    finite("quavel_duration_delta"),
    finite("duration_delta"),
    // Read as floats truncated into 32 bits. Each step runs the decoder once
    // over the whole chunk, and a one-shot call cannot be cancelled.
    {"zipvoice_num_step", 1, kMostFlowSteps},
    {"num_step", 1, kMostFlowSteps},
    // The clone's rate divides its length: a rate recordings have, as audio
    // given to the library must.
    {"zipvoice_clone_sample_rate", kLowestSampleRate, kHighestSampleRate},
    {"clone_sample_rate", kLowestSampleRate, kHighestSampleRate},
    count("quavel_seed", 0, std::numeric_limits<uint32_t>::max()),
    count("seed", 0, std::numeric_limits<uint32_t>::max()),
}};

// The two duration rows exclude zero, so a clip must have some length, while an extension of 0
// seconds is allowed.
constexpr std::array<NumberRule, 3> kCloneClipNumbers = {{
    {"clip_duration_seconds", 0.0, kMostSeconds, true},
    {"requested_duration_seconds", 0.0, kMostSeconds, true},
    seconds("max_extension_seconds"),
}};

constexpr std::array<NumberRule, 4> kClipNumbers = {{
    {"clip_duration_seconds", 0.0, kMostSeconds, true},
    seconds("minimum_speech_seconds"),
    {"vad_threshold", 0.0, 1.0},
    seconds("tail_pad_seconds"),
}};

constexpr std::array<NumberRule, 1> kSplitNumbers = {{
    {"min_codepoints", 0.0, static_cast<double>(std::numeric_limits<int32_t>::max())},
}};

// As "%.10g" in the C locale, whatever the host's.
std::string shown(double value) {
    // Ten significant digits in general form take well under 32 characters, even with a sign and
    // an exponent, so the conversion cannot run out of room and its error code is not looked at.
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 10);
    return std::string(text, end.ptr);
}

// Bounds at the float limits say nothing useful to a caller, so such a rule is described by its
// kind alone. For "speed" the text is "a finite number from 0.1 to 10".
std::string range_text(const NumberRule& rule) {
    const std::string kind = rule.reader == NumberReader::real ? "a finite number" : "a whole number";
    if (rule.low <= -kFloatMax && rule.high >= kFloatMax) return kind;
    if (rule.low_excluded) return kind + " above " + shown(rule.low) + " and at most " + shown(rule.high);
    return kind + " from " + shown(rule.low) + " to " + shown(rule.high);
}

// What the option's reader says of a value that is no number, and what the
// option takes.
std::string no_number_text(const NumberRule& rule, const std::string& name, const std::string& value) {
    // The wording follows the reader that would have taken the value. For seed=5x the message is
    // "Invalid size_t string: '5x': invalid stoul argument; option seed must be a whole number
    // from 0 to 4294967295".
    const char* reader = "float";
    const char* description = "invalid stof argument";
    if (rule.reader == NumberReader::int32) {
        reader = "int32_t";
        description = "invalid stoi argument";
    } else if (rule.reader == NumberReader::uint32) {
        reader = "size_t";
        description = "invalid stoul argument";
    }
    return std::string("Invalid ") + reader + " string: '" + value + "': " + description + "; option " + name +
           " must be " + range_text(rule);
}

// Expects the value to have been read as a number already. The text is passed as well because an
// integer rule reads it again, more strictly.
bool fits(const NumberRule& rule, const std::string& value, double number) {
    if (rule.reader != NumberReader::real) {
        // Integers are read in decimal only: 1e3 or 2.0 is a number, but not
        // one an integer option can take.
        const std::optional<long long> integer = read_whole_integer(value);
        if (!integer) return false;
        // The 32-bit bounds are exact in a double, so the comparison below loses nothing at the
        // edges: 4294967295 passes for a seed and 4294967296 does not.
        number = static_cast<double>(*integer);
    } else if (std::fabs(number) <= kFloatMax) {
        // Compared as the option's float reader will see it: 2147483647 is
        // read as 2147483648.
        number = static_cast<float>(number);
    }
    // Rejects NaN and infinities first; an oversized finite double then fails against the upper
    // bound.
    return std::isfinite(number) && (rule.low_excluded ? number > rule.low : number >= rule.low) &&
           number <= rule.high;
}

}  // namespace

void check_option_texts(const ApiOption* options, size_t count) {
    if (options == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        // The name is tested before the value because the message for a null value prints the
        // name.
        if (options[i].name == nullptr)
            throw ArgumentRefused("option " + std::to_string(i) + " has a null name");
        if (options[i].value == nullptr)
            throw ArgumentRefused("option " + std::to_string(i) + " (" + options[i].name + ") has a null value");
    }
}

// Goes through every pair, so a bad duplicate is refused even if a later one would replace it.
// Reading comes before the range test, which separates the two errors: seed=abc gives
// std::runtime_error, while seed=2.5 is a number and gives ArgumentRefused.
void check_numbers(const OptionPairs& pairs, std::span<const NumberRule> rules, bool normalise_names) {
    for (const auto& [name, value] : pairs) {
        const std::string key = normalise_names ? normalize_option_name(name.c_str()) : name;
        const auto rule = std::find_if(rules.begin(), rules.end(), [&](const NumberRule& r) { return r.name == key; });
        // Names without a rule pass unchecked; whether they are known is for the later parser to
        // decide.
        if (rule == rules.end()) continue;
        const std::optional<double> number = read_whole_double(value);
        if (!number) throw std::runtime_error(no_number_text(*rule, name, value));
        if (!fits(*rule, value, *number))
            throw ArgumentRefused("option " + name + "=" + value + " is refused: it must be " + range_text(*rule));
    }
}

void check_model_arch(int32_t model_arch) {
    // A plain range test, so it relies on the architecture constants between these two being
    // contiguous.
    if (model_arch < OSTREVANE_MODEL_ARCH_TINY || model_arch > OSTREVANE_MODEL_ARCH_MEDIUM_STREAMING)
        throw ArgumentRefused("model_arch " + std::to_string(model_arch) + " is no recognition architecture (" +
                              std::to_string(OSTREVANE_MODEL_ARCH_TINY) + " to " +
                              std::to_string(OSTREVANE_MODEL_ARCH_MEDIUM_STREAMING) + ")");
}

void check_sample_rate(int32_t sample_rate) {
    if (sample_rate < kLowestSampleRate || sample_rate > kHighestSampleRate)
        throw ArgumentRefused("sample_rate " + std::to_string(sample_rate) + " Hz is outside " +
                              std::to_string(kLowestSampleRate) + " to " + std::to_string(kHighestSampleRate) + " Hz");
}

OptionPairs options_to_pairs(const ApiOption* options, size_t count) {
    check_option_texts(options, count);
    OptionPairs pairs;
    if (options == nullptr) return pairs;
    pairs.reserve(count);
    for (size_t i = 0; i < count; ++i)
        pairs.emplace_back(to_lowercase(options[i].name), options[i].value);
    return pairs;
}

OptionPairs options_to_raw_pairs(const ApiOption* options, size_t count) {
    check_option_texts(options, count);
    OptionPairs pairs;
    if (options == nullptr) return pairs;
    pairs.reserve(count);
    for (size_t i = 0; i < count; ++i)
        pairs.emplace_back(options[i].name, options[i].value);
    return pairs;
}

OptionPairs take_log_api_calls(const OptionPairs& pairs) {
    OptionPairs rest;
    rest.reserve(pairs.size());
    for (const auto& pair : pairs) {
        // Compared exactly, so other letter cases are caught only if the pairs were lower-cased
        // first, as options_to_pairs does.
        if (pair.first == "log_api_calls")
            set_api_tracing(parse_bool(pair.second));
        else
            rest.push_back(pair);
    }
    return rest;
}

void parse_transcriber_options(const OptionPairs& pairs, TranscriberOptions& options) {
    // All numbers are checked before the first is applied, so a bad one leaves the options
    // untouched.
    check_numbers(pairs, kTranscriberNumbers, false);
    apply_transcriber_options(options, pairs);
    // The detector's sizes depend on each other (the look-behind on the hop),
    // so they are refused here, before any model is loaded.
    try {
        (void)vad_settings_from_options(options);
    } catch (const std::runtime_error& refusal) {
        // Rethrown as another type so that the exported function reports a refused argument (-3)
        // and not a general failure (-1). The options have already been changed by then.
        throw ArgumentRefused(refusal.what());
    }
}

SttDependencyRequest parse_stt_dependency_options(const ApiOption* options, size_t count) {
    SttDependencyRequest request;
    for (const auto& [name, value] : options_to_raw_pairs(options, count)) {
        const std::string key = normalize_option_name(name.c_str());
        if (key == "model_arch") {
            request.model_arch = parse_optional_int(value);
            // Only the form is checked here; the range test is check_model_arch, which this
            // function does not call.
            if (!request.model_arch) throw ArgumentRefused("invalid model_arch \"" + value + "\"");
        } else if (key == "include_spelling" || key == "spelling") {
            request.include_spelling = parse_bool(value);
        } else if (key == "spelling_model_path") {
            // Writes the same flag as "include_spelling", so the later option wins:
            // include_spelling=true followed by a blank path ends as false.
            request.include_spelling = !trim(value, " \t").empty();
        } else if (key == "word_timestamps") {
            request.word_timestamps = parse_bool(value);
        }
    }
    return request;
}

void check_synthesis_numbers(const OptionPairs& pairs) { check_numbers(pairs, kSynthesisNumbers, true); }

CloneClipRequest take_clone_clip_request(OptionPairs& pairs) {
    // Has to run before the loop, which moves pairs out of the caller's vector: a refusal here
    // leaves that vector whole.
    check_numbers(pairs, kCloneClipNumbers, true);
    CloneClipRequest request;
    OptionPairs rest;
    for (auto& pair : pairs) {
        const std::string key = normalize_option_name(pair.first.c_str());
        if (key == "clip_duration_seconds" || key == "requested_duration_seconds")
            request.clip_seconds = parse_float(pair.second);
        else if (key == "max_extension_seconds")
            request.budget_seconds = parse_float(pair.second);
        else
            rest.push_back(std::move(pair));
    }
    // The caller keeps only the pairs not consumed here, in their original order.
    pairs = std::move(rest);
    return request;
}

ostrevane_tts::UtteranceSplitOptions parse_split_request(const ApiOption* options, size_t count,
                                                         const char* language) {
    const OptionPairs pairs = options_to_raw_pairs(options, count);
    check_numbers(pairs, kSplitNumbers, true);
    return ostrevane_tts::parse_split_options(pairs, language != nullptr ? language : "");
}

ClipParameters parse_clip_options(const OptionPairs& pairs) {
    // Names are matched as they stand, here and in the loop, so the pairs must be lower-cased
    // beforehand. Options not given leave the defaults of ClipParameters.
    check_numbers(pairs, kClipNumbers, false);
    ClipParameters parameters;
    for (const auto& [name, value] : pairs) {
        if (name == "clip_duration_seconds")
            parameters.clip_duration = parse_float(value);
        else if (name == "minimum_speech_seconds")
            parameters.minimum_speech = parse_float(value);
        else if (name == "vad_threshold")
            parameters.vad_threshold = parse_float(value);
        else if (name == "tail_pad_seconds")
            parameters.tail_pad = parse_float(value);
    }
    return parameters;
}

void parse_g2p_options(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p,
                       std::string& language, bool& language_set) {
    // Both outputs are reset first, so values from an earlier call cannot pass for this one's. A
    // blank language option then shows as an empty text with the flag true.
    language.clear();
    language_set = false;
    const OptionPairs handed_on =
        take_g2p_layer_keys(options, count, g2p, false, [&](std::string text) {
            language = std::move(text);
            language_set = true;
        });
    g2p.parse_options(handed_on);
}

void parse_g2p_dependency_options(const ApiOption* options, size_t count, ostrevane_tts::OstrevaneG2POptions& g2p) {
    if (options == nullptr || count == 0) return;
    // Language options are swallowed by the empty callback, since this reader has nowhere to
    // report them, but "log_api_calls" still sets the tracing switch.
    const OptionPairs handed_on = take_g2p_layer_keys(options, count, g2p, true, [](const std::string&) {});
    g2p.parse_options(handed_on);
}

void g2p_dependency_override_ids(const ApiOption* options, size_t count, std::vector<std::string>& ids) {
    check_option_texts(options, count);
    if (options == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
        const std::string key = normalize_option_name(options[i].name);
        if (!one_of(key, kOverrideKeys) || trim(options[i].value, " \t").empty()) continue;
        // The search covers whatever the caller already had in ids, so repeated calls on one
        // vector add no duplicates. A later blank value does not remove a name added earlier.
        if (std::find(ids.begin(), ids.end(), key) == ids.end()) ids.push_back(key);
    }
}

std::string parse_embedding_dependency_options(const ApiOption* options, size_t count) {
    std::string variant;
    for (const auto& [name, value] : options_to_raw_pairs(options, count)) {
        const std::string key = normalize_option_name(name.c_str());
        // A blank value also overwrites, so variant=a followed by a blank model_variant returns an
        // empty text.
        if (key == "variant" || key == "model_variant") variant = trim(value, " \t");
    }
    return variant;
}

}  // namespace ostrevane_api
