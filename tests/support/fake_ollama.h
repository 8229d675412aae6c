#pragma once

// The one fake Ollama server of the tests, on a free loopback port.

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrevane::testing {

// A loopback server that speaks the two endpoints of the Ollama API the
// client uses. The request's "model" picks the reply, so each test says what
// the server does by the model it asks for; `tags` is what it lists.
class FakeOllama {
public:
    explicit FakeOllama(std::string tags = R"({"models":[]})") : tags_(std::move(tags)) {
        server_.Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(tags_, "application/json");
        });
        server_.Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
            last_body = req.body;
            last_content_type = req.get_header_value("Content-Type");
            reply(nlohmann::json::parse(req.body).at("model").get<std::string>(), res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeOllama() {
        server_.stop();
        thread_.join();
    }

    std::string host() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::string last_body;
    std::string last_content_type;

private:
    // Blocks written one by one with a pause, so the client reads them apart.
    static void stream(httplib::Response& res, std::vector<std::string> blocks) {
        res.set_chunked_content_provider(
            "application/x-ndjson", [blocks](std::size_t, httplib::DataSink& sink) {
                for (const std::string& block : blocks) {
                    sink.write(block.data(), block.size());
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                sink.done();
                return true;
            });
    }

    static void reply(const std::string& model, httplib::Response& res) {
        const std::string done =
            R"({"done":true,"prompt_eval_count":31,"prompt_eval_duration":2500000000,)"
            R"("eval_count":7,"eval_duration":500000000})";
        if (model == "split") {
            // "Dobrý den" with the ý (C3 BD) cut between blocks, and a JSON string cut too.
            stream(res, {R"({"message":{"content":"Dobr)" "\xC3",
                         "\xBD" R"("},"done":false})" "\n" R"({"message":{"con)",
                         R"(tent":" den"},"done":false})" "\n" R"({"message":{"content":""},"done":false})"
                         "\n",
                         done});  // the last line has no line feed
        } else if (model == "missing") {
            res.status = 404;
            res.set_content(R"({"error":"model 'missing' not found"})", "application/json");
        } else if (model == "refused-lines") {
            res.status = 400;
            res.set_content("{\"status\":\"refused\"}\n{\"error\":\"context too small\"}\n",
                            "application/x-ndjson");
        } else if (model == "gateway") {
            res.status = 502;
            res.set_content("<html><body>Bad Gateway</body></html>", "text/html");
        } else if (model == "cut-short") {
            stream(res, {R"({"message":{"content":"Half a"},"done":false})" "\n"});
        } else if (model == "error-line") {
            stream(res, {R"({"message":{"content":"So"},"done":false})" "\n",
                         R"({"error":"out of memory"})" "\n"});
        } else if (model == "gemma4:12b") {
            // One body, as a server that does not stream piece by piece.
            res.set_content(
                "{\"message\":{\"role\":\"assistant\",\"content\":\"Good day to you. \"},\"done\":false}\n"
                "{\"message\":{\"role\":\"assistant\",\"content\":\"The bread is cold.\"},\"done\":false}\n"
                "{\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true,"
                "\"prompt_eval_count\":12,\"prompt_eval_duration\":1000000,"
                "\"eval_count\":7,\"eval_duration\":2000000}\n",
                "application/x-ndjson");
        } else if (model == "control-bytes") {
            // Control bytes a model may give: NUL, SOH, an escape sequence, DEL, beside a tab.
            stream(res, {R"({"message":{"content":"Aye\u0000, the\u0001 mill\u001b[31m is\tnear"},"done":false})"
                         "\n",
                         R"({"message":{"content":" the ford.\u007f Go now."},"done":false})" "\n", done + "\n"});
        } else if (model == "closing-text" || model == "closing-text-unended") {
            // The last words come on the closing line, with or without its line feed.
            const std::string closing = R"({"message":{"role":"assistant","content":", and farewell."},)"
                                        R"("done":true,"eval_count":7})";
            stream(res, {R"({"message":{"content":"Aye"},"done":false})" "\n",
                         model == "closing-text" ? closing + "\n" : closing});
        } else if (model == "garbage") {
            stream(res, {std::string(300, 'g') + "\n"});
        } else {
            stream(res, {R"({"message":{"content":"Aye"},"done":false})" "\n", done + "\n"});
        }
    }

    std::string tags_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace ostrevane::testing
