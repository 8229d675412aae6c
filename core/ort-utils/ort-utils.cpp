/*
 * Wraps the ONNX Runtime C table: it makes environments, fills session options, opens sessions
 * from a path or from bytes, runs them and reads shapes and types back. Environments made here
 * first go through ort_hold_process_env, which makes one on a thread with a large stack and keeps
 * it. Session options pass through the threading helpers, where the single-thread switch wins over
 * the counted cores. ort_report_status turns a failed status into a log line and a bool, so a call
 * site can test and return in one expression. OrtModelSession ties a session to the bytes it may
 * still be reading and frees them in that order.
 */
#include "core/ort-utils/ort-utils.h"

#include <cpu_provider_factory.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <pthread.h>

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#endif

#include "core/ostrevane-utils/file-information.h"
#include "core/ostrevane-utils/folder-listing.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/string-utils.h"

const OrtApi* ostrevane_ort_api() {
    const OrtApiBase* base = OrtGetApiBase();
    // GetApi gives null when the loaded runtime is too old for the asked version, so callers have
    // to test the result.
    return base != nullptr ? base->GetApi(kOstrevaneOrtApiVersion) : nullptr;
}

// Takes ownership of the status. A null status is the runtime's success and gives false; otherwise
// the message, which belongs to the status, is logged before the status is released.
bool ort_report_status(const OrtApi* api, OrtStatus* status, const char* file, int line, const char* function) {
    if (status == nullptr) return false;
    ostrevane_log(file, line, function, "ORT Error: %s", api->GetErrorMessage(status));
    api->ReleaseStatus(status);
    return true;
}

namespace {

// The bytes of the process's command line (/proc/self/cmdline; on Windows
// the UTF-8 length of the system's own line at most); 0 where it cannot be
// read.
std::size_t command_line_bytes() {
#ifdef _WIN32
    // One UTF-16 unit becomes at most 3 bytes of UTF-8; a surrogate pair is 2 units for 4 bytes
    // and stays below that.
    return 3 * std::wcslen(GetCommandLineW());
#endif
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return 0;
    std::size_t total = 0;
    // The last block is usually short and makes read fail, so gcount has to be looked at too: a
    // line of 5000 bytes adds 4096, then 904, and the next read adds nothing and ends the loop.
    char block[4096];
    while (in.read(block, sizeof block) || in.gcount() > 0) total += static_cast<std::size_t>(in.gcount());
    return total;
}

// While the library is loaded: before any environment of the runtime exists
// (the runtime decides at its first one whether it collects usage events),
// and in a program linked with the library before its main can start a
// thread that reads the environment while it changes.
[[maybe_unused]] const bool events_variable_set_at_load = ort_set_events_variable_unless_asked_for();

// Carries the table into the thread function and the environment out of it. It lives on the
// creating function's stack, so that function has to join the thread before it reads env or
// returns.
struct HeldEnv {
    const OrtApi* api;
    OrtEnv* env = nullptr;
};

void* make_held_env(void* arg) {
    auto* held = static_cast<HeldEnv*>(arg);
    OrtStatus* status = held->api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "ostrevane", &held->env);
    if (status != nullptr) {
        // The status is freed without a log line, so a null env is what tells the joining thread
        // of the failure.
        held->api->ReleaseStatus(status);
        held->env = nullptr;
    }
    return nullptr;
}

}  // namespace

std::size_t ort_env_stack_bytes(std::size_t command_line_bytes) {
    // The match takes about 256 bytes of stack per byte of the line; four
    // times that, above a floor, and never more than 8 GiB of address space
    // (pages are only backed where the recursion reaches).
    constexpr std::size_t kFloor = std::size_t{16} << 20;
    constexpr std::size_t kCeiling = std::size_t{8} << 30;
    constexpr std::size_t kPerByte = 1024;
    // Comparing against the divided limit keeps a huge length from overflowing the multiplication
    // below. A line of 10000 bytes gives 16777216 + 10240000 = 27017216 bytes of stack; one longer
    // than 8372224 bytes gets the ceiling.
    if (command_line_bytes > (kCeiling - kFloor) / kPerByte) return kCeiling;
    return kFloor + command_line_bytes * kPerByte;
}

// Runs CreateEnv on a thread of its own because a stack size can be chosen for a new thread but
// not for the calling one. It blocks until that thread ends and hands the environment to the
// caller. Null comes back when the table is missing or when the attributes, the thread or the
// environment could not be made.
OrtEnv* ort_make_process_env(const OrtApi* api, OrtEventsOff events_off) {
    if (api == nullptr) return nullptr;
    HeldEnv held{api};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return nullptr;
    pthread_t thread;
    // The join belongs only to a thread that was started. If the stack size is refused or the
    // thread cannot be created, held.env is still null and falls through as a failure.
    if (pthread_attr_setstacksize(&attributes, ort_env_stack_bytes(command_line_bytes())) == 0 &&
        pthread_create(&thread, &attributes, make_held_env, &held) == 0)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    // The call needs a finished environment, so it comes after the join. If it fails, that is
    // logged and the environment is still returned.
    if (held.env != nullptr && ort_events_variable_says_off()) OSTREVANE_ORT_REPORT(api, events_off(held.env));
    return held.env;
}

void ort_hold_process_env(const OrtApi* api) {
    // Tested before the once flag, so a call without a table does not use up the single attempt.
    if (api == nullptr) return;
    static std::once_flag once;
    [[maybe_unused]] static OrtEnv* held_env = nullptr;  // kept for the process's life
    // Threads that arrive together wait here until the first has finished. A failed creation
    // leaves held_env null and is not tried again, because the lambda returned normally.
    std::call_once(once, [api] { held_env = ort_make_process_env(api, api->DisableTelemetryEvents); });
}

// Reads the value as an opt-out switch, so a negative word is what asks for events: " Off" gives
// true, while "1", an empty text and an unset variable give false.
bool ort_events_value_asks_for_events(const char* value) {
    if (value == nullptr) return false;
    const std::string word = to_lowercase(trim(value, " \t\r\n"));
    return word == "0" || word == "false" || word == "no" || word == "off";
}

OrtStatus* ort_create_env(const OrtApi* api, int logging_level, const char* log_id, OrtEnv** out) {
    // The held environment comes first, so that the first one made through here gets the large
    // stack instead of the calling thread's. Unlike this call, the next line needs a table that is
    // not null.
    ort_hold_process_env(api);
    return api->CreateEnv(static_cast<OrtLoggingLevel>(logging_level), log_id, out);
}

Ort::Env ort_make_env(OrtLoggingLevel logging_level, const char* log_id) {
    ort_hold_process_env(ostrevane_ort_api());
    // The C++ wrapper throws Ort::Exception when the environment cannot be made, where
    // ort_create_env hands back a status.
    return Ort::Env(logging_level, log_id);
}

namespace {

// The casts to unsigned char are needed because isspace is undefined for negative values, which
// bytes of UTF-8 text can be in a plain char. A text of spaces alone ends with begin equal to end
// and gives an empty string.
std::string trim_space(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// Maps the accepted spellings to one short name, so " CPUExecutionProvider " becomes "cpu". An
// unknown name is not refused here: it comes back trimmed and in lower case, and
// ort_append_execution_provider turns it into an error.
std::string normalize_ort_provider_name(const std::string& name) {
    const std::string lower = to_lowercase(trim_space(name));
    if (lower == "cpu" || lower == "cpuexecutionprovider") return "cpu";
    if (lower == "coreml" || lower == "coremlexecutionprovider") return "coreml";
    if (lower == "nnapi" || lower == "nnapiexecutionprovider" || lower == "nnapiprovider") return "nnapi";
    return lower;
}

// Keeps the order and any duplicates of a comma-separated list: "cpu, CoreML" gives cpu and
// coreml. A blank text means no providers, but a blank piece among others, as in "cpu, ,coreml",
// throws.
std::vector<std::string> parse_ort_providers(const std::string& text) {
    std::vector<std::string> providers;
    if (trim_space(text).empty()) return providers;
    for (const std::string& piece : split(text, ",")) {
        if (trim_space(piece).empty()) throw std::invalid_argument("ort_providers contains an empty provider name");
        providers.push_back(normalize_ort_provider_name(piece));
    }
    return providers;
}

// Compares names exactly, so they must already be normalized. The caller owns the returned status,
// and null means the provider was added.
OrtStatus* ort_append_execution_provider(const OrtApi* api, OrtSessionOptions* options, const std::string& name,
                                         const ExecutionProviderOptions& provider_options) {
    if (name == "cpu") return OrtSessionOptionsAppendExecutionProvider_CPU(options, 0);
    if (name == "coreml")
        return api->CreateStatus(ORT_INVALID_ARGUMENT, "CoreML execution provider is not available on this platform");
    if (name == "nnapi")
        return api->CreateStatus(ORT_INVALID_ARGUMENT, "NNAPI execution provider is not available on this platform");
    const std::string message = "Unknown ONNX Runtime execution provider: " + name;
    return api->CreateStatus(ORT_INVALID_ARGUMENT, message.c_str());
}

OrtStatus* ort_append_execution_providers(const OrtApi* api, OrtSessionOptions* options,
                                          const std::vector<std::string>& providers,
                                          const ExecutionProviderOptions& provider_options) {
    // Null reads as success to the caller, so without a table or options nothing is added and
    // nothing is reported.
    if (api == nullptr || options == nullptr) return nullptr;
    for (const std::string& name : providers) {
        // Stops at the first failure, and providers added before it stay in the options: for cpu
        // then nnapi, cpu is in and the status speaks of NNAPI. The order matters, since the
        // runtime prefers providers in the order they were added.
        if (OrtStatus* status = ort_append_execution_provider(api, options, name, provider_options)) return status;
    }
    return nullptr;
}

OrtStatus* ort_append_execution_providers(const OrtApi* api, OrtSessionOptions* options,
                                          const std::vector<std::string>& providers, const char* coreml_cache_dir) {
    ExecutionProviderOptions provider_options;
    provider_options.coreml_cache_dir = coreml_cache_dir;
    return ort_append_execution_providers(api, options, providers, provider_options);
}

bool ort_single_thread_requested() {
    const char* value = std::getenv("OSTREVANE_ORT_SINGLE_THREAD");
    // Unset, empty and "0" mean no; any other text means yes, even "false".
    return value != nullptr && value[0] != '\0' && std::string(value) != "0";
}

namespace {

// A file that cannot be opened leaves *value untouched, which is how callers keep their defaults.
// Text that is not a number also returns false, but the extraction then writes 0.
bool read_number(const std::filesystem::path& path, long* value) {
    std::ifstream in(path);
    return static_cast<bool>(in >> *value);
}

// A kernel CPU list such as "0-7,16,18-19".
std::set<long> read_cpu_list(const std::filesystem::path& path) {
    std::set<long> cpus;
    std::ifstream in(path);
    std::string text;
    if (!std::getline(in, text)) return cpus;
    for (const std::string& piece : split(text, ",")) {
        const std::string range = trim_space(piece);
        if (range.empty()) continue;
        const size_t dash = range.find('-');
        char* end = nullptr;
        const long first = std::strtol(range.c_str(), &end, 10);
        // For "0-7" the first strtol stops at the dash with 0 and this one reads 7; "16" has no
        // dash and is a range of one.
        const long last = dash == std::string::npos ? first : std::strtol(range.c_str() + dash + 1, &end, 10);
        // The limit of 65536 entries per range keeps a broken list such as "0-999999999" from
        // filling memory. A reversed range adds nothing.
        for (long cpu = first; cpu <= last && cpu - first < 65536; ++cpu) cpus.insert(cpu);
    }
    return cpus;
}

}  // namespace

// Groups the online logical CPUs by speed class and counts the distinct physical cores in the
// highest one. For example, CPUs 0 to 3 on cores 0, 0, 1, 1 in the performance list and CPUs 4 to
// 7 on cores of their own outside it give 2. When no CPU has a class of its own, all fall into
// class 0 and every core counts. An unreadable folder or one without CPUs gives 0.
int32_t count_performance_cores_in(const std::filesystem::path& cpu_root) {
    std::error_code error;
    const std::vector<ostrevane::FolderEntry> entries = ostrevane::list_folder(cpu_root, error);
    if (error) return 0;
    // Hybrid Intel parts list their performance cores here; other systems
    // give each logical CPU a capacity, higher for faster cores.
    const std::filesystem::path hybrid_list = cpu_root.parent_path().parent_path() / "cpu_core" / "cpus";
    std::set<long> performance_cpus;
    const bool hybrid = std::filesystem::exists(hybrid_list, error) && !error;
    if (hybrid) performance_cpus = read_cpu_list(hybrid_list);

    // The map is sorted by class, so its last entry is the fastest. The set of package and core
    // pairs folds hardware threads of one core into one entry.
    std::map<long, std::set<std::pair<long, long>>> cores_by_class;
    for (const ostrevane::FolderEntry& entry : entries) {
        const std::string name = ostrevane::path_to_utf8(entry.path.filename());
        // Accepts cpu0 or cpu12 and skips neighbours such as cpufreq and cpuidle, as well as a
        // bare "cpu".
        if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
            !std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        const long cpu = std::strtol(name.c_str() + 3, nullptr, 10);
        // A CPU without an "online" file, often cpu0 because it cannot be switched off, counts as
        // online.
        long online = 1;
        if (read_number(entry.path / "online", &online) && online == 0) continue;
        long package = 0;
        long core = cpu;
        const bool has_topology = read_number(entry.path / "topology" / "core_id", &core);
        // Core ids repeat from one socket to the next, so core 0 of two packages must stay apart
        // as (0, 0) and (1, 0).
        if (has_topology) read_number(entry.path / "topology" / "physical_package_id", &package);
        long efficiency = 0;
        if (hybrid) {
            efficiency = performance_cpus.count(cpu) != 0 ? 1 : 0;
        } else {
            read_number(entry.path / "cpu_capacity", &efficiency);
        }
        // Without a readable core id each logical CPU stands as its own core. The choice is made
        // again here because a failed parse may have set core to 0, which would merge them all.
        cores_by_class[efficiency].insert({package, has_topology ? core : cpu});
    }
    if (cores_by_class.empty()) return 0;
    return static_cast<int32_t>(cores_by_class.rbegin()->second.size());
}

// Walks a buffer of variable-sized records and returns how many cores have the highest efficiency
// class: two cores of class 1 and four of class 0 give 2. No records, or a null buffer, gives 0.
int32_t count_performance_cores_in_records(const unsigned char* records, std::size_t size) {
    // Each record starts with its relationship and its size (four bytes
    // each); a core's record goes on with its flags byte and then its
    // efficiency class.
    constexpr std::size_t kHeaderBytes = 8;
    constexpr std::size_t kCopiedBytes = 80;
    constexpr uint32_t kProcessorCore = 0;
    std::map<unsigned, int32_t> cores_by_class;
    std::size_t at = 0;
    // at never passes size, since each step is checked against what is left, so the subtraction
    // cannot wrap around.
    while (records != nullptr && size - at >= kHeaderBytes) {
        unsigned char record[kCopiedBytes] = {};
        uint32_t relationship = 0;
        uint32_t record_size = 0;
        // memcpy is used because a record may start at an address that is not aligned for a
        // uint32_t.
        std::memcpy(&relationship, records + at, 4);
        std::memcpy(&record_size, records + at + 4, 4);
        // A size of 0 would keep the loop on the same record for ever, and one larger than the
        // rest would read past the buffer. Either ends the walk with what was counted so far.
        if (record_size == 0 || record_size > size - at) break;
        // The copy starts zero-filled, so a record too short to hold an efficiency class reads as
        // class 0 instead of running into the next record.
        std::memcpy(record, records + at, std::min<std::size_t>(record_size, kCopiedBytes));
        if (relationship == kProcessorCore) ++cores_by_class[record[kHeaderBytes + 1]];
        at += record_size;
    }
    return cores_by_class.empty() ? 0 : cores_by_class.rbegin()->second;
}

void ort_configure_cpu_threading(const OrtApi* api, OrtSessionOptions* options) {
    // Leaves the options alone under the switch, so that a count of 1 is not replaced whichever
    // helper runs first.
    if (ort_single_thread_requested()) return;
    // Without spinning, idle worker threads sleep instead of using processor time while they wait
    // for work.
    OSTREVANE_ORT_REPORT(api, api->AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
    const int32_t cores = count_performance_cores();
    // A count of 0 means the cores could not be told apart or read, and the runtime's own default
    // then stays.
    if (cores >= 1) OSTREVANE_ORT_REPORT(api, api->SetIntraOpNumThreads(options, cores));
}

void ort_maybe_force_single_thread(const OrtApi* api, OrtSessionOptions* options) {
    if (!ort_single_thread_requested()) return;
    OSTREVANE_ORT_REPORT(api, api->SetIntraOpNumThreads(options, 1));
    OSTREVANE_ORT_REPORT(api, api->SetInterOpNumThreads(options, 1));
    OSTREVANE_ORT_REPORT(api, api->SetSessionExecutionMode(options, ORT_SEQUENTIAL));
}

void ort_configure_ort_file_session(const OrtApi* api, OrtSessionOptions* options) {
    OSTREVANE_ORT_REPORT(api, api->SetSessionGraphOptimizationLevel(options, ORT_ENABLE_EXTENDED));
    ort_configure_cpu_threading(api, options);
    OSTREVANE_ORT_REPORT(api, api->AddSessionConfigEntry(options, "session.load_model_format", "ORT"));
    // For a model given as bytes, this makes the session read from the caller's buffer instead of
    // a copy, so the buffer must outlive the session. OrtModelSession keeps bytes_ for this
    // reason.
    OSTREVANE_ORT_REPORT(api, api->AddSessionConfigEntry(options, "session.use_ort_model_bytes_directly", "1"));
    // Lets the session use allocators registered with the environment, which sessions can share,
    // in place of its own.
    OSTREVANE_ORT_REPORT(api, api->AddSessionConfigEntry(options, "session.use_env_allocators", "1"));
    // Prepacking would keep rearranged copies of weights beside the model's own, so turning it off
    // trades some speed for memory.
    OSTREVANE_ORT_REPORT(api, api->AddSessionConfigEntry(options, "session.disable_prepacking", "1"));
    OSTREVANE_ORT_REPORT(api, api->EnableCpuMemArena(options));
}

// Builds options through the C++ wrapper, so a failure throws Ort::Exception. An intra_op_threads
// of 4 stays 4, and 0 becomes the performance core count when that is known; the single-thread
// switch turns both counts into 1.
Ort::SessionOptions make_ort_session_options(const std::vector<std::string>& providers,
                                             const std::string& coreml_cache_dir, int intra_op_threads,
                                             int inter_op_threads) {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    options.SetIntraOpNumThreads(intra_op_threads);
    options.SetInterOpNumThreads(inter_op_threads);
    if (intra_op_threads == 0) ort_configure_cpu_threading(&Ort::GetApi(), options);
    // Has to follow the explicit thread counts above, since the last value set is the one that
    // holds.
    ort_maybe_force_single_thread(&Ort::GetApi(), options);
    options.AddConfigEntry("session.load_model_format", "ORT");
    if (!providers.empty()) {
        ExecutionProviderOptions provider_options;
        // The pointer borrows from coreml_cache_dir, which lives through the append call below.
        provider_options.coreml_cache_dir = coreml_cache_dir.empty() ? nullptr : coreml_cache_dir.c_str();
        Ort::ThrowOnError(ort_append_execution_providers(ostrevane_ort_api(), options, providers, provider_options));
    }
    return options;
}

// Returns 0 with *out set, or -1 after a message. The two model data outputs are written only on
// success.
int32_t ort_session_from_path(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options, const char* path,
                              OrtSession** out, const void** out_model_data, size_t* out_model_size) {
    if (api == nullptr) {
        OSTREVANE_LOG("Error: ort_api is nullptr");
        return -1;
    }
    // The runtime takes the name as ORTCHAR_T, UTF-16 on Windows: a path made
    // from the UTF-8 text gives it the file the text spells.
    const std::filesystem::path model_path = ostrevane::path_from_utf8(path != nullptr ? path : "");
    if (path == nullptr || !std::filesystem::exists(model_path)) {
        std::fprintf(stderr, "Model directory '%s' does not exist at %s:%d\n", path != nullptr ? path : "",
                     ostrevane_base_name(__FILE__), __LINE__);
        return -1;
    }
    if (OSTREVANE_ORT_REPORT(api, api->CreateSession(env, model_path.c_str(), options, out))) return -1;
    // The runtime reads the file itself, so there are no bytes for the caller to keep, and null
    // with 0 says so.
    if (out_model_data != nullptr) *out_model_data = nullptr;
    if (out_model_size != nullptr) *out_model_size = 0;
    return 0;
}

// With options from ort_configure_ort_file_session the session goes on reading data after this
// call, so the caller must keep it until the session is released.
int32_t ort_session_from_memory(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options, const void* data,
                                uint64_t size, OrtSession** out) {
    if (api == nullptr) {
        OSTREVANE_LOG("Error: ort_api is nullptr");
        return -1;
    }
    if (data == nullptr) {
        OSTREVANE_LOG("Error: data is nullptr");
        return -1;
    }
    if (OSTREVANE_ORT_REPORT(api, api->CreateSessionFromArray(env, data, static_cast<size_t>(size), options, out)))
        return -1;
    return 0;
}

// The caller owns the returned status in both modes. With log set, a failed run is timed and
// listed like any other, and the status is handed on untouched.
OrtStatus* ort_run(const OrtApi* api, OrtSession* session, const char* const* input_names,
                   const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                   size_t output_count, OrtValue** outputs, const char* label, bool log) {
    if (!log) return api->Run(session, nullptr, input_names, inputs, input_count, output_names, output_count, outputs);
    const auto start = std::chrono::steady_clock::now();
    OrtStatus* status = api->Run(session, nullptr, input_names, inputs, input_count, output_names, output_count, outputs);
    const auto stop = std::chrono::steady_clock::now();
    // Nanoseconds keep the fraction that a count of whole milliseconds would lose: 2500000 ns
    // prints as 2.50 ms.
    const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(stop - start).count()) / 1e6;
    OSTREVANE_LOG("ORT Run %s took %.2f ms for inputs:", label != nullptr ? label : "", ms);
    for (size_t i = 0; i < input_count; ++i) {
        std::string dims;
        // A shape of 1, 80 and 300 prints as [1, 80, 300]; a scalar, or a shape that could not be
        // read, prints as [].
        for (int64_t d : ort_get_value_shape(api, inputs[i])) {
            if (!dims.empty()) dims += ", ";
            dims += std::to_string(d);
        }
        OSTREVANE_LOG("%s = [%s]", input_names[i], dims.c_str());
    }
    return status;
}

// An empty result can mean a scalar, something that is not a tensor, or a logged failure; callers
// cannot tell these apart from the value.
std::vector<int64_t> ort_get_shape(const OrtApi* api, const OrtTypeInfo* type_info) {
    const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
    // The cast succeeds with a null tensor_info for types that are not tensors, hence the second
    // test. The pointer is a view into type_info and must not be released.
    if (OSTREVANE_ORT_REPORT(api, api->CastTypeInfoToTensorInfo(type_info, &tensor_info)) || tensor_info == nullptr)
        return {};
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (OSTREVANE_ORT_REPORT(api, api->GetTensorElementType(tensor_info, &type))) return {};
    size_t count = 0;
    if (OSTREVANE_ORT_REPORT(api, api->GetDimensionsCount(tensor_info, &count))) return {};
    std::vector<int64_t> shape(count, 0);
    if (OSTREVANE_ORT_REPORT(api, api->GetDimensions(tensor_info, shape.data(), count))) return {};
    return shape;
}

int ort_get_type(const OrtApi* api, const OrtTypeInfo* type_info) {
    const OrtTensorTypeAndShapeInfo* tensor_info = nullptr;
    // 0 is ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED, so it also serves as the answer for failures
    // and values that are not tensors.
    if (OSTREVANE_ORT_REPORT(api, api->CastTypeInfoToTensorInfo(type_info, &tensor_info)) || tensor_info == nullptr)
        return 0;
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    if (OSTREVANE_ORT_REPORT(api, api->GetTensorElementType(tensor_info, &type))) return 0;
    return static_cast<int>(type);
}

namespace {

// Shared end of the six getters below: it reports the status, lets getter read the info and frees
// it. The file, line and function are passed in so that the log names the getter that failed, not
// this template. A failure gives an empty shape or 0.
template <typename Result, typename Getter>
Result with_type_info(const OrtApi* api, OrtStatus* status, OrtTypeInfo* info, Getter getter, const char* file,
                      int line, const char* function) {
    if (ort_report_status(api, status, file, line, function) || info == nullptr) return Result{};
    // The result is a full copy taken before the release, because the tensor view inside info goes
    // with it.
    Result result = getter(api, info);
    api->ReleaseTypeInfo(info);
    return result;
}

}  // namespace

// The shape is the one the model declares, so a dimension left free in the graph appears as -1.
std::vector<int64_t> ort_get_input_shape(const OrtApi* api, const OrtSession* session, size_t index) {
    OrtTypeInfo* info = nullptr;
    OrtStatus* status = api->SessionGetInputTypeInfo(session, index, &info);
    return with_type_info<std::vector<int64_t>>(api, status, info, ort_get_shape, __FILE__, __LINE__, __func__);
}

std::vector<int64_t> ort_get_output_shape(const OrtApi* api, const OrtSession* session, size_t index) {
    OrtTypeInfo* info = nullptr;
    OrtStatus* status = api->SessionGetOutputTypeInfo(session, index, &info);
    return with_type_info<std::vector<int64_t>>(api, status, info, ort_get_shape, __FILE__, __LINE__, __func__);
}

int ort_get_input_type(const OrtApi* api, const OrtSession* session, size_t index) {
    OrtTypeInfo* info = nullptr;
    OrtStatus* status = api->SessionGetInputTypeInfo(session, index, &info);
    return with_type_info<int>(api, status, info, ort_get_type, __FILE__, __LINE__, __func__);
}

int ort_get_output_type(const OrtApi* api, const OrtSession* session, size_t index) {
    OrtTypeInfo* info = nullptr;
    OrtStatus* status = api->SessionGetOutputTypeInfo(session, index, &info);
    return with_type_info<int>(api, status, info, ort_get_type, __FILE__, __LINE__, __func__);
}

// A value has real sizes, where the declared shapes of a session may hold -1; ort_run logs its
// inputs through this.
std::vector<int64_t> ort_get_value_shape(const OrtApi* api, const OrtValue* value) {
    OrtTypeInfo* info = nullptr;
    OrtStatus* status = api->GetTypeInfo(value, &info);
    return with_type_info<std::vector<int64_t>>(api, status, info, ort_get_shape, __FILE__, __LINE__, __func__);
}

int ort_get_value_type(const OrtApi* api, const OrtValue* value) {
    OrtTypeInfo* info = nullptr;
    OrtStatus* status = api->GetTypeInfo(value, &info);
    return with_type_info<int>(api, status, info, ort_get_type, __FILE__, __LINE__, __func__);
}

std::filesystem::path ort_model_path(const std::filesystem::path& dir, std::string_view name) {
    std::string file(name);
    // ".onnx" has 5 characters, so for "encoder.onnx" the replacement starts at 12 - 5 = 7 and
    // gives "encoder.ort". Other names pass unchanged.
    if (ends_with(file, ".onnx")) file.replace(file.size() - 5, 5, ".ort");
    return dir / ostrevane::path_from_utf8(file);
}

std::string ort_only_message(std::string_view what) {
    return std::string(what) +
           ": Ostrevane loads ORT-format models only. Convert it with scripts/convert-models-to-ort.py.";
}

// Looks at the name alone and does not open the file; a path with another ending returns quietly.
void reject_onnx_model(const std::filesystem::path& path, std::string_view what) {
    const std::string text = ostrevane::path_to_utf8(path);
    if (ends_with(text, ".onnx")) throw std::runtime_error(ort_only_message(what) + " Got: " + text);
}

// Explains a folder that has .onnx models but no .ort one. An empty string means there is nothing
// to say: the folder cannot be listed, has an .ort entry or has no .onnx file. Three files a.onnx,
// b.onnx and c.onnx give "It holds a.onnx and 2 more .onnx" before the common text.
std::string onnx_only_folder_note(const std::filesystem::path& folder, std::string_view lead) {
    std::error_code ec;
    const std::vector<ostrevane::FolderEntry> entries = ostrevane::list_folder(folder, ec);
    if (ec) return {};
    // The set sorts the names, so the one in the message does not depend on the order of the
    // listing.
    std::set<std::string> onnx;
    for (const ostrevane::FolderEntry& entry : entries) {
        const std::string name = ostrevane::path_to_utf8(entry.path.filename());
        if (ends_with(name, ".ort")) return {};
        if (ends_with(name, ".onnx") && entry.is_regular_file()) onnx.insert(name);
    }
    if (onnx.empty()) return {};
    std::string holds = "It holds " + *onnx.begin();
    if (onnx.size() > 1) holds += " and " + std::to_string(onnx.size() - 1) + " more .onnx";
    return std::string(lead) + ort_only_message(holds);
}

OrtModelSession::~OrtModelSession() { reset(); }

OrtModelSession::OrtModelSession(OrtModelSession&& other) noexcept
    : api_(other.api_), session_(other.session_), bytes_(std::move(other.bytes_)) {
    // Leaves the source without a session, so its destructor does not release the one that has
    // moved.
    other.session_ = nullptr;
}

OrtModelSession& OrtModelSession::operator=(OrtModelSession&& other) noexcept {
    if (this == &other) return *this;
    // Must come before api_ is replaced, because the old session is released through the table it
    // was opened with.
    reset();
    api_ = other.api_;
    session_ = other.session_;
    bytes_ = std::move(other.bytes_);  // the storage moves with it, so the session's view stays valid
    other.session_ = nullptr;
    return *this;
}

void OrtModelSession::reset() {
    // The session goes before the bytes, since it may still point into them. A second call finds
    // null and does nothing more.
    if (session_ != nullptr) api_->ReleaseSession(session_);
    session_ = nullptr;
    bytes_.clear();
    bytes_.shrink_to_fit();
}

int32_t OrtModelSession::open_path(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options,
                                   const char* path) {
    // Drops the old session while api_ is still its table. If opening then fails, the object stays
    // empty and does not return to the earlier model.
    reset();
    api_ = api;
    OrtSession* session = nullptr;
    if (ort_session_from_path(api, env, options, path, &session, nullptr, nullptr) != 0) return -1;
    session_ = session;
    return 0;
}

int32_t OrtModelSession::open_bytes(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options,
                                    std::vector<uint8_t> bytes) {
    reset();
    api_ = api;
    // The bytes move into the member before the session is made, so the address the runtime gets
    // is the one that lives as long as the session.
    bytes_ = std::move(bytes);
    OrtSession* session = nullptr;
    // An empty vector is passed as null, which makes ort_session_from_memory report it instead of
    // handing the runtime an empty buffer.
    if (ort_session_from_memory(api, env, options, bytes_.empty() ? nullptr : bytes_.data(), bytes_.size(),
                                &session) != 0) {
        bytes_.clear();
        return -1;
    }
    session_ = session;
    return 0;
}

int32_t OrtModelSession::open_asset(const OrtApi* api, OrtEnv* env, const OrtSessionOptions* options,
                                    const FileInformation& asset) {
    if (asset.in_memory()) {
        reset();
        api_ = api;
        OrtSession* session = nullptr;
        // bytes_ stays empty here: the session is made over the asset's own memory, which has to
        // remain in place for as long as the session may read it.
        if (ort_session_from_memory(api, env, options, asset.data, asset.size, &session) != 0) return -1;
        session_ = session;
        return 0;
    }
    // Bytes cached in an asset go when the asset is released or copied over,
    // so a file is opened from its path and the runtime keeps its own bytes.
    return open_path(api, env, options, ostrevane::path_to_utf8(asset.path).c_str());
}
