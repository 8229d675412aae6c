/*
 * Fills TranscriberOptions from pairs of strings and turns its VAD fields into checked settings
 * counted in samples and hops. Each name is lowercased and looked up in a table of setters, which
 * parse the value and store it without checking its range. The range checks wait until
 * vad_settings_from_options, so they also cover values that were set on the struct directly and
 * can compare one field with another. The checks there and an unknown name are reported as runtime
 * errors that quote the option and its value.
 */
#include "core/transcriber/transcriber-options.h"

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-utils/string-utils.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

using Setter = std::function<void(TranscriberOptions&, const std::string&)>;

// T is deduced from the member pointer, so fields of different numeric types can share this
// setter; the parsed number converts to the field's type on assignment.
template <typename T>
Setter set_float(T TranscriberOptions::*field) {
    return [field](TranscriberOptions& o, const std::string& v) { o.*field = parse_float(v); };
}
Setter set_bool(bool TranscriberOptions::*field) {
    return [field](TranscriberOptions& o, const std::string& v) { o.*field = parse_bool(v); };
}
Setter set_int32(int32_t TranscriberOptions::*field) {
    return [field](TranscriberOptions& o, const std::string& v) { o.*field = parse_int32(v); };
}
// Stores the value exactly as given, with no trimming.
Setter set_text(std::string TranscriberOptions::*field) {
    return [field](TranscriberOptions& o, const std::string& v) { o.*field = v; };
}

// Built once, on the first call, and only read afterwards. Keys must be lowercase, because
// apply_transcriber_option lowercases the name before the lookup. skip_transcription acts by its
// name alone, whatever its value, and ort_provider and ort_providers set the same field, so the
// later of the two wins.
const std::map<std::string, Setter>& option_setters() {
    static const std::map<std::string, Setter> setters = {
        {"skip_transcription", [](TranscriberOptions& o, const std::string&) { o.model_source = kModelSourceNone; }},
        {"transcription_interval", set_float(&TranscriberOptions::transcription_interval)},
        {"vad_threshold", set_float(&TranscriberOptions::vad_threshold)},
        {"vad_window_duration", set_float(&TranscriberOptions::vad_window_duration)},
        {"vad_hop_size", set_int32(&TranscriberOptions::vad_hop_size)},
        {"vad_look_behind_sample_count",
         [](TranscriberOptions& o, const std::string& v) { o.vad_look_behind_sample_count = parse_size_t(v); }},
        {"vad_max_segment_duration", set_float(&TranscriberOptions::vad_max_segment_duration)},
        {"max_tokens_per_second", set_float(&TranscriberOptions::max_tokens_per_second)},
        {"use_speculative_decoding", set_bool(&TranscriberOptions::use_speculative_decoding)},
        {"decode_incomplete_lines", set_bool(&TranscriberOptions::decode_incomplete_lines)},
        {"keyterms", [](TranscriberOptions& o, const std::string& v) { o.keyterms = split_keyterms(v); }},
        {"keyterm_boost", set_float(&TranscriberOptions::keyterm_boost)},
        {"context", set_text(&TranscriberOptions::context)},
        {"context_max_terms", set_int32(&TranscriberOptions::context_max_terms)},
        {"identify_speakers", set_bool(&TranscriberOptions::identify_speakers)},
        {"diarization_cluster_cadence", set_float(&TranscriberOptions::diarization_cluster_cadence)},
        {"diarization_analyze_cadence", set_float(&TranscriberOptions::diarization_analyze_cadence)},
        {"diarization_cluster_window_sec", set_float(&TranscriberOptions::diarization_cluster_window_sec)},
        {"diarization_model_dir", set_text(&TranscriberOptions::diarization_model_dir)},
        {"save_input_wav_path", set_text(&TranscriberOptions::save_input_wav_path)},
        {"log_ort_run", set_bool(&TranscriberOptions::log_ort_run)},
        {"log_output_text", set_bool(&TranscriberOptions::log_output_text)},
        {"return_audio_data", set_bool(&TranscriberOptions::return_audio_data)},
        {"word_timestamps", set_bool(&TranscriberOptions::word_timestamps)},
        {"spelling_model_path", set_text(&TranscriberOptions::spelling_model_path)},
        {"ort_providers", [](TranscriberOptions& o, const std::string& v) { o.ort_providers = parse_ort_providers(v); }},
        {"ort_provider", [](TranscriberOptions& o, const std::string& v) { o.ort_providers = parse_ort_providers(v); }},
        {"coreml_cache_dir", set_text(&TranscriberOptions::coreml_cache_dir)},
    };
    return setters;
}

// %g drops trailing zeros, so 30.0 reads "30" in a message, and it can also print infinities and
// NaN, which the checks below may have to report.
std::string number_text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", value);
    return buffer;
}

// Never returns, so code after a failed check can rely on the value being in range.
[[noreturn]] void refuse(const std::string& option, const std::string& value, const std::string& why) {
    throw std::runtime_error("Invalid transcriber option " + option + "=" + value + ": " + why);
}

}  // namespace

// Spaces and tabs go from the ends of a term but stay inside it, and blank terms are dropped: "
// foo, ,bar baz" gives "foo" and "bar baz". Duplicates are kept, in their order.
std::vector<std::string> split_keyterms(const std::string& text) {
    std::vector<std::string> terms;
    for (const std::string& piece : split(text, ",")) {
        std::string term = trim(piece, " \t");
        if (!term.empty()) terms.push_back(std::move(term));
    }
    return terms;
}

void apply_transcriber_option(TranscriberOptions& options, const std::string& name, const std::string& value,
                              bool* log_api_calls) {
    const std::string key = to_lowercase(name);
    // Not a field of the options, so it has no entry in the table and goes out through the
    // pointer. The value is parsed even when the pointer is null.
    if (key == "log_api_calls") {
        const bool on = parse_bool(value);
        if (log_api_calls != nullptr) *log_api_calls = on;
        return;
    }
    const auto& setters = option_setters();
    const auto it = setters.find(key);
    if (it == setters.end()) throw std::runtime_error("Unknown transcriber option: '" + key + "', value=" + value);
    try {
        it->second(options, value);
    } catch (const std::invalid_argument& error) {
        // parse_ort_providers refuses an empty entry this way; every option
        // failure leaves as a runtime error.
        throw std::runtime_error(error.what());
    }
}

// Applied in order, so a repeated name takes its last value. If a pair throws, those before it
// have already been applied and those after it are not.
void apply_transcriber_options(TranscriberOptions& options,
                               const std::vector<std::pair<std::string, std::string>>& pairs, bool* log_api_calls) {
    for (const auto& [name, value] : pairs) apply_transcriber_option(options, name, value, log_api_calls);
}

// Stops at the first field that fails, in which case the caller gets no settings at all. The
// threshold is copied unchecked.
VadSettings vad_settings_from_options(const TranscriberOptions& options) {
    VadSettings settings;
    settings.threshold = options.vad_threshold;

    // Checked first because the steps below depend on it: it is cast to unsigned for the
    // look-behind check, where a negative hop would turn huge, and it divides the window length.
    const int32_t hop = options.vad_hop_size;
    if (hop < 1 || hop > kMostVadHopSize)
        refuse("vad_hop_size", std::to_string(hop), "the hop must be 1 to 512 samples (the model's window)");
    settings.hop_size = hop;

    if (options.vad_look_behind_sample_count < static_cast<uint64_t>(hop))
        refuse("vad_look_behind_sample_count", std::to_string(options.vad_look_behind_sample_count),
               "the look-behind must hold at least one hop of " + std::to_string(hop) + " samples");
    if (options.vad_look_behind_sample_count > kMostLookBehindSamples)
        refuse("vad_look_behind_sample_count", std::to_string(options.vad_look_behind_sample_count),
               "the look-behind must be at most " + std::to_string(kMostLookBehindSamples) +
                   " samples (30 s at 16 kHz)");
    settings.look_behind_sample_count = options.vad_look_behind_sample_count;

    // Rounds up to whole hops: 0.5 s with a hop of 512 is 8000 / 512 = 15.625, so 16 probabilities
    // are averaged. A duration of 0 gives 0 and is refused, and the isfinite test catches NaN,
    // which would pass both comparisons.
    const float windows = std::ceil(options.vad_window_duration * 16000.0f / static_cast<float>(hop));
    if (!std::isfinite(windows) || windows < 1.0f || windows > static_cast<float>(std::numeric_limits<int32_t>::max()))
        refuse("vad_window_duration", number_text(options.vad_window_duration),
               "the window must average at least one probability and be finite");
    settings.window_count = static_cast<int32_t>(windows);

    // Worked in double and rounded, because a float such as 0.1 is slightly off: 0.1 s comes to
    // about 1600.00002 samples and becomes 1600.
    const double limit = std::round(static_cast<double>(options.vad_max_segment_duration) * 16000.0);
    // The bound lies a little under 2^64, about 1.845e19, so the cast to uint64_t below stays in
    // range. A limit of 0 is accepted.
    if (!std::isfinite(limit) || limit < 0.0 || limit >= 1.8e19)
        refuse("vad_max_segment_duration", number_text(options.vad_max_segment_duration),
               "the segment limit must be a finite number of seconds, 0 or more");
    settings.max_segment_samples = static_cast<uint64_t>(limit);
    return settings;
}
