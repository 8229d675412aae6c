#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/conversation/serve.h"
#include "app/conversation/tests/serve_test_server.h"
#include "app/models/llama_llm.h"
#include "tests/support/fixture_skip.h"

namespace ostrevane {
namespace {

using nlohmann::json;

TEST(ServeLlama, ARealModelAnswersThroughTheServer) {
    SKIP_IF_MISSING(!std::filesystem::exists(testing::TinyModelServer::weights()),
                    "build the fixture_gguf target first");
    testing::TinyModelServer tiny;
    testing::TestServer& server = tiny.server;

    ::testing::internal::CaptureStdout();
    server.warm(testing::TinyModelServer::world);
    const std::string warmed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(warmed.empty() || warmed.starts_with("world:      ")) << warmed;

    auto client = server.client();
    const json body = testing::TinyModelServer::miller_chat(6);
    const auto res = client.Post("/api/chat", body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Every line must parse: the JSON reader refuses text that is not UTF-8.
    const auto lines = testing::ndjson_lines(res->body);
    ASSERT_FALSE(lines.empty());
    const json& last = lines.back();
    ASSERT_FALSE(last.contains("error")) << last.dump();
    EXPECT_EQ(last["done"], true);
    EXPECT_EQ(last["model"], "tiny");
    EXPECT_GE(last["eval_count"].get<int>(), 1);
    EXPECT_LE(last["eval_count"].get<int>(), 6);
    EXPECT_GT(last["prompt_eval_count"].get<int>(), 0);
    ASSERT_TRUE(last.contains("cached_eval_count")) << last.dump();
    EXPECT_GT(last["cached_eval_count"].get<int>(), 0) << "the warmed world prefix is reused";

    json judge = body;
    judge["question"] = "Is the miller glad?";
    const auto verdict = client.Post("/api/judge", judge.dump(), "application/json");
    ASSERT_TRUE(verdict);
    ASSERT_EQ(verdict->status, 200) << verdict->body;
    const json reply = json::parse(verdict->body);
    EXPECT_TRUE(reply["verdict"] == "yes" || reply["verdict"] == "no" || reply["verdict"] == "unclear");
    EXPECT_GT(reply["prompt_eval_count"].get<int>(), 0);
}

TEST(ServeLlama, StreamedAndWholeRepliesSayTheSameWholeCharacters) {
    // The model says E2 82 AC A7 C3 D0 BD F0 9F, a byte a token, and ends
    // two bytes into a four-byte character.
    const std::filesystem::path weights = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "tiny-chat-cut.gguf";
    SKIP_IF_MISSING(!std::filesystem::exists(weights), "build the fixture_gguf target first");
    Options options;
    options.context_tokens = 1024;
    LlamaLlm llm(weights, options);
    testing::TestServer server(llm, options);
    auto client = server.client();
    const std::string said = "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xD0\xBD\xEF\xBF\xBD";
    json body{{"messages", {{{"role", "user"}, {"content", "Say it."}}}}};

    const auto streamed = client.Post("/api/chat", body.dump(), "application/json");
    ASSERT_TRUE(streamed);
    std::string text;
    for (const json& line : testing::ndjson_lines(streamed->body)) {
        ASSERT_FALSE(line.contains("error")) << line.dump();
        if (line["done"] == false) text += line["message"]["content"].get<std::string>();
    }
    EXPECT_EQ(text, said) << ::testing::PrintToString(text);

    body["stream"] = false;
    const auto whole = client.Post("/api/chat", body.dump(), "application/json");
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200) << whole->body;
    EXPECT_EQ(json::parse(whole->body)["message"]["content"], said);
}

}  // namespace
}  // namespace ostrevane
