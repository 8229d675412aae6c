// The transcriber and stream functions. Every call on a loaded transcriber
// holds its own reference to it, so freeing the handle never destroys a
// transcriber under a running call.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/transcriber/transcriber-line.h"
#include "core/transcriber/transcriber.h"

#include <cstring>

using namespace ostrevane_api;

namespace {

// Builds the transcriber from options whose model source is set, and
// registers it.
int32_t load_and_register(const OptionPairs& pairs, TranscriberOptions& options) {
    // The result is not used here, so a bad architecture can stop the load only by an exception.
    // It is checked before the options are parsed and before a Transcriber exists.
    check_model_arch(options.model_arch);
    // Parsing works on the object the exported loader has already filled with its source and
    // architecture, so whatever it writes to a field comes after the loader's value.
    parse_transcriber_options(pairs, options);
    // The Transcriber is built before it is registered, so a constructor that throws leaves no
    // handle behind. Shared ownership is what lets on_transcriber hold a reference of its own. The
    // registration's result goes back to the client as the handle.
    return register_transcriber(std::make_shared<Transcriber>(options));
}

// The shape of every call on a loaded transcriber: look it up (-2 with the
// diagnostic), then run the work under the failure text.
template <typename Work>
int32_t on_transcriber(CallSite site, int32_t handle, const char* failure_format, Work&& work) {
    // The return type is written out so that the error constant and the result of work, which may
    // differ in type, can leave through the same lambda.
    return run_guarded(site, failure_format, [&]() -> int32_t {
        // This local reference lasts until work has returned. If the handle is freed meanwhile and
        // this is the last reference, the transcriber is destroyed here, on the calling thread, as
        // the lambda ends.
        const std::shared_ptr<Transcriber> transcriber = get_transcriber(handle);
        if (!transcriber) {
            report_invalid_transcriber(site, handle);
            return OSTREVANE_ERROR_INVALID_HANDLE;
        }
        // The result passes through unchanged: the stream functions give 0 here, while
        // create_stream gives the new stream's handle.
        return work(*transcriber);
    });
}

// Start, stop and free: trace, then one operation on the stream.
int32_t on_stream(CallSite site, const char* trace_format, const char* failure_format, int32_t handle,
                  int32_t stream, void (Transcriber::*operation)(int32_t)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The format is a parameter, so the compiler cannot check it against the arguments. Each
    // caller's text must hold exactly two %d, first the transcriber and then the stream. The
    // warning is switched off for this one call only.
    trace_call(site, trace_format, handle, stream);
#pragma GCC diagnostic pop
    // The operation returns void, so an exception is its only way to report a failure, and
    // failure_format then supplies the text around it.
    return on_transcriber(site, handle, failure_format, [&](Transcriber& transcriber) {
        (transcriber.*operation)(stream);
        // Reached only when the operation did not throw.
        return OSTREVANE_ERROR_NONE;
    });
}

// Audio the transcriber can read: samples behind the pointer and a rate
// of at least 1 (else -3 without a line).
bool audio_is_usable(const float* samples, size_t count, int32_t sample_rate) {
    // A null pointer with count 0 passes as empty audio, while a null pointer with count 160 does
    // not. Rates 0 and -1 fail here; rate 1 passes and is left to refuse_sample_rate, which knows
    // the real range.
    return (samples != nullptr || count == 0) && sample_rate >= 1;
}

// 0, or -3 after the line naming a rate outside the range audio may have.
int32_t refuse_sample_rate(CallSite site, int32_t sample_rate) {
    // The bare "%s" writes the checker's message without a "Failed to" prefix. This guard is
    // separate from the one in on_transcriber, so the rate is judged before the transcriber handle
    // is looked up.
    return run_guarded(site, "%s", [&] {
        check_sample_rate(sample_rate);
        return OSTREVANE_ERROR_NONE;
    });
}

// Puts the separator before each name once the text is no longer empty, so two names "a" and "b"
// give "a, b" with nothing trailing. It is called only to build the refusal message for an unknown
// filename.
std::string joined_asset_names() {
    std::string names;
    for (const std::string& name : Transcriber::model_asset_filenames()) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

}  // namespace

extern "C" {

// Success returns the registered handle and failure an error constant, both through the same
// int32_t, so a result other than 0 is not in itself an error.
int32_t ostrevane_load_transcriber_from_files(const char* path, int32_t model_arch, const ApiOption* options,
                                              size_t options_count, int32_t ostrevane_version) {
    // Taken once in the exported function and passed on, so that the trace, the guard and the
    // diagnostics all report the same call site.
    const CallSite site = OSTREVANE_CALL_SITE;
    // This refusal comes before the array is read and before trace_call, so a call turned away
    // here leaves no trace line of its own.
    if (missing_options(options, options_count)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(site, "Failed to load transcriber: %s", [&]() -> int32_t {
        // The pairs go through take_log_api_calls before the trace is written, so that a tracing
        // switch among the options already counts for this very call. With the trace first, the
        // setting would come one call late.
        const OptionPairs pairs = take_log_api_calls(options_to_pairs(options, options_count));
        // The casts keep the arguments in step with the format: size_t is not the type %llu
        // expects on every platform, and %p takes a void pointer. text_or_null stands in for a
        // null path, which %s must not receive.
        trace_call(site,
                   "ostrevane_load_transcriber_from_files(path=%s, model_arch=%d, options=%p, options_count=%llu, "
                   "ostrevane_version=%d)",
                   text_or_null(path), model_arch, static_cast<const void*>(options),
                   static_cast<unsigned long long>(options_count), ostrevane_version);
        trace_options(site, options, options_count);
        TranscriberOptions settings;
        settings.model_source = kModelSourceFiles;
        settings.model_path = path;
        settings.model_arch = model_arch;
        return load_and_register(pairs, settings);
    });
}

int32_t ostrevane_load_transcriber_from_memory(const uint8_t* encoder_model_data, size_t encoder_model_data_size,
                                               const uint8_t* decoder_model_data, size_t decoder_model_data_size,
                                               const uint8_t* tokenizer_data, size_t tokenizer_data_size,
                                               const uint8_t* spelling_model_data, size_t spelling_model_data_size,
                                               int32_t model_arch, const ApiOption* options, size_t options_count,
                                               int32_t ostrevane_version) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (missing_options(options, options_count)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    // The version check sits inside the guarded work, after the trace, so a refused client still
    // shows up in the trace with the version it passed.
    return run_guarded(site, "Failed to load transcriber: %s", [&]() -> int32_t {
        const OptionPairs pairs = take_log_api_calls(options_to_pairs(options, options_count));
        trace_call(site,
                   "ostrevane_load_transcriber_from_memory(encoder_model_data=%p, encoder_model_data_size=%zu, "
                   "decoder_model_data=%p, decoder_model_data_size=%zu, tokenizer_data=%p, tokenizer_data_size=%zu, "
                   "spelling_model_data=%p, spelling_model_data_size=%zu, model_arch=%d, options=%p, "
                   "options_count=%llu, ostrevane_version=%d)",
                   static_cast<const void*>(encoder_model_data), encoder_model_data_size,
                   static_cast<const void*>(decoder_model_data), decoder_model_data_size,
                   static_cast<const void*>(tokenizer_data), tokenizer_data_size,
                   static_cast<const void*>(spelling_model_data), spelling_model_data_size, model_arch,
                   static_cast<const void*>(options), static_cast<unsigned long long>(options_count),
                   ostrevane_version);
        trace_options(site, options, options_count);
        // A client passing exactly OSTREVANE_VERSION is refused, and one passing a value one lower
        // goes on to load. The other two loaders only trace the version and do not decide by it.
        if (ostrevane_version >= OSTREVANE_VERSION) {
            // write_line is used rather than trace_call, because the client needs to learn the
            // replacement function even when tracing is off.
            write_line(site,
                       "ostrevane_load_transcriber_from_memory() is no longer supported for clients built against "
                       "Ostrevane %d or newer (this caller passed %d). Use "
                       "ostrevane_load_transcriber_from_memory_files() instead.",
                       OSTREVANE_VERSION, ostrevane_version);
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        }
        TranscriberOptions settings;
        settings.model_source = kModelSourceMemory;
        // These are the caller's pointers, not copies of the bytes, so the buffers must stay valid
        // at least until load_and_register has built the Transcriber.
        settings.encoder_data = encoder_model_data;
        settings.encoder_size = encoder_model_data_size;
        settings.decoder_data = decoder_model_data;
        settings.decoder_size = decoder_model_data_size;
        settings.tokenizer_data = tokenizer_data;
        settings.tokenizer_size = tokenizer_data_size;
        settings.spelling_model_data = spelling_model_data;
        settings.spelling_model_size = spelling_model_data_size;
        settings.model_arch = model_arch;
        return load_and_register(pairs, settings);
    });
}

int32_t ostrevane_load_transcriber_from_memory_files(const char* const* filenames, const uint8_t* const* memory,
                                                     const size_t* memory_sizes, size_t file_count,
                                                     int32_t model_arch, const ApiOption* options,
                                                     size_t options_count, int32_t ostrevane_version) {
    const CallSite site = OSTREVANE_CALL_SITE;
    if (missing_options(options, options_count)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return run_guarded(site, "Failed to load transcriber from memory files: %s", [&]() -> int32_t {
        const OptionPairs pairs = take_log_api_calls(options_to_pairs(options, options_count));
        // The three arrays may be null only when file_count is 0. The test must come before
        // trace_files and the loop, which are both handed the arrays with that count.
        if (file_count != 0 && (filenames == nullptr || memory == nullptr || memory_sizes == nullptr))
            return OSTREVANE_ERROR_INVALID_ARGUMENT;
        trace_call(site,
                   "ostrevane_load_transcriber_from_memory_files(filenames=%p, memory=%p, memory_sizes=%p, "
                   "file_count=%llu, model_arch=%d, options=%p, options_count=%llu, ostrevane_version=%d)",
                   static_cast<const void*>(filenames), static_cast<const void*>(memory),
                   static_cast<const void*>(memory_sizes), static_cast<unsigned long long>(file_count), model_arch,
                   static_cast<const void*>(options), static_cast<unsigned long long>(options_count),
                   ostrevane_version);
        trace_files(site, filenames, memory_sizes, file_count);
        TranscriberOptions settings;
        settings.model_source = kModelSourceMemoryFiles;
        settings.model_arch = model_arch;
        // Files are collected in the local settings, so a return halfway through, at entry 3 of 5
        // for example, registers nothing and drops what was gathered.
        for (size_t i = 0; i < file_count; ++i) {
            // This must come before the next line, since building a std::string from a null
            // pointer is undefined.
            if (filenames[i] == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
            const std::string name = filenames[i];
            // An unknown name ends the whole load instead of being skipped, so a misspelt filename
            // is named at once together with the accepted ones.
            if (!Transcriber::is_model_asset_filename(name)) {
                write_line(site,
                           "ostrevane_load_transcriber_from_memory_files(): '%s' is not a model asset this loader "
                           "recognizes. Check it against the canonical filenames: %s",
                           name.c_str(), joined_asset_names().c_str());
                return OSTREVANE_ERROR_INVALID_ARGUMENT;
            }
            // Both a pointer and a size are needed to count as a buffer. A null pointer with size
            // 512 and a valid pointer with size 0 both take the other branch, where the name
            // itself becomes the path to read.
            if (memory[i] != nullptr && memory_sizes[i] != 0)
                settings.files.add(name, memory[i], memory_sizes[i]);
            else
                settings.files.set_path(name, ostrevane::path_from_utf8(name));
        }
        return load_and_register(pairs, settings);
    });
}

void ostrevane_free_transcriber(int32_t transcriber_handle) {
    trace_call(OSTREVANE_CALL_SITE, "ostrevane_free_transcriber(transcriber_handle=%d)", transcriber_handle);
    // This does not go through on_transcriber, and the function returns void, so the caller gets
    // no error code for a handle that is not registered.
    release_transcriber_handle(transcriber_handle);
}

int32_t ostrevane_transcriber_set_context(int32_t transcriber_handle, const char* context, int32_t max_terms) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // Measured before the trace, which writes only the number of bytes and not the context itself.
    // Null counts as 0 bytes.
    const size_t length = context != nullptr ? std::strlen(context) : 0;
    trace_call(site, "ostrevane_transcriber_set_context(transcriber_handle=%d, context=%zu bytes, max_terms=%d)",
               transcriber_handle, length, max_terms);
    return on_transcriber(site, transcriber_handle, "Failed to set context: %s", [&](Transcriber& transcriber) {
        // Null and "" both arrive as an empty string. The transcriber gets a std::string instead
        // of the caller's pointer, so the caller may reuse its memory once the call returns.
        transcriber.set_context(std::string(context != nullptr ? context : ""), max_terms);
        return OSTREVANE_ERROR_NONE;
    });
}

int32_t ostrevane_transcriber_set_keyterms(int32_t transcriber_handle, const char* keyterms) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // Null is replaced once here, because both the %s in the trace and split_keyterms need a real
    // string.
    const char* text = keyterms != nullptr ? keyterms : "";
    trace_call(site, "ostrevane_transcriber_set_keyterms(transcriber_handle=%d, keyterms='%s')", transcriber_handle,
               text);
    return on_transcriber(site, transcriber_handle, "Failed to set key terms: %s", [&](Transcriber& transcriber) {
        // Splitting happens inside the guarded work, so a failure in it is reported under the same
        // text as one in set_keyterms, and not at all for an invalid handle.
        transcriber.set_keyterms(split_keyterms(text));
        return OSTREVANE_ERROR_NONE;
    });
}

int32_t ostrevane_transcribe_without_streaming(int32_t transcriber_handle, const float* audio_data,
                                               size_t audio_length, int32_t sample_rate, int32_t flags,
                                               Transcript** out_transcript) {
    const CallSite site = OSTREVANE_CALL_SITE;
    // Traced before any argument is checked, so refused calls appear in the trace as well.
    trace_call(site,
               "ostrevane_transcribe_without_streaming(transcriber_handle=%d, audio_data=%p, audio_length=%llu, "
               "sample_rate=%d, flags=%d, out_transcript=%p)",
               transcriber_handle, static_cast<const void*>(audio_data), static_cast<unsigned long long>(audio_length),
               sample_rate, flags, static_cast<void*>(out_transcript));
    // The checks run in a fixed order: usable audio, then the rate's range, then the handle. A
    // call with rate 0 and an invalid handle therefore answers -3, not -2.
    if (!audio_is_usable(audio_data, audio_length, sample_rate)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    if (const int32_t refused = refuse_sample_rate(site, sample_rate); refused != 0) return refused;
    return on_transcriber(site, transcriber_handle, "Failed to transcribe without streaming: %s",
                          [&](Transcriber& transcriber) {
                              // The cast keeps the bits of flags, so -1 arrives as 0xFFFFFFFF.
                              transcriber.transcribe_without_streaming(audio_data, audio_length, sample_rate,
                                                                       static_cast<uint32_t>(flags), out_transcript);
                              return OSTREVANE_ERROR_NONE;
                          });
}

int32_t ostrevane_create_stream(int32_t transcriber_handle, int32_t flags) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site, "ostrevane_create_stream(transcriber_handle=%d, flags=%d)", transcriber_handle, flags);
    // The lambda returns what create_stream gives, so success here is the stream handle for the
    // later calls and not OSTREVANE_ERROR_NONE.
    return on_transcriber(site, transcriber_handle, "Failed to create stream: %s",
                          [](Transcriber& transcriber) { return transcriber.create_stream(); });
}

int32_t ostrevane_start_stream(int32_t transcriber_handle, int32_t stream_handle) {
    // on_stream takes a pointer to a member that accepts one int32_t and returns void. Giving
    // start_stream another parameter, even a defaulted one, or a return value would stop this from
    // compiling.
    return on_stream(OSTREVANE_CALL_SITE, "ostrevane_start_stream(transcriber_handle=%d, stream_handle=%d)",
                     "Failed to start stream: %s", transcriber_handle, stream_handle, &Transcriber::start_stream);
}

int32_t ostrevane_stop_stream(int32_t transcriber_handle, int32_t stream_handle) {
    return on_stream(OSTREVANE_CALL_SITE, "ostrevane_stop_stream(transcriber_handle=%d, stream_handle=%d)",
                     "Failed to stop stream: %s", transcriber_handle, stream_handle, &Transcriber::stop_stream);
}

int32_t ostrevane_transcribe_add_audio_to_stream(int32_t transcriber_handle, int32_t stream_handle,
                                                 const float* new_audio_data, size_t audio_length,
                                                 int32_t sample_rate, int32_t flags) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site,
               "ostrevane_transcribe_add_audio_to_stream(transcriber_handle=%d, stream_handle=%d, "
               "new_audio_data=%p, audio_length=%llu, sample_rate=%d, flags=%d)",
               transcriber_handle, stream_handle, static_cast<const void*>(new_audio_data),
               static_cast<unsigned long long>(audio_length), sample_rate, flags);
    // An empty chunk, null with length 0, passes and still reaches add_audio_to_stream. The rate
    // is checked again for each chunk because every call brings its own.
    if (!audio_is_usable(new_audio_data, audio_length, sample_rate)) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    if (const int32_t refused = refuse_sample_rate(site, sample_rate); refused != 0) return refused;
    return on_transcriber(site, transcriber_handle, "Failed to add audio to stream: %s", [&](Transcriber& transcriber) {
        transcriber.add_audio_to_stream(stream_handle, new_audio_data, audio_length, sample_rate);
        return OSTREVANE_ERROR_NONE;
    });
}

int32_t ostrevane_transcribe_stream(int32_t transcriber_handle, int32_t stream_handle, int32_t flags,
                                    Transcript** out_transcript) {
    const CallSite site = OSTREVANE_CALL_SITE;
    trace_call(site,
               "ostrevane_transcribe_stream(transcriber_handle=%d, stream_handle=%d, flags=%d, out_transcript=%p)",
               transcriber_handle, stream_handle, flags, static_cast<void*>(out_transcript));
    return on_transcriber(site, transcriber_handle, "Failed to transcribe stream: %s", [&](Transcriber& transcriber) {
        // Only the transcriber handle has been looked up by now. The stream handle goes to the
        // transcriber as given, and an exception from there is written under the failure text.
        transcriber.transcribe_stream(stream_handle, static_cast<uint32_t>(flags), out_transcript);
        return OSTREVANE_ERROR_NONE;
    });
}

int32_t ostrevane_free_stream(int32_t transcriber_handle, int32_t stream_handle) {
    return on_stream(OSTREVANE_CALL_SITE, "ostrevane_free_stream(transcriber_handle=%d, stream_handle=%d)",
                     "Failed to free stream: %s", transcriber_handle, stream_handle, &Transcriber::free_stream);
}

const char* ostrevane_transcript_to_string(const Transcript* transcript) {
    trace_call(OSTREVANE_CALL_SITE, "ostrevane_transcript_to_string(transcript=%p)",
               static_cast<const void*>(transcript));
    // The returned pointer leads into this string, so it holds only until the next call replaces
    // the text. The caller must not free it and should copy what it wants to keep.
    static std::string text;
    try {
        text = transcript != nullptr ? transcript_to_string(*transcript) : std::string("0 lines\n");
    } catch (const std::exception& error) {
        // The function returns text and not a code, so it has its own catch instead of
        // run_guarded. A failure shows as this line and an empty result.
        write_line(OSTREVANE_CALL_SITE, "Failed to print transcript: %s", error.what());
        // Without this the caller would get the text of an earlier transcript, since the failed
        // assignment left it in place.
        text.clear();
    }
    return text.c_str();
}

}  // extern "C"
