/*
 * Drives the HTTP server end to end, with small generated models behind it and a real client on
 * the loopback port. The first test warms a world prefix, then checks the counts and the verdict
 * that come back from a chat and a judge request. The second sets a streamed reply beside a whole
 * one for output that breaks UTF-8. The third drops a client in mid-stream and reads captured
 * stdout to see that the turn ended early and the next request was served. Where stdout is
 * captured, it is released before the assertions on it, because a failed ASSERT leaves the test at
 * once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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
    // Warming has to come before the first request. The system message from miller_chat begins
    // with world_prefix of this same world, and that shared beginning is what the cached count
    // below relies on.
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
    // miller_chat(6) sets num_predict to 6, which is a ceiling: the model may end its reply
    // sooner, so a range is checked and not an exact count.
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
    // What a tiny model decides is of no interest, so each of the three verdicts passes; the point
    // is that the reply is one of them and not free text.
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
    // Each broken run becomes one U+FFFD (EF BF BD). E2 82 AC is whole and stays; A7 is a
    // continuation byte with nothing before it; C3 wants a continuation but meets D0; D0 BD is
    // whole; F0 9F is cut off by the end. That gives 3 + 3 + 3 + 2 + 3 = 14 bytes.
    const std::string said = "\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xD0\xBD\xEF\xBF\xBD";
    json body{{"messages", {{{"role", "user"}, {"content", "Say it."}}}}};

    const auto streamed = client.Post("/api/chat", body.dump(), "application/json");
    ASSERT_TRUE(streamed);
    std::string text;
    // ndjson_lines parses each line by itself and throws on bad UTF-8, so a character spread over
    // several one-byte tokens must reach the client inside a single line.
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

// A streamed turn whose client has gone is stopped by the model's own way out
// of a call, and the request after it is answered with the model to itself.
TEST(ServeLlama, AStreamWhoseClientHasGoneStopsAndTheNextRequestIsServed) {
    SKIP_IF_MISSING(!std::filesystem::exists(testing::TinyModelServer::weights()),
                    "build the fixture_gguf target first");
    testing::TinyModelServer tiny;
    // The model stands aside from the client's first line until the client
    // has gone, so the turn is surely still running when it goes.
    std::atomic<bool> read_first{false};
    std::atomic<bool> closed{false};
    tiny.llm.set_stand_aside([&] { return read_first && !closed; });
    constexpr int kAsked = 600;

    ::testing::internal::CaptureStdout();
    {
        // The client lives in this inner block so that it is destroyed, and its connection with
        // it, before closed is set and the model may go on.
        auto client = tiny.server.client();
        httplib::Request req;
        req.method = "POST";
        req.path = "/api/chat";
        req.body = testing::TinyModelServer::miller_chat(kAsked).dump();
        std::string received;
        req.content_receiver = [&](const char* data, std::size_t length, uint64_t, uint64_t) {
            received.append(data, length);
            // A chunk may end inside a line, so the bytes are gathered until a newline shows that
            // one whole line has arrived.
            if (received.find('\n') == std::string::npos) return true;
            read_first = true;
            return false;  // and the client closes its connection
        };
        client.send(req);
    }
    // Until this is set the stand-aside check stays true, so it must come before the next request
    // is sent.
    closed = true;
    json next = testing::TinyModelServer::miller_chat(4);
    next["stream"] = false;
    const auto res = tiny.server.client().Post("/api/chat", next.dump(), "application/json");
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(read_first.load());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;

    const std::string stopped = "-- troupehall: stopped after ";
    const std::size_t at = out.find(stopped);
    ASSERT_NE(at, std::string::npos) << out;
    // stoi stops at the space after the number. A count under 300 of the 600 asked for shows that
    // the turn was cut short and did not run to its end.
    EXPECT_LT(std::stoi(out.substr(at + stopped.size())), kAsked / 2) << out;
    // The search starts at the stop message and spans the line break, so the next request's line
    // must follow it directly.
    EXPECT_NE(out.find(" pieces, the client has gone\n-- asked: ", at), std::string::npos) << out;
}

}  // namespace
}  // namespace ostrevane
