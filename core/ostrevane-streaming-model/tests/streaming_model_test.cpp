// The streaming model on the stand-in graphs of the test-model tool: loading,
// the frontend and the sliding-window encoder, and the decoder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/keyterm-biasing/keyterm-biasing.h"
#include "core/ostrevane-streaming-model/ostrevane-streaming-model.h"
#include "core/ostrevane-utils/debug-utils.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/temp_dir.h"

namespace fx = recognition_fixtures;

namespace {

std::string captured_stderr() { return testing::internal::GetCapturedStderr(); }

// EXPECT_EQ rather than ASSERT_EQ, because the fatal form cannot be used in a function that
// returns a value. A failed load is therefore reported here while the test goes on with the model.
std::unique_ptr<OstrevaneStreamingModel> loaded(const std::string& folder = "streaming") {
    auto model = std::make_unique<OstrevaneStreamingModel>(false, std::vector<std::string>{}, "");
    EXPECT_EQ(model->load(fx::folder(folder).c_str(), fx::file(folder, "tokenizer.bin").c_str(), 2), 0);
    return model;
}

// Memory frames as the adapter would give them: frame m is [m, m, 0...].
void give_memory(const OstrevaneStreamingModel& model, StreamingState& state, int32_t frames) {
    // Reset comes first because it empties memory and sets memory_len to 0. It also marks the
    // cross K/V as invalid, so the next decode computes it from these frames.
    state.reset(model.config);
    const size_t width = static_cast<size_t>(model.config.decoder_dim);
    state.memory.assign(static_cast<size_t>(frames) * width, 0.0f);
    for (int32_t m = 0; m < frames; ++m) {
        // With width 8, frame 3 starts at index 24 and holds 3 at indices 24 and 25, the frame's
        // number and its position, as in the memory that encode builds from a fresh utterance.
        state.memory[static_cast<size_t>(m) * width] = static_cast<float>(m);
        state.memory[static_cast<size_t>(m) * width + 1] = static_cast<float>(m);
    }
    state.memory_len = frames;
}

struct Decoded {
    int32_t status;
    std::vector<int32_t> tokens;
};

// Decodes from an empty self cache over the memory the state holds and takes over the token array.
// Without reset_decoder a second decode on the same state would start behind the tokens of the
// first. An empty hypothesis is passed as a null pointer with length 0.
Decoded decode(OstrevaneStreamingModel& model, StreamingState& state, const std::vector<int32_t>& hypothesis = {},
               KeytermBiasing* biasing = nullptr) {
    int32_t* tokens = nullptr;
    int32_t count = -1;
    model.reset_decoder(&state);
    const int32_t status = model.decode_full(&state, hypothesis.empty() ? nullptr : hypothesis.data(),
                                             static_cast<int32_t>(hypothesis.size()), &tokens, &count, biasing);
    Decoded result{status, {}};
    // count is read only when an array came back; the -1 it starts with would otherwise make a bad
    // range. The array belongs to the caller and is released with free, which accepts the null of
    // an empty line.
    if (tokens != nullptr) result.tokens.assign(tokens, tokens + count);
    std::free(tokens);
    return result;
}

std::vector<int32_t> script_prefix(size_t n) {
    return std::vector<int32_t>(fx::streaming_script().begin(),
                                fx::streaming_script().begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

// The frontend.ort of this folder is complete in itself, so no split weights are left in the
// model. The second load at the end is refused with -1 although the folder is good: a model object
// takes one load.
TEST(StreamingModelLoad, LoadsTheFolderWithASingleFrontend) {
    auto model = loaded();
    EXPECT_NE(model->frontend_session, nullptr);
    EXPECT_NE(model->decoder_kv_session, nullptr);
    EXPECT_TRUE(model->split_weights.empty());
    EXPECT_EQ(model->config.depth, 2);
    EXPECT_EQ(model->tokens_to_text(fx::streaming_script()), fx::streaming_text());
    EXPECT_EQ(model->text_to_tokens(" Rattay"), (std::vector<int32_t>{fx::kRatt, fx::kAy}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(model->load(fx::folder("streaming").c_str(), fx::file("streaming", "tokenizer.bin").c_str(), 2), -1);
    captured_stderr();
}

TEST(StreamingModelLoad, SplitFrontendTakesItsWeightsAsInputs) {
    // The split folder's frontend.ort is not a model: it is never opened.
    auto model = loaded("streaming_split");
    ASSERT_EQ(model->split_weights.size(), 2u);
    EXPECT_EQ(model->split_weights[0].name, "w_scale");
    EXPECT_TRUE(model->split_weights[0].shape.empty());
    EXPECT_EQ(model->split_weights[0].data, std::vector<float>{1.0f});
    EXPECT_EQ(model->split_weights[1].shape, std::vector<int64_t>{2});
    StreamingState state;
    state.reset(model->config);
    // 1280 samples at 320 per frame make 4 frames. Features are 8 wide, so index 3 * 8 is the
    // first value of frame 3, which the test graph sets to the frame's number.
    const std::vector<float> audio(1280, 0.1f);
    int32_t frames = -1;
    ASSERT_EQ(model->process_audio_chunk(&state, audio.data(), audio.size(), &frames), 0);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(state.features[3 * 8], 3.0f);
}

// The blocks share one folder and build on each other's files, so their order matters: files are
// added and removed to move the failure from one stage of loading to another. A new model is made
// per block, as a failed one cannot be loaded again.
TEST(StreamingModelLoad, FailuresReportTheirCause) {
    ostrevane::testing::TempDir dir;
    const std::filesystem::path source = fx::folder("streaming");
    for (const char* name : {"encoder.ort", "adapter.ort", "cross_kv.ort", "decoder_kv.ort", "tokenizer.bin"})
        std::filesystem::copy_file(source / name, dir / name);
    const std::string folder = dir.path().string();
    const std::string tokenizer = (dir / "tokenizer.bin").string();
    struct Case {
        const char* what;
        const char* message;
    };
    {
        OstrevaneStreamingModel model(false, {}, "");
        testing::internal::CaptureStderr();
        // A null directory is an argument error and gives 1, while the unreadable configuration in
        // the next block gives -1.
        EXPECT_EQ(model.load(nullptr, tokenizer.c_str(), 2), 1);
        EXPECT_NE(captured_stderr().find("Model directory is null"), std::string::npos);
    }
    {
        // An empty configuration: refused before any graph is opened.
        ostrevane::testing::write_file(dir / "streaming_config.json", "");
        OstrevaneStreamingModel model(false, {}, "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(model.load(folder.c_str(), tokenizer.c_str(), 2), -1);
        const std::string log = captured_stderr();
        EXPECT_NE(log.find("Failed to read config file: "), std::string::npos);
        EXPECT_NE(log.find("Error: 1"), std::string::npos);
        EXPECT_EQ(model.frontend_session, nullptr);
    }
    std::filesystem::copy_file(source / "streaming_config.json", dir / "streaming_config.json",
                               std::filesystem::copy_options::overwrite_existing);
    {
        // No frontend at all, and a split model without its weights.
        std::filesystem::copy_file(fx::file("streaming_split", "frontend.model.ort"), dir / "frontend.model.ort");
        OstrevaneStreamingModel model(false, {}, "");
        testing::internal::CaptureStderr();
        // frontend.model.ort counts only together with its weights file; alone, load falls back to
        // frontend.ort and names it as the one it could not open.
        EXPECT_EQ(model.load(folder.c_str(), tokenizer.c_str(), 2), -1);
        EXPECT_NE(captured_stderr().find("frontend.ort"), std::string::npos);
    }
    {
        // With both split files present the load gets as far as reading the weights, where an
        // int64 tensor is refused by name.
        std::filesystem::copy_file(fx::streaming_variant("frontend_weights_int64"), dir / "frontend.weights.ort");
        OstrevaneStreamingModel model(false, {}, "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(model.load(folder.c_str(), tokenizer.c_str(), 2), -1);
        EXPECT_NE(captured_stderr().find("frontend split weight w_steps is not float32"), std::string::npos);
    }
    {
        // Without frontend.model.ort the single frontend is used, and the bad weights file still
        // in the folder does no harm. The load then gets past the cross K/V graph and stops at the
        // decoder.
        std::filesystem::remove(dir / "frontend.model.ort");
        std::filesystem::copy_file(source / "frontend.ort", dir / "frontend.ort");
        std::filesystem::remove(dir / "decoder_kv.ort");
        OstrevaneStreamingModel model(false, {}, "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(model.load(folder.c_str(), tokenizer.c_str(), 2), -1);
        EXPECT_NE(captured_stderr().find("decoder_kv.ort"), std::string::npos);
        EXPECT_NE(model.cross_kv_session, nullptr);  // what opened before stays until destruction
        // A failed model takes no second load.
        std::filesystem::copy_file(source / "decoder_kv.ort", dir / "decoder_kv.ort");
        testing::internal::CaptureStderr();
        EXPECT_EQ(model.load(folder.c_str(), tokenizer.c_str(), 2), -1);
        EXPECT_NE(captured_stderr().find("a model takes one load"), std::string::npos);
        std::filesystem::remove(dir / "decoder_kv.ort");
    }
    {
        std::filesystem::copy_file(source / "decoder_kv.ort", dir / "decoder_kv.ort");
        // The literal is split because B is a hexadecimal digit and would be read as part of the
        // escape before it. The broken tokenizer is reported by an exception, not by a status, so
        // callers of load must be ready for both.
        ostrevane::testing::write_file(dir / "tokenizer.bin", "\xff\xff" "BTOK\x07");
        OstrevaneStreamingModel model(false, {}, "");
        testing::internal::CaptureStderr();
        EXPECT_THROW(model.load(folder.c_str(), tokenizer.c_str(), 2), std::runtime_error);
        captured_stderr();
    }
}

class StreamingMemoryLoad : public ::testing::Test {
protected:
    std::vector<uint8_t> bytes(const std::string& folder, const std::string& name) {
        return load_file_into_memory(fx::file(folder, name));
    }
};

TEST_F(StreamingMemoryLoad, LoadsSingleAndSplitFrontendsFromBuffers) {
    const auto encoder = bytes("streaming", "encoder.ort");
    const auto adapter = bytes("streaming", "adapter.ort");
    const auto cross = bytes("streaming", "cross_kv.ort");
    const auto decoder = bytes("streaming", "decoder_kv.ort");
    const auto tokenizer = bytes("streaming", "tokenizer.bin");
    const auto single = bytes("streaming", "frontend.ort");
    const auto split = bytes("streaming_split", "frontend.model.ort");
    const auto weights = bytes("streaming_split", "frontend.weights.ort");
    // load_from_memory takes a parsed configuration, so this model serves just to read one from
    // the file and has no graphs of its own.
    OstrevaneStreamingModel reader(false, {}, "");
    ASSERT_EQ(reader.load_config(fx::file("streaming", "streaming_config.json").c_str()), 0);

    for (bool with_split : {false, true}) {
        const auto& frontend = with_split ? split : single;
        OstrevaneStreamingModel model(false, {}, "");
        ASSERT_EQ(model.load_from_memory(frontend.data(), frontend.size(), encoder.data(), encoder.size(),
                                         adapter.data(), adapter.size(), cross.data(), cross.size(), decoder.data(),
                                         decoder.size(), tokenizer.data(), tokenizer.size(), reader.config, 2,
                                         with_split ? weights.data() : nullptr, with_split ? weights.size() : 0),
                  0);
        EXPECT_EQ(model.split_weights.size(), with_split ? 2u : 0u);
        StreamingState state = *model.create_state();
        const std::vector<float> audio(32000, 0.05f);  // 2 s: room for the whole line
        ASSERT_EQ(model.process_audio_chunk(&state, audio.data(), audio.size()), 0);
        // 32000 samples / 320 = 100 frames. The call is final, so the lookahead is not withheld
        // and all 100 reach the memory.
        ASSERT_EQ(model.encode(&state, true), 0);
        EXPECT_EQ(state.memory_len, 100);
        const Decoded d = decode(model, state);
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(model.tokens_to_text(d.tokens), fx::streaming_text());
    }
    // A weights size with a null pointer: the frontend bytes are a whole frontend.
    OstrevaneStreamingModel model(false, {}, "");
    // The pointer decides, not the size: 99 bytes of a null buffer are ignored.
    EXPECT_EQ(model.load_from_memory(single.data(), single.size(), encoder.data(), encoder.size(), adapter.data(),
                                     adapter.size(), cross.data(), cross.size(), decoder.data(), decoder.size(),
                                     tokenizer.data(), tokenizer.size(), reader.config, 2, nullptr, 99),
              0);
    OstrevaneStreamingModel no_tokenizer(false, {}, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(no_tokenizer.load_from_memory(single.data(), single.size(), encoder.data(), encoder.size(),
                                            adapter.data(), adapter.size(), cross.data(), cross.size(),
                                            decoder.data(), decoder.size(), nullptr, 0, reader.config, 2, nullptr, 0),
              -1);
    EXPECT_NE(captured_stderr().find("Error: tokenizer is nullptr"), std::string::npos);
    OstrevaneStreamingModel no_frontend(false, {}, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(no_frontend.load_from_memory(nullptr, 0, encoder.data(), encoder.size(), adapter.data(),
                                           adapter.size(), cross.data(), cross.size(), decoder.data(),
                                           decoder.size(), tokenizer.data(), tokenizer.size(), reader.config, 2,
                                           nullptr, 0),
              -1);
    EXPECT_NE(captured_stderr().find("Error: -1"), std::string::npos);
}

// Gives each test a freshly loaded model and an empty state sized for it, so changes to
// model_->config or a replaced decoder do not reach the next test.
class StreamingModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_ = loaded();
        state_.reset(model_->config);
    }
    // The ASSERT macros only leave this helper, not the test that called it. The count holds when
    // no samples are carried over from before, since a remainder could complete one frame more.
    void feed_frames(int32_t frames) {
        const std::vector<float> audio(static_cast<size_t>(frames) * 320, 0.2f);
        int32_t produced = -1;
        ASSERT_EQ(model_->process_audio_chunk(&state_, audio.data(), audio.size(), &produced), 0);
        ASSERT_EQ(produced, frames);
    }
    std::unique_ptr<OstrevaneStreamingModel> model_;
    StreamingState state_;
};

TEST_F(StreamingModelTest, FrontendCarriesWhatAPieceLeavesUnfinished) {
    int32_t frames = -1;
    // Length 0 is accepted with null samples, but a null state is refused first, whatever the
    // length.
    EXPECT_EQ(model_->process_audio_chunk(&state_, nullptr, 0, &frames), 0);
    EXPECT_EQ(frames, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(model_->process_audio_chunk(&state_, nullptr, 5, &frames), 1);
    EXPECT_NE(captured_stderr().find("Audio chunk is null but chunk_len > 0"), std::string::npos);
    EXPECT_EQ(model_->process_audio_chunk(nullptr, nullptr, 0), 1);

    // 100 samples are less than the 320 of a frame, so none comes out and sample_len carries them.
    // The next 1180 bring the sum to 1280, exactly 4 frames, and sample_len goes back to 0.
    const std::vector<float> piece(100, 0.3f);
    ASSERT_EQ(model_->process_audio_chunk(&state_, piece.data(), piece.size(), &frames), 0);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(state_.total_features, 0);
    EXPECT_EQ(state_.sample_len, 100);
    EXPECT_EQ(state_.conv1_buffer, std::vector<float>(12, 1.0f));
    const std::vector<float> rest(1180, 0.3f);
    ASSERT_EQ(model_->process_audio_chunk(&state_, rest.data(), rest.size(), &frames), 0);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(state_.total_features, 4);
    EXPECT_EQ(state_.frame_count, 4);
    EXPECT_EQ(state_.sample_len, 0);
    EXPECT_EQ(state_.conv2_buffer, std::vector<float>(8, 4.0f));
    ASSERT_EQ(state_.features.size(), 32u);
    EXPECT_EQ(state_.features[31], 3.0f);
}

// Step 3: T = 60, S = 56, E = 8, so 48 new frames from a window starting at 0. Step 5: T = 90, S =
// 86, E = 56, W = 56 - 32 = 24, so 30 new frames from index 32 of the window. The last step is
// final: S = T = 92, E = 86, and the 4 withheld frames come out with the 2 new ones.
TEST_F(StreamingModelTest, EncodeFollowsTheWorkedExample) {
    // depth 2 (left context 32 frames), lookahead 4.
    struct Step {
        int32_t total;
        bool is_final;
        int32_t new_frames;
        int32_t memory_len;
    } steps[] = {{10, false, 6, 6}, {12, false, 2, 8}, {60, false, 48, 56},
                 {60, false, 0, 56}, {90, false, 30, 86}, {92, true, 6, 92}};
    int32_t count = -1;
    EXPECT_EQ(model_->encode(&state_, false, &count), 0);
    EXPECT_EQ(count, 0);
    for (const Step& step : steps) {
        if (step.total > state_.total_features) feed_frames(step.total - state_.total_features);
        // Set by hand, as no decoder runs here. It must survive a call without new frames and be
        // cleared by one that adds memory.
        state_.cross_kv_valid = true;
        ASSERT_EQ(model_->encode(&state_, step.is_final, &count), 0) << step.total;
        EXPECT_EQ(count, step.new_frames) << step.total;
        EXPECT_EQ(state_.memory_len, step.memory_len) << step.total;
        EXPECT_EQ(state_.cross_kv_valid, step.new_frames == 0) << step.total;
    }
    // Every memory frame is its own feature frame, placed at its own position:
    // the windows were cut where the example says.
    const size_t width = static_cast<size_t>(model_->config.decoder_dim);
    for (int32_t m = 0; m < 92; ++m) {
        ASSERT_EQ(state_.memory[static_cast<size_t>(m) * width], static_cast<float>(m)) << m;
        ASSERT_EQ(state_.memory[static_cast<size_t>(m) * width + 1], static_cast<float>(m)) << m;
    }
    EXPECT_EQ(state_.pos_offset, 92);
    EXPECT_EQ(state_.encoder_frames_emitted, 92);
}

// 3 frames are fewer than the lookahead of 4, so the stable count is clamped to 0. The final call
// gives all 3. A null state gives 1.
TEST_F(StreamingModelTest, LookaheadWaitsUnlessTheUtteranceIsFinal) {
    feed_frames(3);
    int32_t count = -1;
    EXPECT_EQ(model_->encode(&state_, false, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(model_->encode(&state_, true, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(model_->encode(nullptr, true, &count), 1);
}

TEST_F(StreamingModelTest, EncodeLogsItsWindowsWhenAsked) {
    OstrevaneStreamingModel model(true, {}, "");
    ASSERT_EQ(model.load(fx::folder("streaming").c_str(), fx::file("streaming", "tokenizer.bin").c_str(), 2), 0);
    StreamingState state = *model.create_state();
    const std::vector<float> audio(3200, 0.1f);
    // Captured from here, so that messages of the load are not in the log. 3200 samples make 10
    // frames, of which 10 - 4 = 6 are stable.
    testing::internal::CaptureStderr();
    ASSERT_EQ(model.process_audio_chunk(&state, audio.data(), audio.size()), 0);
    ASSERT_EQ(model.encode(&state, false), 0);
    const std::string log = captured_stderr();
    EXPECT_NE(log.find("streaming encode: total_features=10, encoder_frames_emitted=0, memory_len=0, is_final=0"),
              std::string::npos);
    EXPECT_NE(log.find("streaming encode: stable_count=6, new_frames=6"), std::string::npos);
    EXPECT_NE(log.find("streaming encode: window_start=0, window_size=10"), std::string::npos);
    EXPECT_NE(log.find("streaming encode: memory_len_after=6"), std::string::npos);
}

// Swaps one graph at a time for a variant with a wrong output and checks that the call fails
// before it changes the state. Loading succeeds in each case, because the fault shows only when
// the graph has run.
TEST(StreamingModelFaults, ShortGraphOutputsAreRefusedAndTheStateKept) {
    const std::string dir = fx::folder("streaming");
    const auto bytes = [&](const std::string& path) { return load_file_into_memory(path); };
    const auto frontend = bytes(dir + "/frontend.ort");
    const auto encoder = bytes(dir + "/encoder.ort");
    const auto adapter = bytes(dir + "/adapter.ort");
    const auto cross = bytes(dir + "/cross_kv.ort");
    const auto decoder = bytes(dir + "/decoder_kv.ort");
    const auto tokenizer = bytes(dir + "/tokenizer.bin");
    OstrevaneStreamingModel reader(false, {}, "");
    ASSERT_EQ(reader.load_config((dir + "/streaming_config.json").c_str()), 0);
    // Takes the three graphs that vary as arguments and shares the rest. The bytes are passed by
    // pointer; in each block the variant's buffer is declared before the model and so outlives it.
    auto with = [&](const std::vector<uint8_t>& enc, const std::vector<uint8_t>& ada,
                    const std::vector<uint8_t>& ckv) {
        auto model = std::make_unique<OstrevaneStreamingModel>(false, std::vector<std::string>{}, "");
        EXPECT_EQ(model->load_from_memory(frontend.data(), frontend.size(), enc.data(), enc.size(), ada.data(),
                                          ada.size(), ckv.data(), ckv.size(), decoder.data(), decoder.size(),
                                          tokenizer.data(), tokenizer.size(), reader.config, 2, nullptr, 0),
                  0);
        return model;
    };
    const std::vector<float> audio(3200, 0.1f);
    {
        const auto short_encoder = bytes(fx::streaming_variant("encoder_drops_last"));
        auto model = with(short_encoder, adapter, cross);
        StreamingState state = *model->create_state();
        ASSERT_EQ(model->process_audio_chunk(&state, audio.data(), audio.size()), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(model->encode(&state, true), -1);
        EXPECT_NE(captured_stderr().find("Encoder window misaligned: start_idx=0, new_frames=10, total=9"),
                  std::string::npos);
        EXPECT_EQ(state.memory_len, 0);
        EXPECT_EQ(state.encoder_frames_emitted, 0);
    }
    {
        const auto short_adapter = bytes(fx::streaming_variant("adapter_drops_last"));
        auto model = with(encoder, short_adapter, cross);
        StreamingState state = *model->create_state();
        ASSERT_EQ(model->process_audio_chunk(&state, audio.data(), audio.size()), 0);
        testing::internal::CaptureStderr();
        // The adapter returns 9 of 10 frames of 8 values, 72 instead of 80. The encoder has
        // already run by then, but the memory is appended and the position moved only after this
        // check.
        EXPECT_EQ(model->encode(&state, true), -1);
        EXPECT_NE(captured_stderr().find("Output memory holds 72 values, expected at least 80"), std::string::npos);
        EXPECT_EQ(state.memory_len, 0);
        EXPECT_TRUE(state.memory.empty());
        EXPECT_EQ(state.pos_offset, 0);
    }
    {
        const auto four_dims = bytes(fx::streaming_variant("cross_kv_4d"));
        auto model = with(encoder, adapter, four_dims);
        StreamingState state;
        give_memory(*model, state, 20);
        testing::internal::CaptureStderr();
        std::vector<float> logits(128);
        // give_memory leaves the cross K/V invalid, so the step has to compute it first and fails
        // there with 1.
        EXPECT_EQ(model->decode_step(&state, 1, logits.data()), 1);
        const std::string log = captured_stderr();
        EXPECT_NE(log.find("Expected 5D cross KV tensor"), std::string::npos);
        EXPECT_NE(log.find("Failed to compute cross K/V"), std::string::npos);
        EXPECT_FALSE(state.cross_kv_valid);
    }
}

TEST_F(StreamingModelTest, DecodesTheScriptAndStopsAtTheEndToken) {
    give_memory(*model_, state_, 100);  // 2 s: at most 13 tokens
    const Decoded d = decode(*model_, state_);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.tokens, fx::streaming_script());
    // bos and the script ran through the decoder; eos was chosen, not run.
    EXPECT_EQ(state_.self_kv_len, 13);
    EXPECT_EQ(model_->tokens_to_text(d.tokens), fx::streaming_text());
}

TEST_F(StreamingModelTest, TokenLimitFollowsTheMemoryAndTheConfiguration) {
    struct Case {
        int32_t frames;
        int32_t max_seq_len;
        size_t expected;
    } cases[] = {{50, 448, 7}, {46, 448, 6}, {47, 448, 7}, {100, 10, 10}, {101, 448, 12}};
    for (const Case& c : cases) {
        model_->config.max_seq_len = c.max_seq_len;
        give_memory(*model_, state_, c.frames);
        const Decoded d = decode(*model_, state_);
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.tokens, script_prefix(c.expected)) << c.frames << " frames";
    }
}

TEST_F(StreamingModelTest, HypothesisConfirmedOrCorrected) {
    give_memory(*model_, state_, 100);
    const Decoded fresh = decode(*model_, state_);
    // Kept as the reference: whether a hypothesis is confirmed or corrected, the self keys must
    // end up as those of a decode without one. Equal tokens alone would not show leftovers of a
    // rejected hypothesis.
    const std::vector<float> fresh_cache = state_.k_self;

    // Confirmed in full: decoding goes on after it.
    const Decoded confirmed = decode(*model_, state_, script_prefix(5));
    EXPECT_EQ(confirmed.status, 0);
    EXPECT_EQ(confirmed.tokens, fx::streaming_script());
    EXPECT_EQ(state_.k_self, fresh_cache);

    // Wrong from the third token: the cache is rebuilt from what held.
    std::vector<int32_t> wrong = script_prefix(6);
    // Tokens 0 and 1 hold and token 2 is replaced, so the tokens after it were judged on a false
    // prefix and must be chosen again.
    wrong[2] = 40;
    const Decoded corrected = decode(*model_, state_, wrong);
    EXPECT_EQ(corrected.tokens, fx::streaming_script());
    EXPECT_EQ(state_.self_kv_len, 13);
    EXPECT_EQ(state_.k_self, fresh_cache);

    // Wrong from the first token: a fresh decode.
    const Decoded fresh_again = decode(*model_, state_, {40, 41});
    EXPECT_EQ(fresh_again.tokens, fresh.tokens);
    EXPECT_EQ(state_.k_self, fresh_cache);

    // A confirmed hypothesis is never cut by the limit, and nothing follows it.
    model_->config.max_seq_len = 3;
    const Decoded whole = decode(*model_, state_, script_prefix(5));
    EXPECT_EQ(whole.tokens, script_prefix(5));
}

TEST_F(StreamingModelTest, KeyTermsSteerTheChoice) {
    give_memory(*model_, state_, 100);
    KeytermBiasing biasing;
    // The term goes in as the token sequences of its spelling variants, two here, made by the
    // model's own tokenizer so that they match the tokens the decoder chooses.
    for (const std::string& variant : keyterm_variants("Rattay")) biasing.insert(model_->text_to_tokens(variant));
    ASSERT_EQ(biasing.term_count, 2u);
    const Decoded biased = decode(*model_, state_, {}, &biasing);
    ASSERT_EQ(biased.status, 0);
    EXPECT_EQ(model_->tokens_to_text(biased.tokens), fx::streaming_text_with_rattay());

    // The biased line as the hypothesis of the next pass holds whole: each row
    // is biased by the hypothesis tokens before it.
    const Decoded again = decode(*model_, state_, biased.tokens, &biasing);
    EXPECT_EQ(again.tokens, biased.tokens);
    // Without the biasing the same hypothesis is corrected at "Ratt".
    const Decoded plain = decode(*model_, state_, biased.tokens);
    EXPECT_EQ(plain.tokens, fx::streaming_script());
}

TEST_F(StreamingModelTest, EqualLogitsGoToTheLowestId) {
    give_memory(*model_, state_, 100);
    KeytermBiasing biasing;
    biasing.insert({fx::kRatt});
    // A bonus of 1.0 lifts "Ratt" (id 13, 9.0) level with "village" (id 7,
    // 10.0): the lower id holds. A little more and the key term wins.
    biasing.boost = 1.0f;
    // Logits and boosts are exact in binary, so 9.0 + 1.0 equals 10.0 and the tie is real; 1.25
    // makes 10.25. The boost is changed after insert and still counts, so it is applied when
    // decoding.
    EXPECT_EQ(decode(*model_, state_, {}, &biasing).tokens[5], 7);
    biasing.boost = 1.25f;
    EXPECT_EQ(decode(*model_, state_, {}, &biasing).tokens[5], fx::kRatt);
}

TEST_F(StreamingModelTest, EndTokenFirstGivesAnEmptyLine) {
    ASSERT_EQ(model_->replace_decoder_kv_from_path(fx::streaming_variant("decoder_eos_first").c_str()), 0);
    give_memory(*model_, state_, 100);
    // A pointer that is not null shows that decode_full itself clears it for an empty line. The
    // decode helper starts from null and could not show this, so it is not used.
    int32_t* tokens = reinterpret_cast<int32_t*>(0x1);
    int32_t count = -1;
    EXPECT_EQ(model_->decode_full(&state_, nullptr, 0, &tokens, &count, nullptr), 0);
    EXPECT_EQ(tokens, nullptr);
    EXPECT_EQ(count, 0);
}

// bos and three tokens run and fill the cache with 4 entries, each run yielding the next token, so
// 4 tokens are known when the fifth run fails. They are returned with status 0, so the status does
// not tell that the line is cut short.
TEST_F(StreamingModelTest, DecoderFailureAfterSomeTokensKeepsThem) {
    ASSERT_EQ(model_->replace_decoder_kv_from_path(fx::streaming_variant("decoder_fails_at_4").c_str()), 0);
    give_memory(*model_, state_, 100);
    testing::internal::CaptureStderr();
    const Decoded d = decode(*model_, state_);
    captured_stderr();
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.tokens, script_prefix(4));
    EXPECT_EQ(state_.self_kv_len, 4);
}

TEST_F(StreamingModelTest, ReplacingTheDecoderKeepsTheOldOneOnFailure) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(model_->replace_decoder_kv_from_path(fx::streaming_variant("missing").c_str()), -1);
    EXPECT_NE(captured_stderr().find("Error: -1"), std::string::npos);
    give_memory(*model_, state_, 100);
    EXPECT_EQ(decode(*model_, state_).tokens, fx::streaming_script());
}

TEST_F(StreamingModelTest, MistypedOrShortDecoderOutputsAreRefused) {
    for (const char* variant : {"decoder_short_logits", "decoder_int_logits", "decoder_short_cache"}) {
        ASSERT_EQ(model_->replace_decoder_kv_from_path(fx::streaming_variant(variant).c_str()), 0) << variant;
        give_memory(*model_, state_, 100);
        // The fill of 5.0 shows that a refused step leaves the caller's logits untouched: the
        // outputs are checked before anything is copied or the cache length moves.
        std::vector<float> logits(128, 5.0f);
        testing::internal::CaptureStderr();
        EXPECT_EQ(model_->decode_step(&state_, 1, logits.data()), -1) << variant;
        EXPECT_NE(captured_stderr().find("Output "), std::string::npos) << variant;
        EXPECT_EQ(state_.self_kv_len, 0) << variant;
        EXPECT_EQ(logits, std::vector<float>(128, 5.0f)) << variant;
        // Here the first step fails and no token is known yet, so the decode returns -1, unlike a
        // failure after some tokens.
        const Decoded d = decode(*model_, state_);
        EXPECT_EQ(d.status, -1) << variant;
    }
}

TEST_F(StreamingModelTest, StepOperationsAndEmptyMemory) {
    std::vector<float> logits(128, 7.0f);
    // Without memory frames the step returns 0 and logits with 1.0 at id 2 alone. The fill of 7.0
    // shows that all 128 values are written.
    EXPECT_EQ(model_->decode_step(&state_, 1, logits.data()), 0);
    for (size_t i = 0; i < logits.size(); ++i) ASSERT_EQ(logits[i], i == 2 ? 1.0f : 0.0f) << i;
    int32_t* tokens = nullptr;
    int32_t count = -1;
    EXPECT_EQ(model_->decode_full(&state_, nullptr, 0, &tokens, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(model_->compute_cross_kv(&state_), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(model_->decode_step(nullptr, 1, logits.data()), 1);
    EXPECT_EQ(model_->decode_step(&state_, 1, nullptr), 1);
    EXPECT_EQ(model_->decode_tokens(&state_, nullptr, 2, logits.data()), 1);
    EXPECT_EQ(model_->decode_full(&state_, nullptr, 0, nullptr, &count, nullptr), 1);
    const std::string log = captured_stderr();
    EXPECT_NE(log.find("State is null"), std::string::npos);
    EXPECT_NE(log.find("Logits output is null"), std::string::npos);
    EXPECT_NE(log.find("Tokens is null or empty"), std::string::npos);
    EXPECT_NE(log.find("Output pointers are null"), std::string::npos);

    give_memory(*model_, state_, 30);
    const int32_t tokens_in[3] = {1, 3, 4};
    std::vector<float> three(3 * 128);
    ASSERT_EQ(model_->decode_tokens(&state_, tokens_in, 3, three.data()), 0);
    EXPECT_EQ(state_.self_kv_len, 3);
    EXPECT_EQ(three[0 * 128 + 3], 10.0f);  // position 0 speaks "the"
    EXPECT_EQ(three[2 * 128 + 5], 10.0f);  // position 2 speaks "smith"
    // Three tokens are cached, so this one runs at position 3; the length then grows to 4.
    ASSERT_EQ(model_->decode_step(&state_, 5, logits.data()), 0);
    EXPECT_EQ(logits[6], 10.0f);
    EXPECT_EQ(state_.self_kv_len, 4);
    // The reset empties the self cache and keeps the cross K/V, which depends on the memory alone
    // and so is still valid for another decode.
    model_->reset_decoder(&state_);
    EXPECT_EQ(state_.self_kv_len, 0);
    EXPECT_TRUE(state_.cross_kv_valid);
    // The cross cache is the same when computed again over the same memory.
    const std::vector<float> k_cross = state_.k_cross;
    ASSERT_EQ(model_->compute_cross_kv(&state_), 0);
    EXPECT_EQ(state_.k_cross, k_cross);
    EXPECT_EQ(state_.cross_kv_len, 30);
}

TEST_F(StreamingModelTest, CaptureRecordsOneEntryPerTokenAndLayer) {
    ASSERT_EQ(model_->replace_decoder_kv_from_path(fx::file("streaming", "decoder_kv_with_attention.ort").c_str()), 0);
    give_memory(*model_, state_, 100);
    const Decoded fresh = decode(*model_, state_);
    ASSERT_EQ(fresh.tokens.size(), 12u);
    // bos and twelve tokens ran, in two layers.
    EXPECT_EQ(model_->cross_attention_count, 13 * 2);
    EXPECT_EQ(model_->cross_attention_heads, 2);
    EXPECT_EQ(model_->cross_attention_frames, 100);
    // Entries lie token by token, then by layer, head and frame: 26 entries of 2 heads and 100
    // frames make 5200 weights.
    ASSERT_EQ(model_->cross_attention_weights.size(), 13u * 2 * 2 * 100);
    const std::vector<float> fresh_capture = model_->cross_attention_weights;
    // Entry t of every layer peaks at frame 2t + 1.
    for (size_t t = 0; t < 13; ++t) {
        // For t = 3 the entry is 3 * 2 + 1 = 7, which starts at 7 * 200 = 1400, and the peak must
        // lie at frame 7.
        const float* row = fresh_capture.data() + (t * 2 + 1) * 2 * 100;  // layer 1, head 0
        EXPECT_EQ(std::max_element(row, row + 100) - row, static_cast<std::ptrdiff_t>(2 * t + 1)) << t;
    }

    // A corrected hypothesis drops what its discarded run captured.
    model_->cross_attention_weights.clear();
    model_->cross_attention_count = 0;
    std::vector<int32_t> wrong = script_prefix(8);
    // Tokens 0 to 2 hold. What ran from token 3 on was captured too and must be gone, or the count
    // would exceed 26.
    wrong[3] = 40;
    EXPECT_EQ(decode(*model_, state_, wrong).tokens, fresh.tokens);
    EXPECT_EQ(model_->cross_attention_count, 13 * 2);
    EXPECT_EQ(model_->cross_attention_weights, fresh_capture);

    // A batched run of a confirmed hypothesis records each of its tokens.
    model_->cross_attention_weights.clear();
    model_->cross_attention_count = 0;
    EXPECT_EQ(decode(*model_, state_, script_prefix(8)).tokens, fresh.tokens);
    EXPECT_EQ(model_->cross_attention_weights, fresh_capture);

    ASSERT_EQ(model_->replace_decoder_kv_from_path(fx::streaming_variant("decoder_attention_layer0").c_str()), 0);
    model_->cross_attention_weights.clear();
    model_->cross_attention_count = 0;
    // This variant gives attention for one of the two layers, so 13 tokens make 13 entries.
    decode(*model_, state_);
    EXPECT_EQ(model_->cross_attention_count, 13);

    // The plain decoder captures nothing.
    ASSERT_EQ(model_->replace_decoder_kv_from_path(fx::file("streaming", "decoder_kv.ort").c_str()), 0);
    model_->cross_attention_count = 0;
    decode(*model_, state_);
    EXPECT_EQ(model_->cross_attention_count, 0);
}

TEST(StreamingModelPasses, GrowingLineDecodedPassByPassOnRealAudio) {
    // The transcriber's order: whole pieces of 1280 samples, one encode per
    // pass, the decoder emptied, the previous pass's tokens as the hypothesis.
    float* samples = nullptr;
    size_t count = 0;
    uint32_t rate = 0;
    ASSERT_TRUE(load_wav_data((std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/speech_16k.wav").c_str(), &samples, &count,
                              &rate));
    const std::vector<float> audio(samples, samples + count);
    std::free(samples);
    auto model = loaded();
    StreamingState state = *model->create_state();
    std::vector<int32_t> previous;
    size_t fed = 0;
    // Up to ten pieces of 1280 samples, 40 frames of 320, go in before each encode.
    const size_t pass = 1280 * 10;
    while (fed + 1280 <= audio.size()) {
        const size_t end = std::min(audio.size(), fed + pass);
        for (; fed + 1280 <= end; fed += 1280) ASSERT_EQ(model->process_audio_chunk(&state, audio.data() + fed, 1280), 0);
        // True once less than a whole piece is left. That remainder is not fed, and the final
        // encode releases the frames withheld for the lookahead.
        const bool last = fed + 1280 > audio.size();
        ASSERT_EQ(model->encode(&state, last), 0);
        // The tokens of the pass before are checked as the hypothesis against the longer memory;
        // the self cache is emptied inside decode while the memory keeps growing.
        const Decoded d = decode(*model, state, previous);
        ASSERT_EQ(d.status, 0);
        // Each pass keeps what the last one said and may add to it.
        ASSERT_GE(d.tokens.size(), previous.size());
        EXPECT_EQ(std::vector<int32_t>(d.tokens.begin(), d.tokens.begin() + static_cast<std::ptrdiff_t>(previous.size())),
                  previous);
        previous = d.tokens;
    }
    // After the final encode no frame is withheld, so the memory has one frame per 320 samples
    // fed.
    EXPECT_EQ(state.memory_len, static_cast<int32_t>(fed / 320));
    EXPECT_EQ(model->tokens_to_text(previous), fx::streaming_text());
}

TEST(StreamingModelProviders, AnUnavailableProviderIsReportedAndTheCpuServes) {
    // The message comes from the constructor, so the capture surrounds just that. It is expected
    // on platforms without CoreML; the load and decode after it must work as with no provider
    // given.
    testing::internal::CaptureStderr();
    OstrevaneStreamingModel model(false, {"coreml"}, "/tmp/cache");
    const std::string log = captured_stderr();
    EXPECT_NE(log.find("CoreML execution provider is not available on this platform"), std::string::npos);
    ASSERT_EQ(model.load(fx::folder("streaming").c_str(), fx::file("streaming", "tokenizer.bin").c_str(), 2), 0);
    StreamingState state;
    give_memory(model, state, 100);
    EXPECT_EQ(decode(model, state).tokens, fx::streaming_script());
}
