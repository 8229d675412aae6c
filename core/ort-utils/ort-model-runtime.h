#pragma once

// The runtime pieces that the recognition and spelling models open the same
// way: the version-23 table, an environment at warning level under the
// model's log id, a CPU memory description (device allocator, default memory
// type) and session options with the single-thread switch, the ORT-format
// settings and the providers. Failures are logged and leave the piece null.

#include <onnxruntime_c_api.h>

#include <cstdint>
#include <string>
#include <vector>

struct OrtModelRuntime {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    OrtMemoryInfo* memory_info = nullptr;
    OrtSessionOptions* session_options = nullptr;
};

// New session options with the single-thread switch, the ORT-format settings
// and the providers; null (reported) when the runtime cannot make them.
OrtSessionOptions* ort_recognition_session_options(const OrtApi* api, const std::vector<std::string>& providers,
                                                   const std::string& coreml_cache_dir);

OrtModelRuntime ort_open_model_runtime(const char* log_id, const std::vector<std::string>& providers,
                                       const std::string& coreml_cache_dir);
// Releases what is not null: the options, the memory description, the
// environment. Sessions and anything allocated over the memory description go
// first.
void ort_release_model_runtime(const OrtApi* api, OrtEnv* env, OrtMemoryInfo* memory_info,
                               OrtSessionOptions* session_options);

// A session opener's result as the models report it: "Error: %d" with a
// non-zero code, "Error: <name> is nullptr" for no session; 0 or -1.
int32_t ort_checked_session(int32_t code, const OrtSession* session, const char* name);
