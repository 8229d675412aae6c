#pragma once

// A serve-mode server on a free loopback port, run on a thread for one test,
// and the scripted back end it answers from.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/conversation/serve.h"
#include "app/models/llama_llm.h"
#include "app/models/llm.h"
#include "app/souls/prompt.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/scripted_llm.h"

namespace ostrevane::testing {

// The scripted back end, saying "Hello there." in three pieces unless the
// test scripts otherwise.
struct HelloLlm : ScriptedLlm {
    HelloLlm() { pieces = {"Hello", "", " there."}; }
};

class TestServer {
public:
    TestServer(Llm& llm, const Options& options, std::vector<std::string> origins = {},
               std::chrono::milliseconds request_deadline = std::chrono::seconds(10),
               std::chrono::milliseconds write_timeout = std::chrono::seconds(5))
        : mode_(llm, options, std::move(origins)) {
        mode_.set_request_deadline(request_deadline);
        mode_.set_write_timeout(write_timeout);
        port_ = mode_.bind(0);
        thread_ = std::thread([this] { mode_.listen(); });
    }
    ~TestServer() {
        mode_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    // Waits until the workers have taken up this many connections; false
    // when they have not within the time limit.
    bool wait_taken(std::size_t connections, std::chrono::seconds limit = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (mode_.connections_taken() < connections) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void warm(std::string_view world) { mode_.warm(world); }
    httplib::Client client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        client.set_tcp_nodelay(true);
        return client;
    }

private:
    ServeMode mode_;
    int port_ = -1;
    std::thread thread_;
};

// A server on the tiny generated chat model (the fixture_gguf target), and the
// chat its tests ask: a miller in a world whose prefix the server warms.
struct TinyModelServer {
    static std::filesystem::path weights() {
        return std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "tiny-chat.gguf";
    }
    static Options tiny_options() {
        Options options;
        options.context_tokens = 1024;
        options.model = "tiny";
        return options;
    }
    static constexpr std::string_view world = "Bohemia, 1403. The river is high and the mill wheel turns.";
    static nlohmann::json miller_chat(int reply_tokens) {
        return {{"messages",
                 {{{"role", "system"}, {"content", world_prefix(world) + "You are a miller."}},
                  {{"role", "user"}, {"content", "Good day, miller."}}}},
                {"options", {{"num_predict", reply_tokens}}}};
    }

    // Throws when the model cannot be loaded.
    TinyModelServer() : options(tiny_options()), llm(weights(), options), server(llm, options) {}

    Options options;
    LlamaLlm llm;
    TestServer server;
};

inline nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

// A client on a bare socket, for clients that misbehave: one that sends its
// request a byte at a time, or one that never reads its reply.
using RawClient = LoopbackSocket;

// The head of a POST of `length` body bytes to `route` on 127.0.0.1:port.
inline std::string post_head(int port, std::string_view route, std::size_t length) {
    return "POST " + std::string(route) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The lines of an NDJSON body, each parsed.
inline std::vector<nlohmann::json> ndjson_lines(const std::string& body) {
    std::vector<nlohmann::json> lines;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        lines.push_back(nlohmann::json::parse(body.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

}  // namespace ostrevane::testing
