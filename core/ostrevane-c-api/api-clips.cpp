// Utterance splitting as the synthesizer would split a text, and the speech
// clip a cloned voice takes from a recording.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/dependency-json.h"
#include "core/ostrevane-c-api/speech-clip.h"
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"

#include <cstdlib>
#include <cstring>

using namespace ostrevane_api;

namespace {

// The lock covers only the lookup. The clip search needs no synthesizer object, just the answer
// that the handle is registered, so nothing has to stay locked while audio is processed.
bool synthesizer_exists(int32_t handle) {
    TtsRegistry& registry = tts_registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.objects.count(handle) != 0;
}

}  // namespace

extern "C" {

int32_t ostrevane_tts_split_utterances(const char* language, const char* text, const ApiOption* options,
                                       size_t options_count, char** out_json) {
    if (out_json == nullptr || missing_options(options, options_count)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_json = nullptr;
    return run_guarded(OSTREVANE_CALL_SITE, "ostrevane_tts_split_utterances failed: %s", [&]() -> int32_t {
        // The language is passed on as it came, null included. A null text is replaced by an empty
        // string just below.
        const ostrevane_tts::UtteranceSplitOptions settings = parse_split_request(options, options_count, language);
        const std::vector<std::string> utterances =
            ostrevane_tts::split_utterances(text != nullptr ? text : "", settings);
        return hand_out_text(write_string_array(utterances), out_json);
    });
}

int32_t ostrevane_extract_speech_clip(const float* audio, size_t audio_length, int32_t sample_rate,
                                      int32_t tts_handle, const ApiOption* options, size_t options_count,
                                      SpeechClip* out_clip) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // Checked apart from the other arguments so that the record can be cleared before they are
    // looked at. A caller who gets an invalid-argument error for them finds null samples and a
    // count of 0.
    if (out_clip == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    std::memset(out_clip, 0, sizeof *out_clip);
    if (audio == nullptr || audio_length == 0 || sample_rate < 1 || missing_options(options, options_count))
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(site, "ostrevane_extract_speech_clip failed: %s", [&]() -> int32_t {
        // The rate and the option texts are checked before the handle, so a call with several
        // mistakes reports the earlier one. The trace comes last and does not show calls with a
        // bad handle.
        check_sample_rate(sample_rate);
        check_option_texts(options, options_count);
        // A negative handle is refused without taking the registry lock.
        if (tts_handle < 0 || !synthesizer_exists(tts_handle)) {
            report_invalid_synthesizer(site, tts_handle);
            return OSTREVANE_ERROR_INVALID_HANDLE;
        }
        // The clip options are parsed from what take_log_api_calls returns, not from the caller's
        // full list.
        const OptionPairs pairs = take_log_api_calls(options_to_pairs(options, options_count));
        // size_t differs in width between platforms, so the counts are cast to match %llu.
        trace_call(site,
                   "ostrevane_extract_speech_clip(audio_length=%llu, sample_rate=%d, tts_handle=%d, "
                   "options_count=%llu)",
                   static_cast<unsigned long long>(audio_length), sample_rate, tts_handle,
                   static_cast<unsigned long long>(options_count));
        const FoundClip clip = find_speech_clip(audio, audio_length, sample_rate, parse_clip_options(pairs));
        // Start, duration and found are filled in even when no clip was found. Samples and count
        // then keep their zeros from the memset.
        out_clip->start = clip.start;
        out_clip->duration = clip.speech;
        out_clip->found = clip.found ? 1 : 0;
        if (clip.found && !clip.samples.empty()) {
            // The vector is gone when this function returns, so the samples are copied to the C
            // heap: 100 samples take 400 bytes.
            auto* samples = static_cast<float*>(std::malloc(clip.samples.size() * sizeof(float)));
            if (samples == nullptr) return OSTREVANE_ERROR_UNKNOWN;
            std::memcpy(samples, clip.samples.data(), clip.samples.size() * sizeof(float));
            // Pointer and count are set together, after the copy, so a non-null pointer comes with
            // a count above 0.
            out_clip->samples = samples;
            out_clip->sample_count = clip.samples.size();
        }
        return OSTREVANE_ERROR_NONE;
    });
}

}  // extern "C"
