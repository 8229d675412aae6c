#pragma once

// Helpers over ONNX Runtime's C function table (API version 23) shared by the
// speech models: environment, session options for ORT-format models, thread
// policy, execution providers, sessions from files or memory, runs, shapes and
// element types. They keep no state and take no locks.
//
// Failing runtime calls are reported on standard error as
// "Thread <id>:<file>:<line>:<function>(): ORT Error: <message>" and the
// status is released; configuration helpers then go on with their next step.

#include <onnxruntime_c_api.h>
#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t kOstrevaneOrtApiVersion = 23;

// OrtGetApiBase()->GetApi(23); null when the runtime lacks that version.
const OrtApi* ostrevane_ort_api();

// Writes the ORT Error line for a non-null status and releases it. Returns
// true when there was an error.
bool ort_report_status(const OrtApi* api, OrtStatus* status, const char* file, int line, const char* function);
#define OSTREVANE_ORT_REPORT(api, status) ort_report_status((api), (status), __FILE__, __LINE__, __func__)

// Settings handed over with a provider list; no provider on this platform
// reads them.
struct ExecutionProviderOptions {
    const char* coreml_cache_dir = nullptr;  // null when no cache folder is given
};

// CreateEnv with exactly these arguments (level 2 is warnings), after
// ort_hold_process_env. Every environment of the library and of the programs
// of this checkout (tools, tests, benchmarks, the converter) is made through
// this or ort_make_env.
OrtStatus* ort_create_env(const OrtApi* api, int logging_level, const char* log_id, OrtEnv** out);
// The same through the C++ wrapper; throws Ort::Exception when it fails.
Ort::Env ort_make_env(OrtLoggingLevel logging_level, const char* log_id);

// Makes the runtime's process-wide environment once, on a thread whose stack
// is sized for the process's command line, and keeps it until the process
// ends; later environments share it. The runtime reads the command line when
// its first environment is made and matches it with a regular expression
// whose recursion grows with the line's length, so on the caller's own stack
// a command line of some 32 KB overflows it. Safe from any thread; a failure
// here is silent (the caller's own creation then reports it).
// Once it exists, the runtime's DisableTelemetryEvents is called on it when
// ort_events_variable_says_off.
void ort_hold_process_env(const OrtApi* api);
// The call that switches the runtime's usage events off for the process: the
// runtime's DisableTelemetryEvents, or a test's stand-in.
using OrtEventsOff = decltype(OrtApi::DisableTelemetryEvents);
// What ort_hold_process_env does once: the environment made on a thread whose
// stack is sized for the command line, handed to events_off as soon as it
// exists when ort_events_variable_says_off. The environment is the caller's
// to release; null when it cannot be made.
OrtEnv* ort_make_process_env(const OrtApi* api, OrtEventsOff events_off);
// The runtime's own collection of usage events stays off in every process of
// the library unless the host asks for it. Official runtime builds otherwise
// keep a device id and a store of events under the user's home folder and a
// log in the temporary folder, as soon as their first environment is made, on
// Linux; on Windows they send their events through the system's event
// tracing. The Linux runtime reads ORT_DISABLE_TELEMETRY when its first
// environment is made; the Windows one never reads it and stops its events
// only when DisableTelemetryEvents is called, which needs an environment.
//
// When the library is loaded, this sets ORT_DISABLE_TELEMETRY to "1" in the
// process's environment (on Windows the system's) unless the host's value
// asks for the events; true when it was set here.
bool ort_set_events_variable_unless_asked_for();
// Whether a value of ORT_DISABLE_TELEMETRY (null when unset) asks for the
// runtime's events: "0", "false", "no" or "off", in any letter case, with
// blanks around it. Unset, empty, and every other value ask for none.
bool ort_events_value_asks_for_events(const char* value);
// Whether the process's ORT_DISABLE_TELEMETRY asks for no events.
bool ort_events_variable_says_off();
// The stack ort_hold_process_env gives its thread for a command line of this
// many bytes.
std::size_t ort_env_stack_bytes(std::size_t command_line_bytes);

// The names of an "ort_providers" value, trimmed and normalised; an empty or
// blank text gives none. An empty name throws std::invalid_argument.
std::vector<std::string> parse_ort_providers(const std::string& text);
// "cpu", "coreml", "nnapi" for their long spellings; else trimmed, with A-Z
// made a-z whatever the host's locale.
std::string normalize_ort_provider_name(const std::string& name);

// Appends one provider by canonical name; unknown names, CoreML and NNAPI give
// an ORT_INVALID_ARGUMENT status.
OrtStatus* ort_append_execution_provider(const OrtApi* api, OrtSessionOptions* options, const std::string& name,
                                         const ExecutionProviderOptions& provider_options);
// Appends in order and stops at the first failure, returning its status.
OrtStatus* ort_append_execution_providers(const OrtApi* api, OrtSessionOptions* options,
                                          const std::vector<std::string>& providers,
                                          const ExecutionProviderOptions& provider_options);
OrtStatus* ort_append_execution_providers(const OrtApi* api, OrtSessionOptions* options,
                                          const std::vector<std::string>& providers, const char* coreml_cache_dir);

// As ort_append_execution_providers, reporting a failure instead of returning
// it; providers appended before the failing one stay.
inline void ort_configure_execution_providers(const OrtApi* api, OrtSessionOptions* options,
                                              const std::vector<std::string>& providers,
                                              const std::string& coreml_cache_dir) {
    if (providers.empty()) return;
    ExecutionProviderOptions provider_options;
    provider_options.coreml_cache_dir = coreml_cache_dir.empty() ? nullptr : coreml_cache_dir.c_str();
    OSTREVANE_ORT_REPORT(api, ort_append_execution_providers(api, options, providers, provider_options));
}

// True when OSTREVANE_ORT_SINGLE_THREAD is set, not empty and not "0"; read
// anew at every call.
bool ort_single_thread_requested();

// Physical cores of the processor's most performant efficiency class; 0 when
// the system cannot tell.
int32_t count_performance_cores();
// The same read from a sysfs-style CPU folder (normally /sys/devices/system/cpu).
int32_t count_performance_cores_in(const std::filesystem::path& cpu_root);
// The same counted in Windows' processor records as
// GetLogicalProcessorInformationEx returns them; records that are cut, empty
// or run past the end stop the walk.
int32_t count_performance_cores_in_records(const unsigned char* records, std::size_t size);

// Unless the single-thread switch is on: no spinning, and as many intra-op
// threads as performance cores (left alone when that count is 0).
void ort_configure_cpu_threading(const OrtApi* api, OrtSessionOptions* options);
// With the single-thread switch on: one intra-op and one inter-op thread,
// sequential execution.
void ort_maybe_force_single_thread(const OrtApi* api, OrtSessionOptions* options);
// The recognition profile for ORT-format models: optimisation level 2, the CPU
// thread policy, ORT format, model bytes used in place (so bytes handed to
// ort_session_from_memory must outlive the session), environment allocators,
// no prepacking, CPU arena on.
void ort_configure_ort_file_session(const OrtApi* api, OrtSessionOptions* options);

// The synthesis and G2P profile: optimisation level 99, the thread counts (an
// intra-op count of 0 also applies the CPU thread policy; the single-thread
// switch overrides both counts), ORT format only,
// then the providers. Throws Ort::Exception.
Ort::SessionOptions make_ort_session_options(const std::vector<std::string>& providers,
                                             const std::string& coreml_cache_dir, int intra_op_threads,
                                             int inter_op_threads);

// 0 on success, -1 with the reason on standard error. The model-data outputs
// (may be null) are set to null and 0: the runtime keeps a file's bytes itself.
int32_t ort_session_from_path(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options, const char* path,
                              OrtSession** out, const void** out_model_data, size_t* out_model_size);
// 0 on success, -1 otherwise. Under the recognition profile the session reads
// the bytes in place: they must stay alive and unchanged for its whole life.
int32_t ort_session_from_memory(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options, const void* data,
                                uint64_t size, OrtSession** out);

// Run without run options; with log set, also writes the run's time and each
// input's shape. The status is the caller's to release.
OrtStatus* ort_run(const OrtApi* api, OrtSession* session, const char* const* input_names,
                   const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                   size_t output_count, OrtValue** outputs, const char* label, bool log);

// Shapes and the runtime's element-type numbers (1 float, 6 int32, 7 int64...);
// after a failed call an empty shape or 0.
std::vector<int64_t> ort_get_input_shape(const OrtApi* api, const OrtSession* session, size_t index);
std::vector<int64_t> ort_get_output_shape(const OrtApi* api, const OrtSession* session, size_t index);
int ort_get_input_type(const OrtApi* api, const OrtSession* session, size_t index);
int ort_get_output_type(const OrtApi* api, const OrtSession* session, size_t index);
std::vector<int64_t> ort_get_value_shape(const OrtApi* api, const OrtValue* value);
int ort_get_value_type(const OrtApi* api, const OrtValue* value);
std::vector<int64_t> ort_get_shape(const OrtApi* api, const OrtTypeInfo* type_info);
int ort_get_type(const OrtApi* api, const OrtTypeInfo* type_info);

// dir / name, a name ending in ".onnx" given ".ort" instead.
std::filesystem::path ort_model_path(const std::filesystem::path& dir, std::string_view name);
std::string ort_only_message(std::string_view what);
// Throws std::runtime_error for a path ending in ".onnx".
void reject_onnx_model(const std::filesystem::path& path, std::string_view what);
// For a "no model" message about a folder that holds models in ONNX format
// and none in ORT format: the lead, "It holds NAME.onnx" (and how many more),
// then ort_only_message's text. Empty for any other folder.
std::string onnx_only_folder_note(const std::filesystem::path& folder, std::string_view lead);

struct FileInformation;

// A session together with the model bytes it reads in place. Under the
// recognition profile a session made from memory never copies the model, so
// whoever owns the session must own the bytes too: this releases the session
// first and the bytes after it.
class OrtModelSession {
public:
    OrtModelSession() = default;
    ~OrtModelSession();
    OrtModelSession(OrtModelSession&& other) noexcept;
    OrtModelSession& operator=(OrtModelSession&& other) noexcept;
    OrtModelSession(const OrtModelSession&) = delete;
    OrtModelSession& operator=(const OrtModelSession&) = delete;

    OrtSession* get() const { return session_; }
    explicit operator bool() const { return session_ != nullptr; }

    // Each returns 0 or -1 as the session openers do; an open session is
    // released first.
    int32_t open_path(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options, const char* path);
    // The session takes the bytes over.
    int32_t open_bytes(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options, std::vector<uint8_t> bytes);
    // A caller's buffer stays the caller's and must outlive the session; an
    // asset on disk is opened from its path.
    int32_t open_asset(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options,
                       const FileInformation& asset);

    void reset();

private:
    const OrtApi* api_ = nullptr;
    OrtSession* session_ = nullptr;
    std::vector<uint8_t> bytes_;
};
