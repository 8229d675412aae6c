#pragma once

// Shared runtime set-up for the tests: the version-23 function table, one
// environment, a CPU memory description and the fixture models' paths.

#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <optional>
#include <string>

#include "core/ort-utils/ort-utils.h"
#include "tests/support/scoped_env.h"

namespace ort_test {

inline std::string fixture(const std::string& name) { return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/" + name; }

struct Runtime {
    const OrtApi* api = ostrevane_ort_api();
    OrtEnv* env = nullptr;
    OrtMemoryInfo* memory = nullptr;

    Runtime() {
        OrtStatus* status = ort_create_env(api, 2, "ostrevane-tests", &env);
        if (status != nullptr) {
            ADD_FAILURE() << api->GetErrorMessage(status);
            api->ReleaseStatus(status);
        }
        status = api->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory);
        if (status != nullptr) api->ReleaseStatus(status);
    }
    ~Runtime() {
        if (memory != nullptr) api->ReleaseMemoryInfo(memory);
        if (env != nullptr) api->ReleaseEnv(env);
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Session options prepared as the recognition models prepare theirs.
    OrtSessionOptions* recognition_options(const std::vector<std::string>& providers = {"cpu"}) const {
        OrtSessionOptions* options = nullptr;
        if (OrtStatus* status = api->CreateSessionOptions(&options)) {
            ADD_FAILURE() << api->GetErrorMessage(status);
            api->ReleaseStatus(status);
            return nullptr;
        }
        ort_maybe_force_single_thread(api, options);
        ort_configure_ort_file_session(api, options);
        ort_configure_execution_providers(api, options, providers, "");
        return options;
    }

    // The message of a status, which is released.
    std::string take_message(OrtStatus* status) const {
        if (status == nullptr) return "";
        std::string message = api->GetErrorMessage(status);
        api->ReleaseStatus(status);
        return message;
    }
};

// The tests' scoped variable, given a C string: nullptr clears it.
class ScopedEnv : public ostrevane::testing::ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value)
        : ostrevane::testing::ScopedEnv(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
};

}  // namespace ort_test
