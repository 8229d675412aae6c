// The synthesizer functions: creation from files or named buffers, one-shot
// speech of a text or a phoneme string, and freeing.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/api-synthesis.h"
#include "core/ostrevane-c-api/clone-transcription.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

using namespace ostrevane_api;
using ostrevane_tts::OstrevaneTTS;
using ostrevane_tts::OstrevaneTTSOptions;

namespace {

// Reported with every one-shot result, even an empty one. Nothing here resamples, so the
// synthesizer must deliver at this rate: 48000 samples are two seconds.
constexpr int32_t kOneShotSampleRate = 24000;

// Releases the clone's transcriber when the creation is done with it.
struct CloneTranscriber {
    // Negative means there is no recogniser to release. Keep one object per handle, since a copy
    // would release the same handle a second time.
    int32_t handle;
    ~CloneTranscriber() {
        if (handle >= 0) release_transcriber_handle(handle);
    }
};

// Parses the pairs into the settings, settles the language, builds and
// registers the synthesizer. Between the language and the construction a
// ZipVoice clone without a transcript may get its clip and transcript from a
// recogniser that lives only for this creation.
int32_t create_synthesizer(const char* language, OptionPairs pairs, OstrevaneTTSOptions& settings) {
    // Bad numbers are refused before anything is parsed or built.
    check_synthesis_numbers(pairs);
    // The pairs were passed by value, so whatever is taken out of them here leaves the caller's
    // list alone. It happens before parse_options reads them.
    const CloneClipRequest clip_request = take_clone_clip_request(pairs);
    std::string language_option;
    bool language_set = false;
    // The flag is separate from the text so that a language option given as "" can be told from no
    // option at all.
    settings.parse_options(pairs, &language_option, &language_set);
    const std::string chosen = settle_language(language, language_option, language_set);
    // It must be declared outside the inner block: the settings may refer to its bytes after the
    // block ends, and the construction would otherwise read freed memory.
    std::vector<uint8_t> clip_store;  // the refined clip, read by the construction
    {
        // A recogniser is wanted only when all three hold: the engine is ZipVoice, no transcript
        // was given, and the clip is in memory. A transcript supplied by the caller is thus enough
        // to avoid making one.
        const bool wants_transcript = settings.vocoder_engine == "zipvoice" &&
                                      settings.zipvoice_clone_transcript.empty() && has_clone_audio_in_memory(settings);
        // With -1 the destructor does nothing. Otherwise the handle is released at the closing
        // brace, before the synthesizer is built, and also when the next call throws.
        const CloneTranscriber clone{wants_transcript ? try_create_clone_asr_from_assets(settings, chosen) : -1};
        // Called with a negative handle too, so the clip request is passed on even when there is
        // no recogniser.
        maybe_autotranscribe_zipvoice_clone(clip_request, settings, clip_store, clone.handle);
    }
    // Built before it is registered, so a constructor that throws leaves no entry. The move then
    // makes the registry the owner.
    auto synthesizer = std::make_unique<OstrevaneTTS>(chosen, settings);
    return register_tts_synthesizer(std::move(synthesizer));
}

bool is_synthesizer_asset(std::string_view name) {
    // The slash is part of the prefix: "kokoro/model.onnx" matches, but "kokoro" alone does not.
    // Taking substr from 0 is valid for names shorter than the prefix, even an empty one.
    for (std::string_view prefix : {"kokoro/", "piper/", "zipvoice/", "quavel/", "clone_asr/"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

bool holds_buffer(const FileInformationMap& map, const std::string& name) {
    // find is used so that asking does not add an entry. A name filed only as a path has no data
    // and so does not count as a buffer.
    const auto it = map.entries.find(name);
    return it != map.entries.end() && it->second.data != nullptr && it->second.size > 0;
}

// Looks the handle up under the registry mutex; the synthesizer is used
// after the mutex is released (callers must not free it meanwhile).
OstrevaneTTS* find_synthesizer(int32_t handle) {
    TtsRegistry& registry = tts_registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.objects.find(handle);
    return it == registry.objects.end() ? nullptr : it->second.get();
}

// Step 7 of the one-shot calls: the samples into a malloc buffer.
int32_t hand_out_audio(const std::vector<float>& samples, float** out_audio_data, size_t* out_audio_data_size,
                       int32_t* out_sample_rate) {
    *out_sample_rate = kOneShotSampleRate;
    *out_audio_data_size = samples.size();
    *out_audio_data = nullptr;
    // No samples is a success with a null pointer and size 0. Returning here also avoids
    // malloc(0), whose result differs between platforms.
    if (samples.empty()) return OSTREVANE_ERROR_NONE;
    // The buffer crosses a C interface and becomes the caller's, so it comes from malloc and can
    // be given back with free, which new[] would not allow. For 24000 samples it takes 96000
    // bytes.
    float* buffer = static_cast<float*>(std::malloc(samples.size() * sizeof(float)));
    if (buffer == nullptr) return OSTREVANE_ERROR_UNKNOWN;
    std::memcpy(buffer, samples.data(), samples.size() * sizeof(float));
    *out_audio_data = buffer;
    return OSTREVANE_ERROR_NONE;
}

// The arguments of a one-shot call.
struct OneShot {
    CallSite site;
    int32_t handle;
    // Not owned, and checked for null in speak_once before the synthesis reads it.
    const char* input;  // the text or the phonemes
    const ApiOption* options;
    size_t options_count;
    float** out_audio_data;
    size_t* out_audio_data_size;
    int32_t* out_sample_rate;
};

// Steps 1 to 8 of a one-shot call after its trace; the synthesis gives no
// samples when it must answer -4.
template <typename Synthesize>
int32_t speak_once(const OneShot& call, const char* failure_format, Synthesize synthesize) {
    trace_options(call.site, call.options, call.options_count);
    // The out pointers are only tested here and first written in hand_out_audio, so a call that
    // ends with -2, -3 or -4 leaves the caller's variables as they were.
    if (call.input == nullptr || call.out_audio_data == nullptr || call.out_audio_data_size == nullptr ||
        call.out_sample_rate == nullptr || missing_options(call.options, call.options_count))
        return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(call.site, failure_format, [&]() -> int32_t {
        // Unlike the creators, a one-shot call does not pass its pairs through take_log_api_calls.
        const OptionPairs pairs = options_to_raw_pairs(call.options, call.options_count);
        // Runs before the lookup, so a bad number is reported even when the handle is invalid too.
        check_synthesis_numbers(pairs);
        OstrevaneTTS* synthesizer = find_synthesizer(call.handle);
        if (synthesizer == nullptr) {
            report_invalid_synthesizer(call.site, call.handle);
            return OSTREVANE_ERROR_INVALID_HANDLE;
        }
        // An empty optional means the synthesizer is busy streaming. An optional holding an empty
        // vector is a success without audio, and the two must not be merged.
        const std::optional<std::vector<float>> samples = synthesize(*synthesizer, call, pairs);
        if (!samples) return OSTREVANE_ERROR_STREAMING_IN_PROGRESS;
        return hand_out_audio(*samples, call.out_audio_data, call.out_audio_data_size, call.out_sample_rate);
    });
}

}  // namespace

namespace ostrevane_api {

std::string settle_language(const char* argument, const std::string& from_options, bool set_by_options) {
    // With the argument "de" and the option "fr" the result is "fr". With the option set to "" the
    // result is "", not "de" and not the default.
    if (set_by_options) return from_options;
    // Here an empty argument counts as not given, so both null and "" fall through to "en_us".
    if (argument != nullptr && argument[0] != '\0') return argument;
    return "en_us";
}

bool file_named_buffers(OstrevaneTTSOptions& settings, const char* const* names, const uint8_t* const* memory,
                        const size_t* sizes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Checked before the std::string is built, which null would make undefined. Entries filed
        // earlier stay in settings, so the caller has to drop it on false.
        if (names[i] == nullptr) return false;
        const std::string name = names[i];
        // The prefix alone chooses the map: "piper/voice.onnx" goes to the synthesizer's files,
        // and a name without one of the five prefixes to the G2P files.
        FileInformationMap& map = is_synthesizer_asset(name) ? settings.files : settings.g2p.files;
        if (memory[i] != nullptr && sizes[i] != 0)
            map.add(name, memory[i], sizes[i]);
        else
            map.set_path(name, ostrevane::path_from_utf8(name));
    }
    // Runs after the loop so that the order of the names does not matter. A buffer filed as
    // "kokoro/model.ort" is kept, but an entry holding only a path is replaced. at() cannot fail,
    // because holds_buffer has just found that entry.
    if (!holds_buffer(settings.files, "kokoro/model.ort") && holds_buffer(settings.files, "kokoro/model.onnx"))
        settings.files.entries["kokoro/model.ort"] = settings.files.entries.at("kokoro/model.onnx");
    return true;
}

}  // namespace ostrevane_api

extern "C" {

int32_t ostrevane_create_tts_synthesizer_from_files(const char* language, const char* const* filenames,
                                                    size_t filenames_count, const ApiOption* options,
                                                    size_t options_count, int32_t ostrevane_version) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (missing_options(options, options_count)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(site, "Failed to create TTS synthesizer: %s", [&]() -> int32_t {
        // As in the transcriber loaders, the tracing switch is taken from the options before the
        // trace is written.
        const OptionPairs pairs = take_log_api_calls(options_to_pairs(options, options_count));
        trace_call(site,
            "ostrevane_create_tts_synthesizer_from_files(language=%s, filenames=%p, filenames_count=%llu, "
            "options=%p, options_count=%llu, ostrevane_version=%d)",
            text_or_null(language), static_cast<const void*>(filenames),
            static_cast<unsigned long long>(filenames_count), static_cast<const void*>(options),
            static_cast<unsigned long long>(options_count), ostrevane_version);
        trace_options(site, options, options_count);
        OstrevaneTTSOptions settings;
        return create_synthesizer(language, pairs, settings);
    });
}

int32_t ostrevane_create_tts_synthesizer_from_memory(const char* language, const char* const* filenames,
                                                     size_t filenames_count, const uint8_t* const* memory,
                                                     const size_t* memory_sizes, const ApiOption* options,
                                                     size_t options_count, int32_t ostrevane_version) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (missing_options(options, options_count)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(site, "Failed to create TTS synthesizer from memory: %s", [&]() -> int32_t {
        const OptionPairs pairs = take_log_api_calls(options_to_pairs(options, options_count));
        // Null arrays are accepted only with a count of 0, because file_named_buffers indexes all
        // three without testing them.
        if (filenames_count != 0 && (filenames == nullptr || memory == nullptr || memory_sizes == nullptr))
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        trace_call(site,
            "ostrevane_create_tts_synthesizer_from_memory(language=%s, filenames=%p, filenames_count=%llu, "
            "memory=%p, memory_sizes=%p, options=%p, options_count=%llu, ostrevane_version=%d)",
            text_or_null(language), static_cast<const void*>(filenames),
            static_cast<unsigned long long>(filenames_count), static_cast<const void*>(memory),
            static_cast<const void*>(memory_sizes), static_cast<const void*>(options),
            static_cast<unsigned long long>(options_count), ostrevane_version);
        trace_options(site, options, options_count);

        OstrevaneTTSOptions settings;
        // The buffers are filed before create_synthesizer runs, because its search for a clone
        // clip in memory looks in these settings.
        if (!file_named_buffers(settings, filenames, memory, memory_sizes, filenames_count))
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        return create_synthesizer(language, pairs, settings);
    });
}

int32_t ostrevane_text_to_speech(int32_t handle, const char* text, const ApiOption* options, size_t options_count,
                                 float** out_audio_data, size_t* out_audio_data_size, int32_t* out_sample_rate) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site,
               "ostrevane_text_to_speech(handle=%d, text=%s, options=%p, options_count=%llu, out_audio_data=%p, "
               "out_audio_data_size=%p, out_sample_rate=%p)",
               handle, text_or_null(text), static_cast<const void*>(options),
               static_cast<unsigned long long>(options_count), static_cast<void*>(out_audio_data),
               static_cast<void*>(out_audio_data_size), static_cast<void*>(out_sample_rate));
    // The values follow the field order of OneShot, so a field moved or added there must be moved
    // or added here and in ostrevane_phonemes_to_speech.
    const OneShot call{site, handle, text, options, options_count, out_audio_data, out_audio_data_size,
                       out_sample_rate};
    return speak_once(call, "Failed to synthesize text to speech: %s", [](OstrevaneTTS& tts, const OneShot& c,
                                                                          const OptionPairs& pairs) {
        // Both returns name the optional type in full, since a lambda's return type is deduced and
        // must agree. The empty one becomes -4 in speak_once.
        if (tts.is_streaming()) return std::optional<std::vector<float>>();
        // Without options the one-argument overload is used; otherwise the pairs go along for this
        // call.
        return std::optional<std::vector<float>>(pairs.empty() ? tts.synthesize(c.input)
                                                               : tts.synthesize(c.input, pairs));
    });
}

int32_t ostrevane_phonemes_to_speech(int32_t handle, const char* phonemes, const ApiOption* options,
                                     size_t options_count, float** out_audio_data, size_t* out_audio_data_size,
                                     int32_t* out_sample_rate) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site,
               "ostrevane_phonemes_to_speech(handle=%d, phonemes=%s, options=%p, options_count=%llu, "
               "out_audio_data=%p, out_audio_data_size=%p, out_sample_rate=%p)",
               handle, text_or_null(phonemes), static_cast<const void*>(options),
               static_cast<unsigned long long>(options_count), static_cast<void*>(out_audio_data),
               static_cast<void*>(out_audio_data_size), static_cast<void*>(out_sample_rate));
    const OneShot call{site, handle, phonemes, options, options_count, out_audio_data, out_audio_data_size,
                       out_sample_rate};
    // No streaming check here: the synthesizer refuses phonemes itself while it streams.
    return speak_once(call, "Failed to synthesize phonemes to speech: %s", [](OstrevaneTTS& tts, const OneShot& c,
                                                                              const OptionPairs& pairs) {
        // This lambda always returns a filled optional, so a refusal by the synthesizer has to
        // arrive as an exception and is reported by run_guarded.
        return std::optional<std::vector<float>>(pairs.empty() ? tts.synthesize_from_ipa(c.input)
                                                               : tts.synthesize_from_ipa(c.input, pairs));
    });
}

void ostrevane_free_tts_synthesizer(int32_t handle) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site, "ostrevane_free_tts_synthesizer(handle=%d)", handle);
    try {
        TtsRegistry& registry = tts_registry();
        // One lock covers both removals, so find_synthesizer cannot run between them. It also
        // waits while the synthesizer is being destroyed.
        std::lock_guard<std::mutex> lock(registry.mutex);
        erase_tts_chunk_state(handle);
        // Erasing a handle that is not in the map does nothing, so freeing an unknown one is not
        // an error.
        registry.objects.erase(handle);
    } catch (const std::exception& error) {
        // The function has no result to carry a code, and an exception must not pass into a C
        // caller, so the failure ends as this line.
        write_line(site, "Failed to free TTS synthesizer: %s", error.what());
    }
}

}  // extern "C"
