/*
 * Opens and releases the environment, CPU memory description and session options that a model
 * needs before it can make a session. Opening logs a failed step and goes on to the next, so a
 * caller can get a partly filled struct and must look for null fields; the release accepts such a
 * set. The last function folds an opener's code and its session pointer into 0 or -1.
 */
#include "core/ort-utils/ort-model-runtime.h"

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-utils/log-utils.h"

OrtModelRuntime ort_open_model_runtime(const char* log_id, const std::vector<std::string>& providers,
                                       const std::string& coreml_cache_dir) {
    OrtModelRuntime runtime;
    runtime.api = ostrevane_ort_api();
    const OrtApi* api = runtime.api;
    if (api == nullptr) {
        OSTREVANE_LOG("ORT Error: %s", "the runtime lacks API version 23");
        return runtime;
    }
    OSTREVANE_ORT_REPORT(api, ort_create_env(api, 2, log_id, &runtime.env));
    OSTREVANE_ORT_REPORT(api, api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &runtime.memory_info));
    runtime.session_options = ort_recognition_session_options(api, providers, coreml_cache_dir);
    return runtime;
}

OrtSessionOptions* ort_recognition_session_options(const OrtApi* api, const std::vector<std::string>& providers,
                                                   const std::string& coreml_cache_dir) {
    OrtSessionOptions* options = nullptr;
    if (api == nullptr || OSTREVANE_ORT_REPORT(api, api->CreateSessionOptions(&options))) return nullptr;
    // The order of these two does not matter: with the switch on, the ORT-format setup skips its
    // own thread count, so the 1 set here stays.
    ort_maybe_force_single_thread(api, options);
    ort_configure_ort_file_session(api, options);
    ort_configure_execution_providers(api, options, providers, coreml_cache_dir);
    return options;
}

void ort_release_model_runtime(const OrtApi* api, OrtEnv* env, OrtMemoryInfo* memory_info,
                               OrtSessionOptions* session_options) {
    if (api == nullptr) return;
    // Released in the reverse order of creation, with the environment last.
    if (session_options != nullptr) api->ReleaseSessionOptions(session_options);
    if (memory_info != nullptr) api->ReleaseMemoryInfo(memory_info);
    if (env != nullptr) api->ReleaseEnv(env);
}

int32_t ort_checked_session(int32_t code, const OrtSession* session, const char* name) {
    if (code != 0) {
        OSTREVANE_LOG("Error: %d", code);
        return -1;
    }
    if (session == nullptr) {
        OSTREVANE_LOG("Error: %s is nullptr", name);
        return -1;
    }
    return 0;
}
