#pragma once

// A serve-mode server on a free loopback port, run on a thread for one test,
// and a back end whose replies and failures the test scripts.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/conversation/serve.h"
#include "app/models/llm.h"

namespace ostrevane::testing {

class ScriptedLlm : public Llm {
public:
    std::vector<std::string> pieces{"Hello", "", " there."};
    int fail_after = -1;  // throw after this many pieces; -1 never
    Timing timing{};
    std::chrono::milliseconds hold{0};
    std::function<void()> after_first_piece;

    Timing chat(const std::vector<Message>& messages, const Options& options,
                const PieceSink& on_piece) override {
        const int now = ++in_flight;
        int seen = most_in_flight.load();
        while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            last_messages = messages;
            last_options = options;
            ++calls;
        }
        std::this_thread::sleep_for(hold);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (fail_after >= 0 && static_cast<int>(i) == fail_after) {
                --in_flight;
                throw std::runtime_error("the model fell over");
            }
            on_piece(pieces[i]);
            if (i == 0 && after_first_piece) after_first_piece();
        }
        --in_flight;
        return timing;
    }
    std::string describe() const override { return "scripted replies"; }

    std::mutex mutex;
    std::vector<Message> last_messages;
    Options last_options;
    int calls = 0;
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
};

class TestServer {
public:
    TestServer(Llm& llm, const Options& options, std::vector<std::string> origins = {})
        : mode_(llm, options, std::move(origins)) {
        port_ = mode_.bind(0);
        if (port_ <= 0) throw std::runtime_error("no free port");
        thread_ = std::thread([this] { mode_.listen(); });
    }
    ~TestServer() {
        mode_.stop();
        thread_.join();
    }

    int port() const { return port_; }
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

inline nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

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
