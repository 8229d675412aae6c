// The generated graphs run with the tensors the frame generation passes,
// by position, and give the shapes it reads.

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <vector>

#include "core/ostrevane-tts/src/quavel-tts/quavel-tts-impl.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"
#include "core/ostrevane-tts/src/quavel-tts/tests/quavel_fixture.h"

namespace ostrevane_tts {
namespace {

// The fixture builds a whole engine over the small test model and then drives its ONNX sessions
// one at a time. The member order matters: impl refers into engine and c refers into impl, and C++
// initialises members in the order they are declared.
class QuavelGraphs : public ::testing::Test {
protected:
    QuavelTTS engine{testing::small_quavel_options()};
    QuavelTTS::Impl& impl = engine.impl();
    const QuavelModelConfig& c = impl.config;

    // The tensor borrows the vector's memory and copies nothing, so data must stay alive and must
    // not be resized until the Run that reads it has returned.
    Ort::Value floats(std::vector<float>& data, std::vector<int64_t> shape) {
        return Ort::Value::CreateTensor<float>(impl.memory_info, data.data(), data.size(), shape.data(), shape.size());
    }

    // Values are matched to graph inputs by position alone, so a test must push one value per
    // input name, in the order held in impl.input_names. The char pointers point into the strings
    // of impl, which outlive the call.
    std::vector<Ort::Value> run(QuavelGraph graph, std::vector<Ort::Value>& inputs) {
        std::vector<const char*> in;
        std::vector<const char*> out;
        for (const auto& name : impl.input_names[graph]) in.push_back(name.c_str());
        for (const auto& name : impl.output_names[graph]) out.push_back(name.c_str());
        return impl.sessions[graph].Run(Ort::RunOptions{nullptr}, in.data(), inputs.data(), inputs.size(), out.data(),
                                        out.size());
    }

    static std::vector<int64_t> shape(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetShape(); }

    // A cache with no past has length 0 in its third dimension. The tensor is allocated by the
    // runtime and owns its storage, so no vector has to back it.
    Ort::Value empty_cache(int heads, int head_dim) {
        const int64_t dims[4] = {1, heads, 0, head_dim};
        return Ort::Value::CreateTensor<float>(impl.allocator, dims, 4);
    }
};

// Follows one frame through the graphs in order, with the prompt, hidden state and latent taken
// from the graph before. A wrong shape early on therefore also shows up in the later runs.
TEST_F(QuavelGraphs, RunWithTheFrameGenerationsTensors) {
    std::vector<int64_t> tokens = {3, 40, 41};
    const int64_t token_shape[2] = {1, 3};
    std::vector<float> delta = {0.0f};
    std::vector<Ort::Value> inputs;
    inputs.push_back(Ort::Value::CreateTensor<int64_t>(impl.memory_info, tokens.data(), 3, token_shape, 2));
    inputs.push_back(floats(impl.voice_latents, {1, impl.voice_frames, c.audio_prompt_dim}));
    inputs.push_back(floats(delta, {1}));
    std::vector<Ort::Value> prompt = run(kQuavelEmbedPrompt, inputs);
    // The voice frames and the text tokens share one sequence: 3 voice frames and 3 tokens give a
    // length of 6.
    EXPECT_EQ(shape(prompt[0]), (std::vector<int64_t>{1, impl.voice_frames + 3, c.hidden_size}));

    inputs.clear();
    // The embeddings move straight into the next call without a copy, so prompt[0] must not be
    // read after this.
    inputs.push_back(std::move(prompt[0]));
    inputs.push_back(empty_cache(c.num_attention_heads, c.head_dim));
    inputs.push_back(empty_cache(c.num_attention_heads, c.head_dim));
    std::vector<Ort::Value> step = run(kQuavelBackbone, inputs);
    EXPECT_EQ(shape(step[0]), (std::vector<int64_t>{1, c.hidden_size}));
    EXPECT_EQ(shape(step[1]), (std::vector<int64_t>{1}));
    // The cache grows from length 0 to the full prompt length, as the backbone took the whole
    // prompt in one run.
    EXPECT_EQ(shape(step[2]), (std::vector<int64_t>{1, c.num_attention_heads, impl.voice_frames + 3, c.head_dim}));

    std::vector<float> noise(static_cast<size_t>(c.latent_dim), 0.1f);
    // Copied out because floats() wraps a mutable vector and not a tensor.
    std::vector<float> hidden(step[0].GetTensorData<float>(), step[0].GetTensorData<float>() + c.hidden_size);
    std::vector<float> s = {0.0f}, t = {1.0f};
    inputs.clear();
    inputs.push_back(floats(noise, {1, c.latent_dim}));
    inputs.push_back(floats(hidden, {1, c.hidden_size}));
    inputs.push_back(floats(s, {1}));
    inputs.push_back(floats(t, {1}));
    std::vector<Ort::Value> flow = run(kQuavelFlowHead, inputs);
    std::vector<float> latent(flow[0].GetTensorData<float>(), flow[0].GetTensorData<float>() + c.latent_dim);

    inputs.clear();
    inputs.push_back(floats(latent, {1, c.latent_dim}));
    inputs.push_back(floats(delta, {1}));
    EXPECT_EQ(shape(run(kQuavelEmbedLatent, inputs)[0]), (std::vector<int64_t>{1, 1, c.hidden_size}));

    std::vector<float> state(static_cast<size_t>(c.mimi_hidden_size), 0.0f);
    // A null shape of rank 0 makes this a scalar tensor, which holds exactly one element. It
    // borrows the local variable, so offset has to outlive the run.
    int64_t offset = 0;
    inputs.clear();
    inputs.push_back(floats(latent, {1, 1, c.latent_dim}));
    inputs.push_back(floats(state, {1, c.mimi_hidden_size, 1}));
    inputs.push_back(Ort::Value::CreateTensor<int64_t>(impl.memory_info, &offset, 1, nullptr, 0));
    inputs.push_back(empty_cache(c.mimi_heads, c.mimi_head_dim));
    inputs.push_back(empty_cache(c.mimi_heads, c.mimi_head_dim));
    std::vector<Ort::Value> mimi = run(kQuavelMimiTransformer, inputs);
    EXPECT_EQ(shape(mimi[0]), (std::vector<int64_t>{1, c.mimi_hidden_size, c.mimi_latent_stride}));
    // The state comes back in the shape it went in with, so it can be fed to the next frame.
    EXPECT_EQ(shape(mimi[1]), (std::vector<int64_t>{1, c.mimi_hidden_size, 1}));
    EXPECT_EQ(shape(mimi[2]), (std::vector<int64_t>{1, c.mimi_heads, c.mimi_latent_stride, c.mimi_head_dim}));

    const int columns = 2 * c.mimi_latent_stride;  // context and new columns
    std::vector<float> seanet_in(static_cast<size_t>(c.mimi_hidden_size * columns), 0.25f);
    inputs.clear();
    inputs.push_back(floats(seanet_in, {1, c.mimi_hidden_size, columns}));
    std::vector<Ort::Value> audio = run(kQuavelMimiSeanet, inputs);
    // Each column yields frame_size / mimi_latent_stride samples, so two strides of columns give 2
    // * frame_size samples.
    EXPECT_EQ(audio[0].GetTensorTypeAndShapeInfo().GetElementCount(),
              static_cast<size_t>(columns * c.frame_size / c.mimi_latent_stride));
}

}  // namespace
}  // namespace ostrevane_tts
