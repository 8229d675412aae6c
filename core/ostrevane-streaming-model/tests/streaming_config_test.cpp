/*
 * Checks how the streaming configuration is read from JSON text or a file, and how a state is
 * sized from it. The parse helper runs a text through a model that has loaded no graphs and hands
 * back both the result code and the stored values. The tests pin down which spellings of a value
 * are understood, which configurations are refused with 1, and that values stay readable after a
 * refusal. The last test works on StreamingState alone: reset must size the carried buffers from
 * the configuration and clear what an earlier utterance left.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ostrevane-streaming-model/ostrevane-streaming-model.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kValid = R"({"encoder_dim": 8, "decoder_dim": 16, "depth": 2, "nheads": 2, "head_dim": 4,
 "vocab_size": 128, "bos_id": 1, "eos_id": 2, "frame_len": 320, "total_lookahead": 4,
 "d_model_frontend": 3, "c1": 2, "c2": 2, "max_seq_len": 300})";

// Holds a copy of the configuration, as the model that parsed it is gone when parse returns.
struct Parsed {
    int32_t result;
    StreamingConfig config;
};

// The capture keeps the messages of refused texts out of the test output; the result is returned
// unchecked so that callers can look at refusals too.
Parsed parse(const std::string& text) {
    OstrevaneStreamingModel model(false, {}, "");
    testing::internal::CaptureStderr();
    const int32_t result = model.load_config_from_string(text);
    testing::internal::GetCapturedStderr();
    return {result, model.config};
}

}  // namespace

TEST(StreamingConfig, ReadsEveryKeyInAnyOrder) {
    const Parsed p = parse(kValid);
    ASSERT_EQ(p.result, 0);
    const StreamingConfig& c = p.config;
    EXPECT_EQ(c.encoder_dim, 8);
    EXPECT_EQ(c.decoder_dim, 16);
    EXPECT_EQ(c.depth, 2);
    EXPECT_EQ(c.nheads, 2);
    EXPECT_EQ(c.head_dim, 4);
    EXPECT_EQ(c.vocab_size, 128);
    EXPECT_EQ(c.bos_id, 1);
    EXPECT_EQ(c.eos_id, 2);
    EXPECT_EQ(c.frame_len, 320);
    EXPECT_EQ(c.total_lookahead, 4);
    EXPECT_EQ(c.d_model_frontend, 3);
    EXPECT_EQ(c.c1, 2);
    EXPECT_EQ(c.c2, 2);
    EXPECT_EQ(c.max_seq_len, 300);
    // The key lookup ignores nesting: the inner vocab_size 9 comes before the outer 5 and wins.
    // The tab after the colon is skipped.
    const Parsed reordered = parse(R"({"nested": {"vocab_size": 9}, "depth":1, "decoder_dim":	4, "vocab_size": 5})");
    EXPECT_EQ(reordered.result, 0);
    EXPECT_EQ(reordered.config.vocab_size, 9);  // the first occurrence counts
    EXPECT_EQ(reordered.config.decoder_dim, 4);
}

TEST(StreamingConfig, ValuesAsTheReaderSeesThem) {
    // The three values a configuration needs to be accepted; the open end takes one member and the
    // closing brace.
    const std::string base = R"({"depth": 1, "decoder_dim": 1, "vocab_size": 1, )";
    // A nonpositive or absent max_seq_len becomes 448, 16.9 is cut to 16, and a number in quotes
    // reads as 0. Spaces and tabs may follow the colon, but a space before it or a line break
    // after it gives 0.
    struct Case {
        const char* member;
        int32_t StreamingConfig::*field;
        int32_t expected;
    } cases[] = {
        {R"("x": 0)", &StreamingConfig::max_seq_len, 448},
        {R"("max_seq_len": 0)", &StreamingConfig::max_seq_len, 448},
        {R"("max_seq_len": -5)", &StreamingConfig::max_seq_len, 448},
        {R"("max_seq_len": 300)", &StreamingConfig::max_seq_len, 300},
        {R"("c1": 16.9)", &StreamingConfig::c1, 16},
        {R"("c1": "16")", &StreamingConfig::c1, 0},
        {R"("c1" : 16)", &StreamingConfig::c1, 0},
        {"\"c1\":\n16", &StreamingConfig::c1, 0},
        {"\"c1\": \t 16", &StreamingConfig::c1, 16},
        {R"("bos_id": -7)", &StreamingConfig::bos_id, -7},
        {R"("frame_len": 2147483647)", &StreamingConfig::frame_len, 2147483647},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(base + c.member + "}");
        EXPECT_EQ(p.result, 0) << c.member;
        EXPECT_EQ(p.config.*c.field, c.expected) << c.member;
    }
}

TEST(StreamingConfig, RefusesConfigurationsThatCannotBeUsed) {
    // An absent vocab_size or decoder_dim is refused like a depth of 0. 2147483648 is one more
    // than int32_t holds, while 2147483647 is accepted above.
    const char* refused[] = {
        R"({"depth": 0, "decoder_dim": 4, "vocab_size": 8})",
        R"({"depth": 1, "decoder_dim": 4})",
        R"({"depth": 1, "vocab_size": 8})",
        R"({"depth": 1, "decoder_dim": 4, "vocab_size": 8, "total_lookahead": -3})",
        R"({"depth": 1, "decoder_dim": 4, "vocab_size": 8, "nheads": -2})",
        R"({"depth": 1, "decoder_dim": 4, "vocab_size": 8, "frame_len": 2147483648})",
        R"({"depth": 1, "decoder_dim": 4, "vocab_size": 8, "bos_id": -99999999999})",
        // Caches of 64 layers x 64 heads x 256 x 448 positions: 3.7 GiB.
        R"({"depth": 64, "decoder_dim": 4, "vocab_size": 8, "nheads": 64, "head_dim": 256})",
        R"({"depth": 1, "decoder_dim": 4, "vocab_size": 2000000000})",
        R"({"depth": 1, "decoder_dim": 4, "vocab_size": 8, "d_model_frontend": 100000000})",
    };
    for (const char* text : refused) {
        OstrevaneStreamingModel model(false, {}, "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(model.load_config_from_string(text), 1) << text;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to parse streaming config JSON"),
                  std::string::npos)
            << text;
    }
    // The values stay stored.
    EXPECT_EQ(parse(R"({"depth": 0, "decoder_dim": 4, "vocab_size": 8, "total_lookahead": -3})").config.total_lookahead,
              -3);
}

// An empty file fails like an absent one, and neither keeps the model from reading a good file
// afterwards.
TEST(StreamingConfig, FileThatCannotBeReadIsRefused) {
    ostrevane::testing::TempDir dir;
    OstrevaneStreamingModel model(false, {}, "");
    ostrevane::testing::write_file(dir / "empty.json", "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(model.load_config((dir / "empty.json").string().c_str()), 1);
    EXPECT_EQ(model.load_config((dir / "missing.json").string().c_str()), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to read config file: "), std::string::npos);
    ostrevane::testing::write_file(dir / "config.json", kValid);
    EXPECT_EQ(model.load_config((dir / "config.json").string().c_str()), 0);
    EXPECT_EQ(model.config.decoder_dim, 16);
}

TEST(StreamingState, ResetSizesTheCarriedBuffersFromTheConfiguration) {
    StreamingConfig config;
    // Different channel counts show which buffer follows which setting: 3 * 4 = 12 and 5 * 4 = 20.
    config.d_model_frontend = 3;
    config.c1 = 5;
    StreamingState state;
    state.memory.assign(10, 1.0f);
    state.memory_len = 1;
    state.cross_kv_valid = true;
    state.self_kv_len = 4;
    state.reset(config);
    EXPECT_EQ(state.sample_buffer, std::vector<float>(79, 0.0f));
    EXPECT_EQ(state.conv1_buffer.size(), 12u);
    EXPECT_EQ(state.conv2_buffer.size(), 20u);
    EXPECT_TRUE(state.memory.empty());
    EXPECT_EQ(state.memory_len, 0);
    EXPECT_EQ(state.self_kv_len, 0);
    EXPECT_FALSE(state.cross_kv_valid);
}
