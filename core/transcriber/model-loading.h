#pragma once

// The transcriber's model loaders: a recognition model from a model folder,
// from named buffers or from the legacy buffers, and the spelling model. They
// throw std::runtime_error with the reason; what was made before a failure
// is freed with it.
//
// Every asset comes from the options, and buffers are used in place: the
// options (with their asset map, whose entries cache file bytes) must outlive
// the models.

#include "core/transcriber/transcriber-models.h"
#include "core/transcriber/transcriber-options.h"

#include <cstdint>
#include <memory>

// At most one of the two is set.
struct RecognitionModels {
    std::unique_ptr<OstrevaneModel> model;                     // architectures 0 and 1
    std::unique_ptr<OstrevaneStreamingModel> streaming_model;  // architectures 2 to 5
};

RecognitionModels load_models_from_files(const TranscriberOptions& options, const char* folder, int32_t model_arch);
RecognitionModels load_models_from_memory_files(TranscriberOptions& options, int32_t model_arch);
// The legacy buffers of the options; non-streaming architectures only.
RecognitionModels load_models_from_memory(const TranscriberOptions& options, int32_t model_arch);
// Null when the options name no spelling model.
std::unique_ptr<SpellingModel> load_spelling_model(TranscriberOptions& options);
