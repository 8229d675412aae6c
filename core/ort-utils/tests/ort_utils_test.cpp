/*
 * Checks the ONNX Runtime helpers from provider names and thread settings to opening, running and
 * describing sessions. Most session tests take options from the shared Runtime, open the small
 * scale_add model from a path, from bytes or from an asset, and pass the session to
 * expect_scale_add_runs, which compares computed numbers. Core counting is tested on a made-up
 * sysfs tree and on hand-built processor records, so the results do not depend on the host.
 * Failures reach the caller as a status, an exception or a -1 with text on standard error, and the
 * tests pin down which one applies and its wording. Environment variables are set through
 * ScopedEnv before the code that reads them runs.
 */
#include "core/ort-utils/ort-utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ort-utils/ostrevane-tensor-view.h"
#include "core/ostrevane-utils/debug-utils.h"
#include "core/ostrevane-utils/file-information.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_dir.h"
#include "core/ort-utils/tests/ort_test_env.h"

using ort_test::fixture;
using ort_test::Runtime;
using ort_test::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Holds copies only, so it stays valid after the runtime values and views of the run are gone. An
// empty error means the run succeeded; otherwise y is empty and next_step is 0.
struct ScaleAddResult {
    std::vector<float> y;
    int64_t next_step = 0;
    std::string error;
};

// Runs y = 2x + 1, next_step = step + 1 through the helpers.
ScaleAddResult run_scale_add(const Runtime& rt, OrtSession* session, const std::vector<float>& x, int64_t step,
                             bool log = false) {
    ScaleAddResult result;
    // The views copy x and step, and the runtime values created below point into the views'
    // buffers. The views must therefore outlive the values, which are released before this
    // function returns.
    OstrevaneTensorView x_view({1, static_cast<int64_t>(x.size())}, OSTREVANE_TENSOR_FLOAT32, x.data(), "x");
    OstrevaneTensorView step_view({1}, OSTREVANE_TENSOR_INT64, &step, "step");
    OrtValue* inputs[2] = {x_view.create_ort_value(rt.api, rt.memory), step_view.create_ort_value(rt.api, rt.memory)};
    const char* input_names[2] = {"x", "step"};
    const char* output_names[2] = {"y", "next_step"};
    // Null entries ask the runtime to allocate the outputs itself; the caller then has to release
    // them.
    OrtValue* outputs[2] = {nullptr, nullptr};
    OrtStatus* status = ort_run(rt.api, session, input_names, inputs, 2, output_names, 2, outputs, "scale_add", log);
    result.error = rt.take_message(status);
    // After a failed run the outputs may still be null, so they are read only when there is no
    // error message.
    if (result.error.empty()) {
        // This constructor copies the runtime value, so the output can be released once the
        // results are taken.
        OstrevaneTensorView y(rt.api, outputs[0], "y");
        OstrevaneTensorView next(rt.api, outputs[1], "next_step");
        result.y.assign(y.float_data(), y.float_data() + y.num_elements());
        result.next_step = next.int64_data()[0];
    }
    // Runs on success and failure alike; the null checks cover outputs that were not produced and
    // inputs that could not be made.
    for (OrtValue* value : outputs)
        if (value != nullptr) rt.api->ReleaseValue(value);
    for (OrtValue* value : inputs)
        if (value != nullptr) rt.api->ReleaseValue(value);
    return result;
}

void expect_scale_add_runs(const Runtime& rt, OrtSession* session) {
    // The values cover zero, a negative and a fraction: 2 x -2.5 + 1 = -4. All of them are exact
    // in binary floating point, so the results can be compared for equality.
    const ScaleAddResult result = run_scale_add(rt, session, {0.0f, 1.0f, -2.5f, 10.0f}, 41);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.y, (std::vector<float>{1.0f, 3.0f, -4.0f, 21.0f}));
    EXPECT_EQ(result.next_step, 42);
}

}  // namespace

TEST(OrtProviders, ParsesAndNormalisesNames) {
    EXPECT_TRUE(parse_ort_providers("").empty());
    EXPECT_TRUE(parse_ort_providers(" \t\n").empty());
    // Names are trimmed, lower-cased and stripped of an ExecutionProvider or Provider ending.
    // Order and duplicates are kept, and an unknown name such as foo passes through; it is refused
    // later, when the providers are appended.
    EXPECT_EQ(parse_ort_providers(" CPU , CPUExecutionProvider,coreml,CoreMLExecutionProvider, NNAPIProvider,"
                                  "nnapiexecutionprovider, Foo ,cpu"),
              (std::vector<std::string>{"cpu", "cpu", "coreml", "coreml", "nnapi", "nnapi", "foo", "cpu"}));
    // A wholly blank list is valid and empty, but a blank entry next to a comma is an error,
    // wherever it stands.
    for (const char* bad : {",cpu", "cpu,", "cpu,,cpu", "cpu, ,cpu"}) {
        try {
            parse_ort_providers(bad);
            ADD_FAILURE() << "no error for '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "ort_providers contains an empty provider name");
        }
    }
}

// A Turkish host's C library lower-cases no 'I'; the names fold all the same.
TEST(OrtProviders, NamesFoldUnderAHostsTurkishLocale) {
    ostrevane::testing::TurkishLocale turkish;
    SKIP_IF_MISSING(!turkish.active(), turkish.missing());
    EXPECT_EQ(parse_ort_providers("NNAPI, CPUExecutionProvider,NNAPIExecutionProvider,INTEL"),
              (std::vector<std::string>{"nnapi", "cpu", "nnapi", "intel"}));
}

TEST(OrtProviders, AppendStopsAtTheFirstFailure) {
    Runtime rt;
    OrtSessionOptions* options = nullptr;
    ASSERT_EQ(rt.take_message(rt.api->CreateSessionOptions(&options)), "");
    const ExecutionProviderOptions none;
    EXPECT_EQ(rt.take_message(ort_append_execution_providers(rt.api, options, {"cpu"}, none)), "");
    EXPECT_EQ(rt.take_message(ort_append_execution_providers(rt.api, options, {}, none)), "");
    // coreml comes first and fails, so its message is returned although the cpu entry after it
    // would be accepted.
    EXPECT_EQ(rt.take_message(ort_append_execution_providers(rt.api, options, {"coreml", "cpu"}, none)),
              "CoreML execution provider is not available on this platform");
    EXPECT_EQ(rt.take_message(ort_append_execution_providers(rt.api, options, {"nnapi"}, nullptr)),
              "NNAPI execution provider is not available on this platform");
    EXPECT_EQ(rt.take_message(ort_append_execution_providers(rt.api, options, {"foo"}, none)),
              "Unknown ONNX Runtime execution provider: foo");
    // Null options return before the names are looked at, so even an unknown provider gives no
    // error here.
    EXPECT_EQ(ort_append_execution_providers(rt.api, nullptr, {"foo"}, none), nullptr);

    ::testing::internal::CaptureStderr();
    // Unlike the append function, this one returns no status: the failure is written to standard
    // error and the caller goes on.
    ort_configure_execution_providers(rt.api, options, {"cpu", "foo"}, "/tmp/cache");
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, StartsWith("Thread "));
    EXPECT_THAT(report, HasSubstr(":ort-utils.h:"));
    EXPECT_THAT(report, HasSubstr("(): ORT Error: Unknown ONNX Runtime execution provider: foo\n"));
    rt.api->ReleaseSessionOptions(options);
}

namespace {

// The environments passed to count_events_off, in call order. It is shared by all rounds of the
// test below, so each round clears it before making its environment.
std::vector<const OrtEnv*> events_switched_off;

// Has the signature of the runtime's function, calling convention included, so that it can be
// passed in its place. A null status means success.
OrtStatus* ORT_API_CALL count_events_off(const OrtEnv* env) noexcept {
    events_switched_off.push_back(env);
    return nullptr;
}

// The variable as the runtime and a child process see it: on Windows the
// system's block, not the C runtime's copy.
std::optional<std::string> process_variable(const char* name) {
#ifdef _WIN32
    char value[64] = {};
    // The call returns 0 both for a missing variable and for an empty one, and the last error
    // tells them apart. When the value does not fit, the returned length is the size needed, which
    // is not below the buffer's size, and the result is an empty string.
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string(value, length < sizeof value ? length : 0);
#else
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
#endif
}

}  // namespace

// The runtime's DisableTelemetryEvents is what stops its events on Windows,
// where the runtime reads no variable: a stand-in of it counts the calls made
// on the environment that is made first. Only a host's value that asks for
// the events keeps them, and only such a value is left as it was when the
// library is loaded; an empty one counts as unset.
TEST(OrtEvents, TheFirstEnvironmentSwitchesTheEventsOffUnlessTheHostAsksForThem) {
    struct Case {
        const char* value;
        bool asks;
    };
    const Runtime rt;
    // After trimming and ignoring case, 0, false, off and no ask for the events. Everything else
    // here counts as off, including 01 and 2, which are numbers but not zero.
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"  ", false}, Case{"1", false},
                          Case{"01", false}, Case{"2", false}, Case{"true", false}, Case{"yes", false},
                          Case{"0", true}, Case{" 0 ", true}, Case{"false", true}, Case{"OFF", true},
                          Case{"No", true}}) {
        const std::string shown = c.value != nullptr ? "'" + std::string(c.value) + "'" : "(unset)";
        ScopedEnv env("ORT_DISABLE_TELEMETRY", c.value);
        EXPECT_EQ(ort_events_variable_says_off(), !c.asks) << shown;
        events_switched_off.clear();
        OrtEnv* made = ort_make_process_env(rt.api, count_events_off);
        ASSERT_NE(made, nullptr) << shown;
        // Compares the whole list, so a second call or a call on another environment fails as well
        // as a missing one.
        EXPECT_EQ(events_switched_off, c.asks ? std::vector<const OrtEnv*>{} : std::vector<const OrtEnv*>{made})
            << shown;
        rt.api->ReleaseEnv(made);

        const bool already_one = c.value != nullptr && std::strcmp(c.value, "1") == 0;
        // Comes last in the round because it may overwrite the variable that the checks above
        // read. It returns true only when it changed something: "2" becomes "1" and gives true,
        // "1" is already right and gives false, and " 0 " is left with its spaces and gives false.
        EXPECT_EQ(ort_set_events_variable_unless_asked_for(), !c.asks && !already_one) << shown;
        EXPECT_EQ(process_variable("ORT_DISABLE_TELEMETRY"),
                  c.asks ? std::optional<std::string>(c.value) : std::optional<std::string>("1"))
            << shown;
    }
}

TEST(OrtThreads, SingleThreadSwitchReadsTheEnvironmentEachTime) {
    struct Case {
        const char* value;
        bool on;
    };
    // Only an unset variable, an empty value and exactly "0" leave the switch off. "00" is not
    // compared as a number, so it turns the switch on.
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true},
                          Case{"yes", true}, Case{"00", true}}) {
        ScopedEnv env("OSTREVANE_ORT_SINGLE_THREAD", c.value);
        EXPECT_EQ(ort_single_thread_requested(), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST(OrtThreads, PerformanceCoresCountTheFastestClassOfPhysicalCores) {
    ostrevane::testing::TempDir dir;
    // Writes the sysfs files of one logical CPU. CPUs that share a core id in package 0 are
    // threads of one physical core; a null capacity leaves the file out, as on machines that do
    // not rate their cores.
    auto cpu = [&](const std::filesystem::path& root, int n, int core, const char* capacity) {
        const auto folder = root / ("cpu" + std::to_string(n));
        std::filesystem::create_directories(folder / "topology");
        ostrevane::testing::write_file(folder / "topology" / "core_id", std::to_string(core) + "\n");
        ostrevane::testing::write_file(folder / "topology" / "physical_package_id", "0\n");
        if (capacity != nullptr) ostrevane::testing::write_file(folder / "cpu_capacity", capacity);
    };
    // Capacities: two fast cores with two threads each, three slow cores.
    const auto big_little = dir / "a" / "system" / "cpu";
    cpu(big_little, 0, 0, "1024");
    cpu(big_little, 1, 0, "1024");
    cpu(big_little, 2, 1, "1024");
    cpu(big_little, 3, 1, "1024");
    // CPUs 4 to 6 are single-thread cores at half the capacity. CPUs 0 to 3 share core ids 0 and
    // 1, so the fastest class has four threads but two cores, and the answer is 2.
    for (int n = 4; n < 7; ++n) cpu(big_little, n, n, "512");
    std::filesystem::create_directories(big_little / "cpufreq");  // not a CPU
    EXPECT_EQ(count_performance_cores_in(big_little), 2);

    // A hybrid part that lists its performance CPUs.
    const auto hybrid = dir / "b" / "system" / "cpu";
    // CPUs 0 to 3 get core ids 0, 0, 1, 1 and CPUs 4 to 7 a core each. With no capacities, the
    // list 0-3 written below picks the fast ones, which are two physical cores out of six.
    for (int n = 0; n < 8; ++n) cpu(hybrid, n, n < 4 ? n / 2 : n, nullptr);
    // The folder sits beside system, two levels above the CPU folder that is passed in, so the
    // tree must keep that depth.
    std::filesystem::create_directories(dir / "b" / "cpu_core");
    ostrevane::testing::write_file(dir / "b" / "cpu_core" / "cpus", "0-3\n");
    EXPECT_EQ(count_performance_cores_in(hybrid), 2);

    // One class: every physical core counts.
    const auto uniform = dir / "c" / "system" / "cpu";
    // Core ids run 0, 1, 2, 0, 1, 2: six logical CPUs on three physical cores.
    for (int n = 0; n < 6; ++n) cpu(uniform, n, n % 3, nullptr);
    EXPECT_EQ(count_performance_cores_in(uniform), 3);

    EXPECT_EQ(count_performance_cores_in(dir / "missing"), 0);
}

// This machine's own count, from sysfs or from the processor records.
TEST(OrtThreads, PerformanceCoresOfThisMachineAreAtLeastOne) {
    const int32_t here = count_performance_cores();
    EXPECT_GE(here, 1);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. It counts
    // logical CPUs, so physical cores cannot exceed it.
    EXPECT_LE(here, static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(OrtThreads, PerformanceCoresCountTheFastestClassInProcessorRecords) {
    using Bytes = std::vector<unsigned char>;
    // A record: relationship, size, then for a core its flags and efficiency
    // class; 48 bytes is a core record of one processor group. A record of
    // size 0 still has its header.
    auto record = [](uint32_t relationship, uint32_t size, unsigned char efficiency) {
        // The buffer has at least 8 bytes so that both header fields fit, while the size field
        // keeps the value asked for, even 0.
        Bytes bytes(std::max<uint32_t>(size, 8), 0);
        std::memcpy(bytes.data(), &relationship, 4);
        std::memcpy(bytes.data() + 4, &size, 4);
        // The efficiency class is byte 9: 8 bytes of header, one of flags, then the class. A
        // record of 9 bytes or fewer has no room for it.
        if (size > 9) bytes[9] = efficiency;
        return bytes;
    };
    auto core = [&](unsigned char efficiency) { return record(0, 48, efficiency); };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Shortens the buffer without touching the size field, which makes a record that claims more
    // bytes than are left.
    auto cut = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes records;
        int32_t cores;
    };
    // The highest efficiency class is the fastest: classes 0, 1, 0, 1, 0 give 2. The spoiled
    // records are chosen to show in the count. The skipped record of class 7 would become the
    // fastest class if it were read as a core, the cut record of class 1 would raise 1 to 2, and a
    // record of size 0 would hold the walk in place if it did not end it.
    const Case cases[] = {
        {"one class", cat({core(0), core(0), core(0)}), 3},
        {"two classes", cat({core(0), core(1), core(0), core(1), core(0)}), 2},
        {"other relationships are passed over", cat({record(2, 32, 1), core(0), record(1, 40, 7), core(0)}), 2},
        {"a long record counts and is stepped over whole", cat({record(0, 120, 0), core(0)}), 2},
        {"a record too short for its class is of class 0", cat({record(0, 8, 0), core(0)}), 2},
        {"a record of size 0 ends the walk", cat({core(0), record(0, 0, 0), core(0)}), 1},
        {"a record past the end ends the walk", cat({core(1), core(0), cut(core(1), 20)}), 1},
        {"fewer than 8 bytes left are no record", cat({core(0), Bytes(7, 0)}), 1},
        {"no records", Bytes{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count_performance_cores_in_records(c.records.data(), c.records.size()), c.cores);
    }
    EXPECT_EQ(count_performance_cores_in_records(nullptr, 0), 0);
}

TEST(OrtSessions, GeneratedModelRunsFromFileAndMemoryUnderEachThreadPolicy) {
    Runtime rt;
    for (const char* single : {static_cast<const char*>(nullptr), "1"}) {
        SCOPED_TRACE(single ? "single thread" : "default threads");
        ScopedEnv env("OSTREVANE_ORT_SINGLE_THREAD", single);
        // Options are made anew in each round, after the variable is set, because the thread
        // policy is applied while they are prepared.
        OrtSessionOptions* options = rt.recognition_options();
        ASSERT_NE(options, nullptr);

        OrtSession* from_file = nullptr;
        // Both start with values that cannot be right, so the checks below prove that opening from
        // a path resets them to null and 0.
        const void* model_data = &rt;
        size_t model_size = 1;
        ASSERT_EQ(ort_session_from_path(rt.api, rt.env, options, fixture("scale_add.ort").c_str(), &from_file,
                                        &model_data, &model_size),
                  0);
        EXPECT_EQ(model_data, nullptr);
        EXPECT_EQ(model_size, 0u);
        expect_scale_add_runs(rt, from_file);
        rt.api->ReleaseSession(from_file);

        // The session reads the bytes in place; OrtModelSession keeps them.
        OrtModelSession from_memory;
        ASSERT_EQ(from_memory.open_bytes(rt.api, rt.env, options,
                                         load_file_into_memory(fixture("scale_add.ort"))),
                  0);
        // The move must carry the model bytes along with the session, since the run below still
        // reads them; the source then tests as false.
        OrtModelSession moved = std::move(from_memory);
        EXPECT_FALSE(from_memory);
        expect_scale_add_runs(rt, moved.get());
        rt.api->ReleaseSessionOptions(options);
    }
}

TEST(OrtSessions, AssetsOpenFromCallerMemoryOrFromTheirPath) {
    Runtime rt;
    OrtSessionOptions* options = rt.recognition_options();
    const std::vector<uint8_t> bytes = load_file_into_memory(fixture("scale_add.ort"));
    FileInformationMap assets;
    assets.add("memory.ort", bytes.data(), bytes.size());
    assets.set_path("file.ort", fixture("scale_add.ort"));
    for (const char* key : {"memory.ort", "file.ort"}) {
        OrtModelSession session;
        ASSERT_EQ(session.open_asset(rt.api, rt.env, options, assets.entries.at(key)), 0) << key;
        // Released before the run, to check that an open session no longer needs its asset entry,
        // whether that came from memory or from a path.
        assets.entries.at(key).release();
        expect_scale_add_runs(rt, session.get());
    }
    rt.api->ReleaseSessionOptions(options);
}

TEST(OrtSessions, SynthesisProfileOptionsOpenTheModelAndRefuseBadProviders) {
    Runtime rt;
    for (auto [intra, inter] : {std::pair{0, 0}, std::pair{1, 1}}) {
        Ort::SessionOptions options = make_ort_session_options({"cpu"}, "", intra, inter);
        OrtSession* session = nullptr;
        // The two model data outputs are optional: null is accepted for both.
        ASSERT_EQ(ort_session_from_path(rt.api, rt.env, options, fixture("scale_add.ort").c_str(), &session, nullptr,
                                        nullptr),
                  0);
        expect_scale_add_runs(rt, session);
        rt.api->ReleaseSession(session);
    }
    try {
        // Here a refused provider throws, where ort_configure_execution_providers only reports it.
        // The exception carries both the message and the runtime's error code, so callers can rely
        // on either.
        make_ort_session_options({"coreml", "cpu"}, "/tmp", 1, 1);
        FAIL() << "no error";
    } catch (const Ort::Exception& e) {
        EXPECT_STREQ(e.what(), "CoreML execution provider is not available on this platform");
        EXPECT_EQ(e.GetOrtErrorCode(), ORT_INVALID_ARGUMENT);
    }
}

TEST(OrtSessions, OpeningFailuresReturnMinusOneWithTheReason) {
    Runtime rt;
    OrtSessionOptions* options = rt.recognition_options();
    OrtSession* session = nullptr;

    ::testing::internal::CaptureStderr();
    // A missing path is reported by the helper in its own words, without the "ORT Error" prefix
    // that marks failures coming from the runtime.
    EXPECT_EQ(ort_session_from_path(rt.api, rt.env, options, "/nonexistent/model.ort", &session, nullptr, nullptr), -1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                StartsWith("Model directory '/nonexistent/model.ort' does not exist at ort-utils.cpp:"));

    // The ORT-format profile refuses an .onnx file.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ort_session_from_path(rt.api, rt.env, options, fixture("scale_add.onnx").c_str(), &session, nullptr,
                                    nullptr),
              -1);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(":ort_session_from_path(): ORT Error: "));

    const uint8_t garbage[4] = {1, 2, 3, 4};
    ::testing::internal::CaptureStderr();
    // The three calls fail at different points: no function table, no data, and bytes the runtime
    // cannot load as a model. The first two are caught by the helper's own checks, the third comes
    // back as a runtime status, and all give -1.
    EXPECT_EQ(ort_session_from_memory(nullptr, rt.env, options, garbage, 4, &session), -1);
    EXPECT_EQ(ort_session_from_memory(rt.api, rt.env, options, nullptr, 4, &session), -1);
    EXPECT_EQ(ort_session_from_memory(rt.api, rt.env, options, garbage, 4, &session), -1);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(report, HasSubstr("ort_session_from_memory(): Error: ort_api is nullptr\n"));
    EXPECT_THAT(report, HasSubstr("ort_session_from_memory(): Error: data is nullptr\n"));
    EXPECT_THAT(report, HasSubstr("ort_session_from_memory(): ORT Error: "));
    rt.api->ReleaseSessionOptions(options);
}

TEST(OrtSessions, ShapesAndTypesOfInputsOutputsAndValues) {
    // Declared first so that it is destroyed last: the session has to go before the environment it
    // was opened in.
    Runtime rt;
    OrtSessionOptions* options = rt.recognition_options();
    OrtModelSession session;
    ASSERT_EQ(session.open_path(rt.api, rt.env, options, fixture("scale_add.ort").c_str()), 0);
    // A dimension the model leaves open is reported as -1, here the length of x; the leading 1 is
    // fixed.
    EXPECT_EQ(ort_get_input_shape(rt.api, session.get(), 0), (std::vector<int64_t>{1, -1}));
    EXPECT_EQ(ort_get_input_type(rt.api, session.get(), 0), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    EXPECT_EQ(ort_get_input_type(rt.api, session.get(), 1), ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    EXPECT_EQ(ort_get_output_shape(rt.api, session.get(), 1), (std::vector<int64_t>{1}));
    EXPECT_EQ(ort_get_output_type(rt.api, session.get(), 0), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);

    ::testing::internal::CaptureStderr();
    // The model has two inputs, so index 5 is out of range. The helpers then report the runtime's
    // error and return an empty shape and type 0, the runtime's undefined element type, instead of
    // throwing.
    EXPECT_TRUE(ort_get_input_shape(rt.api, session.get(), 5).empty());
    EXPECT_EQ(ort_get_input_type(rt.api, session.get(), 5), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("ORT Error: "));

    // Null data gives a zero-filled buffer, which is enough because only shape and type are read
    // back. The value borrows that buffer and is released while the view still exists.
    OstrevaneTensorView view({2, 3}, OSTREVANE_TENSOR_FLOAT32, nullptr, "v");
    OrtValue* value = view.create_ort_value(rt.api, rt.memory);
    EXPECT_EQ(ort_get_value_shape(rt.api, value), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(ort_get_value_type(rt.api, value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    rt.api->ReleaseValue(value);
    rt.api->ReleaseSessionOptions(options);
}

TEST(OrtSessions, LoggedRunWritesTimingAndInputShapes) {
    Runtime rt;
    OrtSessionOptions* options = rt.recognition_options();
    OrtModelSession session;
    ASSERT_EQ(session.open_path(rt.api, rt.env, options, fixture("scale_add.ort").c_str()), 0);

    ::testing::internal::CaptureStderr();
    // The last argument turns logging on. Three elements make x a 1 by 3 tensor, logged as [1, 3],
    // and the step of 0 is logged by its shape, not its value.
    const ScaleAddResult result = run_scale_add(rt, session.get(), {1.0f, 2.0f, 3.0f}, 0, true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.y, (std::vector<float>{3.0f, 5.0f, 7.0f}));
    EXPECT_THAT(log, HasSubstr(":ort_run(): ORT Run scale_add took "));
    EXPECT_THAT(log, HasSubstr(" ms for inputs:\n"));
    EXPECT_THAT(log, HasSubstr(":ort_run(): x = [1, 3]\n"));
    EXPECT_THAT(log, HasSubstr(":ort_run(): step = [1]\n"));

    // No inputs: the run fails, and only the timing line is written.
    const char* output_names[1] = {"y"};
    OrtValue* outputs[1] = {nullptr};
    ::testing::internal::CaptureStderr();
    // With a count of 0 the name and value arrays may be null. The timing line is written although
    // the run fails, so a log line does not mean success.
    OrtStatus* status = ort_run(rt.api, session.get(), nullptr, nullptr, 0, output_names, 1, outputs, "empty", true);
    const std::string empty_log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, nullptr);
    // The text is not checked, but the call is needed because it releases the status.
    rt.take_message(status);
    EXPECT_THAT(empty_log, HasSubstr("ORT Run empty took "));
    // The runtime may log the failure itself; ours is the timing line alone.
    size_t ours = 0;
    // Counts the lines by their function prefix; each search starts one character after the last
    // match, so no match is counted twice.
    for (size_t at = empty_log.find(":ort_run(): "); at != std::string::npos; at = empty_log.find(":ort_run(): ", at + 1))
        ++ours;
    EXPECT_EQ(ours, 1u) << empty_log;
    rt.api->ReleaseSessionOptions(options);
}

TEST(OrtFormatRule, ModelPathsAndOnnxRejection) {
    // Only a final extension of exactly .onnx is replaced. Upper case does not match, and in
    // a.onnx.bak the extension is .bak, so both names are joined to the folder unchanged.
    EXPECT_EQ(ort_model_path("/m", "encoder.onnx"), std::filesystem::path("/m/encoder.ort"));
    EXPECT_EQ(ort_model_path("/m", "encoder.ONNX"), std::filesystem::path("/m/encoder.ONNX"));
    EXPECT_EQ(ort_model_path("/m", "a.onnx.bak"), std::filesystem::path("/m/a.onnx.bak"));
    EXPECT_EQ(ort_model_path("/m", "model.ort"), std::filesystem::path("/m/model.ort"));

    EXPECT_NO_THROW(reject_onnx_model("/m/model.ort", "Encoder"));
    // The refusal compares the extension with case too, so a path that ort_model_path leaves
    // alone, such as model.ONNX, is not rejected here either.
    EXPECT_NO_THROW(reject_onnx_model("/m/model.ONNX", "Encoder"));
    try {
        // The second argument only labels the message, which also quotes the full path, so the
        // user can see which model has to be converted.
        reject_onnx_model("/m/model.onnx", "Encoder");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Encoder: Ostrevane loads ORT-format models only. Convert it with "
                     "scripts/convert-models-to-ort.py. Got: /m/model.onnx");
    }
}
