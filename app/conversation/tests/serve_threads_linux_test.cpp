// The server's thread count over requests on many connections, read from
// /proc/self/task: a model driven from a new thread would bring a team of
// compute threads of its own.

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>

#include "app/conversation/serve.h"
#include "app/conversation/tests/serve_test_server.h"
#include "tests/support/fixture_skip.h"

namespace ostrevane {
namespace {

using nlohmann::json;

std::size_t thread_count() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A streamed chat, a chat without streaming and a judge turn on one
// connection, each answered whole, the last two with counts of what the cache
// really held.
void ask_every_kind(httplib::Client& client, const json& chat) {
    json whole = chat;
    whole["stream"] = false;
    json judge = chat;
    judge["question"] = "Is the miller glad?";

    const auto streamed = client.Post("/api/chat", chat.dump(), "application/json");
    ASSERT_TRUE(streamed);
    ASSERT_EQ(streamed->status, 200);
    const auto lines = testing::ndjson_lines(streamed->body);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("done", false), true) << lines.back().dump();

    for (const auto& [route, body] : {std::pair{"/api/chat", whole}, std::pair{"/api/judge", judge}}) {
        const auto res = client.Post(route, body.dump(), "application/json");
        ASSERT_TRUE(res) << route;
        ASSERT_EQ(res->status, 200) << route << ": " << res->body;
        const json reply = json::parse(res->body);
        // Every prompt begins with the warmed world prefix, which the one
        // model thread's cache still holds.
        const int cached = reply.value("cached_eval_count", -1);
        EXPECT_GT(cached, 0) << route << ": " << res->body;
        EXPECT_LE(cached, reply["prompt_eval_count"].get<int>()) << route;
    }
}

TEST(ServeThreads, RequestsOnManyConnectionsAddNoThreads) {
    SKIP_IF_MISSING(!std::filesystem::exists(testing::TinyModelServer::weights()),
                    "build the fixture_gguf target first");
    testing::TinyModelServer tiny;
    tiny.server.warm(testing::TinyModelServer::world);
    const json chat = testing::TinyModelServer::miller_chat(4);

    // Every thread the server will ever need is there after one round.
    {
        httplib::Client first = tiny.server.client();
        ask_every_kind(first, chat);
    }
    const std::size_t before = thread_count();

    // A client that keeps its connection open is served by a worker of its
    // own, so these rounds come from as many workers as clients.
    std::deque<httplib::Client> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(tiny.server.client());
        clients.back().set_keep_alive(true);
        ask_every_kind(clients.back(), chat);
    }
    const std::size_t after = thread_count();
    clients.clear();

    EXPECT_EQ(after, before) << "threads before the rounds: " << before << ", after: " << after;
}

}  // namespace
}  // namespace ostrevane
