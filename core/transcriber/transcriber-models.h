#pragma once

// The recognition models as the transcriber drives them, and the few steps it
// takes on them itself.

#include "core/keyterm-biasing/keyterm-biasing.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-model/ostrevane-model.h"
#include "core/ostrevane-model/word-timing.h"
#include "core/ostrevane-streaming-model/ostrevane-streaming-model.h"
#include "core/spelling-model/spelling-model.h"
#include "core/spelling-model/spelling-vocabulary.h"

#include <cstdint>

// Replaces a decoder session with one opened on the bytes (used in place, so
// they must outlive the model). On failure the old session stays. 0 or -1.
inline int32_t replace_session_from_memory(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options,
                                           OrtSession** session, const void* data, uint64_t size) {
    if (api == nullptr || data == nullptr || size == 0) return -1;
    OrtSession* replacement = nullptr;
    if (ort_session_from_memory(api, env, options, data, size, &replacement) != 0 || replacement == nullptr) return -1;
    if (*session != nullptr) api->ReleaseSession(*session);
    *session = replacement;
    return 0;
}

inline int32_t replace_decoder_from_memory(OstrevaneModel& model, const void* data, uint64_t size) {
    return replace_session_from_memory(model.ort_api, model.ort_env, model.session_options, &model.decoder_session,
                                       data, size);
}

inline int32_t replace_decoder_kv_from_memory(OstrevaneStreamingModel& model, const void* data, uint64_t size) {
    return replace_session_from_memory(model.api, model.env, model.session_options, &model.decoder_kv_session, data,
                                       size);
}

// Empties the model's cross-attention record, so the next decode starts a new one.
inline void discard_cross_attention(OstrevaneStreamingModel& model) {
    model.cross_attention_weights.clear();
    model.cross_attention_count = 0;
}
