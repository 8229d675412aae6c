// Serve mode on the tiny generated chat model: a new server, then the same
// 256-token request five times, each on a new connection of its own. Every
// model call runs on the server's one model thread, so the fifth should take
// as long as the first (within 10%); a model driven from each new worker would
// bring a team of compute threads with it, and with every team more each
// decode step would slow down. The model and its prompt cache outlive the
// servers, so every request reuses the same prompt.
//   ostrevane_conversation_bench --benchmark_filter=FifthNewConnection

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/conversation/tests/serve_test_server.h"

namespace ostrevane {
namespace {

constexpr int kRequests = 5;

testing::TinyModelServer& tiny_server() {
    static testing::TinyModelServer instance;
    return instance;
}

std::string request_body(bool stream) {
    nlohmann::json body = testing::TinyModelServer::miller_chat(256);
    body["stream"] = stream;
    return body.dump();
}

struct Answered {
    double seconds = 0.0;
    int tokens = 0;  // the reply's "eval_count"
};

// The request on a new connection, answered whole.
Answered timed_request(const testing::TestServer& server, const std::string& body) {
    httplib::Client client = server.client();
    client.set_keep_alive(false);
    const auto start = std::chrono::steady_clock::now();
    const auto res = client.Post("/api/chat", body, "application/json");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!res || res->status != 200) throw std::runtime_error("a request was not answered");
    const std::vector<nlohmann::json> lines = testing::ndjson_lines(res->body);
    if (lines.empty() || !lines.back().value("done", false)) {
        throw std::runtime_error("a reply did not end with its closing object");
    }
    return {took.count(), lines.back().value("eval_count", 0)};
}

void BM_ServeFifthNewConnection(benchmark::State& state) {
    const std::string body = request_body(state.range(0) != 0);
    testing::TinyModelServer* tiny = nullptr;
    try {
        tiny = &tiny_server();         // throws when the model fixture was not built
        timed_request(tiny->server, body);  // the prompt is in the cache from here on
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::array<double, kRequests> seconds{};
    int tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto server = std::make_unique<testing::TestServer>(tiny->llm, tiny->options);
        state.ResumeTiming();
        try {
            for (int i = 0; i < kRequests; ++i) {
                const Answered answered = timed_request(*server, body);
                seconds[i] += answered.seconds;
                tokens = answered.tokens;
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.PauseTiming();
        server.reset();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["first_ms"] = seconds.front() / runs * 1e3;
    state.counters["fifth_ms"] = seconds.back() / runs * 1e3;
    state.counters["fifth/first"] = seconds.back() / seconds.front();
    state.counters["tokens"] = tokens;
}
BENCHMARK(BM_ServeFifthNewConnection)
    ->ArgName("stream")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
}  // namespace ostrevane
