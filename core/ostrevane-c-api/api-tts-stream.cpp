// The streaming synthesis functions: each runs whole under the tts_registry
// mutex through with_tts_synthesizer.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"

#include <cstring>

using namespace ostrevane_api;
using ostrevane_tts::OstrevaneTTS;

namespace {

// Adapts a member that takes and returns nothing to the code-returning form with_tts_synthesizer
// expects; coming back from the call counts as success.
int32_t simple_operation(int32_t handle, const char* name, void (OstrevaneTTS::*operation)()) {
    return with_tts_synthesizer(handle, name, [operation](OstrevaneTTS& synthesizer) {
        (synthesizer.*operation)();
        return OSTREVANE_ERROR_NONE;
    });
}

// The view points into the chunk; the synthesizer counts utterances from 1,
// callers from 0.
void fill_view(TtsChunkState& state) {
    // Samples and text are stored as bare pointers, so this has to run after each successful
    // next_chunk, and an earlier view goes stale once the chunk is overwritten.
    const ostrevane_tts::SpeechChunk& chunk = state.chunk;
    state.view.samples = chunk.samples.data();
    state.view.sample_count = chunk.samples.size();
    state.view.sample_rate = chunk.sample_rate;
    state.view.text = chunk.text.c_str();
    // Utterance 3 is reported as 2 and 1 as 0; a count of 0 also gives 0 instead of going below
    // it.
    state.view.utterance_index = chunk.utterance_index > 0 ? chunk.utterance_index - 1 : 0;
    state.view.is_last = chunk.last_chunk ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t ostrevane_tts_push_text(int32_t handle, const char* text) {
    trace_call(OSTREVANE_CALL_SITE, "ostrevane_tts_push_text(handle=%d, text=%s)", handle, text_or_null(text));
    // Has to come before strlen, which must not be given null.
    if (text == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    const std::string_view piece(text, std::strlen(text));
    // Capturing the view copies a pointer and a length, not the text, so the caller's buffer must
    // stay unchanged until the call returns.
    return with_tts_synthesizer(handle, "ostrevane_tts_push_text", [piece](OstrevaneTTS& synthesizer) {
        synthesizer.push_text(piece);
        return OSTREVANE_ERROR_NONE;
    });
}

int32_t ostrevane_tts_flush(int32_t handle) {
    trace_call(OSTREVANE_CALL_SITE, "ostrevane_tts_flush(handle=%d)", handle);
    return simple_operation(handle, "ostrevane_tts_flush", &OstrevaneTTS::flush);
}

int32_t ostrevane_tts_end_input(int32_t handle) {
    trace_call(OSTREVANE_CALL_SITE, "ostrevane_tts_end_input(handle=%d)", handle);
    return simple_operation(handle, "ostrevane_tts_end_input", &OstrevaneTTS::end_input);
}

int32_t ostrevane_tts_cancel(int32_t handle) {
    trace_call(OSTREVANE_CALL_SITE, "ostrevane_tts_cancel(handle=%d)", handle);
    return simple_operation(handle, "ostrevane_tts_cancel", &OstrevaneTTS::cancel_stream);
}

int32_t ostrevane_tts_next_chunk(int32_t handle, int32_t flags, const TtsChunkView** out_chunk) {
    // The result is cleared before the flags are checked, so refused flags or a missing chunk
    // leave the caller with null and not with the previous chunk.
    if (out_chunk == nullptr) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    *out_chunk = nullptr;
    if (flags != 0) return OSTREVANE_ERROR_INVALID_ARGUMENT;
    return with_tts_synthesizer(handle, "ostrevane_tts_next_chunk", [handle, out_chunk](OstrevaneTTS& synthesizer) {
        TtsChunkState& state = tts_chunk_state(handle);
        const int32_t code = synthesizer.next_chunk(state.chunk);
        if (code == OSTREVANE_ERROR_NONE) {
            fill_view(state);
            *out_chunk = &state.view;
        }
        return code;
    });
}

int32_t ostrevane_tts_is_streaming(int32_t handle) {
    return with_tts_synthesizer(handle, "ostrevane_tts_is_streaming", [](OstrevaneTTS& synthesizer) {
        // The answer shares the return value with the error codes: 0 means "not streaming" here,
        // where the other functions use it for success.
        return synthesizer.is_streaming() ? 1 : 0;
    });
}

}  // extern "C"
