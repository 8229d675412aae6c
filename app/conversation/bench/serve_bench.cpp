// The serve mode's own overhead with the canned back end: requests per second
// and the time a chat turn takes over HTTP against calling Llm::chat directly
// (the difference is what the server adds), and many clients at once, which
// the model thread serialises without losing a reply.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/conversation/tests/serve_test_server.h"

namespace ostrevane {
namespace {

const std::string kWhole = R"({"stream":false,"messages":[{"role":"user","content":"Good day."}]})";
const std::string kStream = R"({"messages":[{"role":"user","content":"Good day."}]})";

// One server for the whole run.
struct Shared {
    CannedLlm llm;
    Options options;
    std::unique_ptr<testing::TestServer> server;
    Shared() { server = std::make_unique<testing::TestServer>(llm, options); }
};

Shared& shared() {
    static Shared instance;
    return instance;
}

void BM_ChatDirect(benchmark::State& state) {
    CannedLlm llm;
    Options options;
    const std::vector<Message> messages{{"user", "Good day."}};
    for (auto _ : state) {
        std::string text;
        llm.chat(messages, options, [&](std::string_view piece) { text += piece; });
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatDirect);

// Every reply must arrive whole; "lost" counts those that did not. A client
// that keeps its connection holds one worker of the pool while it is open, so
// more such clients than workers queue behind them; clients that close after
// each request share the workers.
void chat_over_http(benchmark::State& state, const std::string& body, const char* ending,
                    bool keep_alive) {
    Shared& s = shared();
    httplib::Client client = s.server->client();
    client.set_keep_alive(keep_alive);
    int64_t lost = 0;
    for (auto _ : state) {
        const auto res = client.Post("/api/chat", body, "application/json");
        if (!res || res->status != 200 || res->body.find(ending) == std::string::npos) {
            ++lost;
            std::cerr << "lost: "
                      << (res ? std::to_string(res->status) + " " + res->body.substr(0, 200)
                              : httplib::to_string(res.error()))
                      << "\n";
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lost"] = benchmark::Counter(static_cast<double>(lost), benchmark::Counter::kAvgThreads);
}

void BM_ChatOverHttp(benchmark::State& state) {
    chat_over_http(state, kWhole, "\"done\":true", true);
}
BENCHMARK(BM_ChatOverHttp)->UseRealTime()->Threads(1)->Threads(8)->Threads(32);

void BM_ChatStreamedOverHttp(benchmark::State& state) {
    chat_over_http(state, kStream, "\"done_reason\":\"stop\"", true);
}
BENCHMARK(BM_ChatStreamedOverHttp)->UseRealTime()->Threads(1)->Threads(8)->Threads(32);

void BM_ChatStreamedNewConnections(benchmark::State& state) {
    chat_over_http(state, kStream, "\"done_reason\":\"stop\"", false);
}
BENCHMARK(BM_ChatStreamedNewConnections)->UseRealTime()->Threads(1)->Threads(32)->Threads(64);

// Streamed turns while one client that never reads its reply holds a large
// one: the stalled client's own thread waits on its socket, nobody else does.
class StallingLlm : public CannedLlm {
public:
    Timing chat(const std::vector<Message>& messages, const Options& options, const PieceSink& on_piece) override {
        if (!messages.empty() && messages.back().content == "stall") {
            const std::string piece(64 * 1024, 'x');
            for (int i = 0; i < 256; ++i) on_piece(piece);
            return {};
        }
        return CannedLlm::chat(messages, options, on_piece);
    }
};

void BM_ChatStreamedBesideAStalledClient(benchmark::State& state) {
    static StallingLlm llm;
    static Options options;
    static testing::TestServer server(llm, options);
    static std::unique_ptr<testing::RawClient> stalled;
    if (state.thread_index() == 0) {  // a new stalled client for every run
        const std::string body = R"({"messages":[{"role":"user","content":"stall"}]})";
        stalled = std::make_unique<testing::RawClient>(server.port(), 4096);
        stalled->send(testing::post_head(server.port(), "/api/chat", body.size()) + body);
    }
    httplib::Client client = server.client();
    client.set_keep_alive(true);
    int64_t lost = 0;
    for (auto _ : state) {
        const auto res = client.Post("/api/chat", kStream, "application/json");
        if (!res || res->status != 200 || res->body.find("\"done_reason\":\"stop\"") == std::string::npos) ++lost;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["lost"] = benchmark::Counter(static_cast<double>(lost), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ChatStreamedBesideAStalledClient)->UseRealTime()->Threads(8)->Threads(32);

void BM_TagsOverHttp(benchmark::State& state) {
    Shared& s = shared();
    httplib::Client client = s.server->client();
    client.set_keep_alive(true);
    for (auto _ : state) {
        const auto res = client.Get("/api/tags");
        benchmark::DoNotOptimize(res);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TagsOverHttp)->UseRealTime();

}  // namespace
}  // namespace ostrevane

// The server logs every turn on standard output, so the table goes to
// standard error and standard output to /dev/null.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
