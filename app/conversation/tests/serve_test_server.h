#pragma once

// A serve-mode server on a free loopback port, run on a thread for one test,
// and the scripted back end it answers from.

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
#include "tests/support/scripted_llm.h"

namespace ostrevane::testing {

// The scripted back end, saying "Hello there." in three pieces unless the
// test scripts otherwise.
struct HelloLlm : ScriptedLlm {
    HelloLlm() { pieces = {"Hello", "", " there."}; }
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
