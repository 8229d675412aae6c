// The real voice-activity model, converted to ORT format by the fixture build,
// run through the helpers on a spoken sentence with silence around it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ostrevane-tensor-view.h"
#include "core/ort-utils/tests/ort_test_env.h"
#include "core/ostrevane-utils/debug-utils.h"
#include "core/ostrevane-utils/file-information.h"
#include "tests/support/fixture_skip.h"

using ort_test::fixture;
using ort_test::Runtime;

namespace {

// At 16000 Hz one window covers 32 ms. With the context put in front, the model gets 64 + 512 =
// 576 samples per run.
constexpr size_t kWindow = 512;
constexpr size_t kContext = 64;

// Speech probability of every 512-sample window, the recurrent state and the
// 64 samples of context carried from window to window.
std::vector<float> speech_probabilities(const Runtime& rt, OrtSession* session, const std::vector<float>& audio) {
    std::vector<float> probabilities;
    // These 256 floats back the {2, 1, 128} shape given to the state view below, so the two must
    // change together. Zeros stand for "nothing heard yet" on the first window.
    std::vector<float> state(2 * 128, 0.0f);
    std::vector<float> context(kContext, 0.0f);
    // ORT wraps this variable instead of copying it, so it must outlive sr. The null shape with
    // zero dimensions makes sr a scalar.
    int64_t rate = 16000;
    OrtValue* sr = nullptr;
    EXPECT_EQ(rt.take_message(rt.api->CreateTensorWithDataAsOrtValue(rt.memory, &rate, sizeof rate, nullptr, 0,
                                                                     ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &sr)),
              "");
    // A trailing partial window is dropped: 1100 samples give starts 0 and 512, and the last 76
    // samples are not scored.
    for (size_t start = 0; start + kWindow <= audio.size(); start += kWindow) {
        std::vector<float> input(context);
        input.insert(input.end(), audio.begin() + static_cast<std::ptrdiff_t>(start),
                     audio.begin() + static_cast<std::ptrdiff_t>(start + kWindow));
        // Both views stay in scope until the end of the pass, so memory that the ORT values may
        // refer to is still there during the run.
        OstrevaneTensorView input_view({1, static_cast<int64_t>(input.size())}, OSTREVANE_TENSOR_FLOAT32, input.data(),
                                       "input");
        OstrevaneTensorView state_view({2, 1, 128}, OSTREVANE_TENSOR_FLOAT32, state.data(), "state");
        OrtValue* inputs[3] = {input_view.create_ort_value(rt.api, rt.memory),
                               state_view.create_ort_value(rt.api, rt.memory), sr};
        const char* input_names[3] = {"input", "state", "sr"};
        const char* output_names[2] = {"output", "stateN"};
        OrtValue* outputs[2] = {nullptr, nullptr};
        const std::string error = rt.take_message(
            ort_run(rt.api, session, input_names, inputs, 3, output_names, 2, outputs, "silero_vad", false));
        // The inputs are released before the error check, so both outcomes free them. sr is kept
        // because the next window uses it again.
        rt.api->ReleaseValue(inputs[0]);
        rt.api->ReleaseValue(inputs[1]);
        // Leaving the loop rather than the function still releases sr and returns the windows
        // scored so far.
        if (!error.empty()) {
            ADD_FAILURE() << error;
            break;
        }
        OstrevaneTensorView probability(rt.api, outputs[0], "output");
        OstrevaneTensorView next_state(rt.api, outputs[1], "stateN");
        probabilities.push_back(probability.float_data()[0]);
        // The new state overwrites the old one in place, which makes window order matter: each
        // result depends on the windows before it.
        std::copy(next_state.float_data(), next_state.float_data() + state.size(), state.begin());
        // The window is longer than the context, so these are the last 64 samples of this window
        // of audio and hold nothing of the old context.
        std::copy(input.end() - kContext, input.end(), context.begin());
        rt.api->ReleaseValue(outputs[0]);
        rt.api->ReleaseValue(outputs[1]);
    }
    rt.api->ReleaseValue(sr);
    return probabilities;
}

}  // namespace

TEST(SileroVadModel, FindsSpeechBetweenSilences) {
    // The build makes both only when the model and espeak-ng were found.
    SKIP_IF_MISSING(!std::filesystem::exists(fixture("silero_vad.ort")) || !std::filesystem::exists(fixture("speech_16k.wav")),
                    "no voice-activity model or spoken WAV in the fixtures");
    float* samples = nullptr;
    size_t count = 0;
    uint32_t rate = 0;
    ASSERT_TRUE(load_wav_data(fixture("speech_16k.wav").c_str(), &samples, &count, &rate));
    ASSERT_EQ(rate, 16000u);
    // The copy lets the C buffer go back to free at once, whatever the assertions below decide.
    const std::vector<float> audio(samples, samples + count);
    std::free(samples);

    Runtime rt;
    OrtSessionOptions* options = rt.recognition_options();
    // Declared before the session, so the model bytes are destroyed after it.
    const std::vector<uint8_t> model = load_file_into_memory(fixture("silero_vad.ort"));
    FileInformation asset("silero_vad.ort", model.data(), model.size());
    OrtModelSession session;
    ASSERT_EQ(session.open_asset(rt.api, rt.env, options, asset), 0);
    EXPECT_EQ(ort_get_input_type(rt.api, session.get(), 0), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);

    const std::vector<float> probabilities = speech_probabilities(rt, session.get(), audio);
    // The offsets below rely on this. Even 41 windows leave 41 - 30 = 11 in the middle, and the
    // unsigned subtraction further down cannot wrap.
    ASSERT_GT(probabilities.size(), 40u);
    // Half a second of silence on each side: 15 windows of 32 ms.
    const float lead = *std::max_element(probabilities.begin(), probabilities.begin() + 12);
    // The silence checks look at 12 windows in front and 10 at the end, so 3 and 5 windows next to
    // the middle part are left unjudged where speech may already begin or still fade.
    const float speech = *std::max_element(probabilities.begin() + 15, probabilities.end() - 15);
    const float tail = *std::max_element(probabilities.end() - 10, probabilities.end());
    EXPECT_LT(lead, 0.3f);
    EXPECT_LT(tail, 0.3f);
    EXPECT_GT(speech, 0.8f);
    const size_t voiced = static_cast<size_t>(std::count_if(probabilities.begin() + 15, probabilities.end() - 15,
                                                            [](float p) { return p >= 0.5f; }));
    // More than half of the middle must be voiced: with 41 windows, 11 / 2 gives 5, so at least 6
    // must reach 0.5.
    EXPECT_GT(voiced, (probabilities.size() - 30) / 2);
    rt.api->ReleaseSessionOptions(options);
}
