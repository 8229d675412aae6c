/*
 * Sends a chat as one streaming HTTP request and hands the answer on while it is still arriving.
 * chat takes its body from build_chat_body, gathers the received bytes in a buffer, cuts that at
 * line feeds and gives each line to parse_reply_line, which calls the sink and fills the Timing.
 * The HTTP status decides whether arriving bytes are reply lines or the text of an error. Impl
 * holds the client, so users of the header do not need the HTTP library.
 */
#include "app/models/ollama_llm.h"

#include <httplib.h>

#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/models/json_numbers.h"

namespace ostrevane {

namespace {

using nlohmann::json;

constexpr std::size_t kShownBadLine = 120;
// Tested before a chunk is added, so the last chunk kept may carry the text past this size.
constexpr std::size_t kKeptErrorBody = 64 * 1024;

std::string error_member(std::string_view text) {
    // With exceptions switched off, text that is not JSON gives a discarded value, which is no
    // object and so ends in the empty result.
    const json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_object()) {
        const auto found = value.find("error");
        if (found != value.end() && found->is_string()) return found->get<std::string>();
    }
    return {};
}

// The text of an "error" member when the body of a failed request carries one,
// as one JSON value or as the first of its lines that holds one.
std::string error_in_body(const std::string& body) {
    // The whole body goes first because one JSON value may be spread over several lines. Two
    // objects on two lines are not one value, so that parse fails and the loop then tries them one
    // at a time.
    std::string error = error_member(body);
    std::string_view rest = body;
    while (error.empty() && !rest.empty()) {
        const auto end = rest.find('\n');
        // Without a line feed end is npos, so substr takes all that is left and the next statement
        // empties rest, which ends the loop.
        error = error_member(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return error;
}

// The client library throws its own error for an address it cannot use.
httplib::Client make_client(const std::string& host) {
    try {
        return httplib::Client(host);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot reach " + host + ": " + e.what());
    }
}

}  // namespace

struct OllamaLlm::Impl {
    // Must stay declared before client: members are initialised in this order, and make_client
    // reads host.
    std::string host;
    httplib::Client client;

    explicit Impl(std::string base) : host(std::move(base)), client(make_client(host)) {
        client.set_connection_timeout(5);
        // In seconds, and long because nothing arrives while the server loads a model and
        // evaluates the prompt.
        client.set_read_timeout(600);
    }
};

OllamaLlm::OllamaLlm(std::string host) : impl_(std::make_unique<Impl>(std::move(host))) {}

OllamaLlm::~OllamaLlm() = default;

bool OllamaLlm::reachable() const {
    if (!impl_->client.is_valid()) return false;
    const httplib::Result result = impl_->client.Get("/api/tags");
    return result && result->status == 200;
}

std::string OllamaLlm::describe() const { return "Ollama at " + impl_->host; }

std::string build_chat_body(const std::vector<Message>& messages, const Options& options) {
    json body;
    body["model"] = options.model;
    // Made an array at once, so that an empty chat is written as [] and not as null.
    json list = json::array();
    for (const Message& message : messages) {
        list.push_back({{"role", message.role}, {"content", message.content}});
    }
    body["messages"] = std::move(list);
    body["stream"] = true;
    json settings = {{"num_ctx", options.context_tokens},
                     {"num_predict", options.reply_tokens},
                     {"temperature", options.temperature},
                     {"top_p", options.top_p},
                     {"top_k", options.top_k}};
    // Keeps every layer off the graphics processor. When cpu_only is false the key is left out and
    // Ollama chooses.
    if (options.cpu_only) settings["num_gpu"] = 0;
    body["options"] = std::move(settings);
    body["keep_alive"] = options.keep_alive;
    if (options.disable_thinking) body["think"] = false;
    // A line pasted from elsewhere may hold stray bytes; they must not fail every turn.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool parse_reply_line(std::string_view line, const PieceSink& on_piece, Timing& timing) {
    if (line.empty()) return false;
    const json value = json::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded()) {
        throw std::runtime_error("Ollama sent a line that was not JSON: " +
                                 std::string(line.substr(0, kShownBadLine)));
    }
    // The server can fail after it has already answered with status 200, so an error may turn up
    // as a line in the middle of a reply.
    if (value.contains("error")) {
        throw std::runtime_error("Ollama: " + value.at("error").get<std::string>());
    }
    if (value.contains("message")) {
        const json& message = value.at("message");
        if (message.contains("content")) {
            const std::string content = message.at("content").get<std::string>();
            if (!content.empty()) on_piece(content);
        }
    }
    // Tested only after the content was handed over, so text that comes in the closing line is not
    // lost.
    if (!value.value("done", false)) return false;
    // The counts are checked before they are converted.
    constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();
    try {
        timing.prompt_tokens = static_cast<int32_t>(json_whole(value, "prompt_eval_count", 0, 0, kMaxCount));
        // Durations arrive in nanoseconds: 2500000000 becomes 2.5 seconds.
        timing.prompt_seconds = json_real(value, "prompt_eval_duration", 0.0, 0.0) / 1e9;
        timing.output_tokens = static_cast<int32_t>(json_whole(value, "eval_count", 0, 0, kMaxCount));
        timing.output_seconds = json_real(value, "eval_duration", 0.0, 0.0) / 1e9;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("Ollama sent a closing line whose ") + error.what());
    }
    return true;
}

Timing OllamaLlm::chat(const std::vector<Message>& messages, const Options& options,
                       const PieceSink& on_piece) {
    Impl& s = *impl_;
    Timing timing;
    std::string buffer;
    std::string error_body;
    std::exception_ptr kept;
    int status = 0;
    bool done = false;

    httplib::Request request;
    request.method = "POST";
    request.path = "/api/chat";
    request.set_header("Content-Type", "application/json");
    request.body = build_chat_body(messages, options);
    // Runs once the headers are in and before the first body bytes, so content_receiver can rely
    // on status.
    request.response_handler = [&](const httplib::Response& response) {
        status = response.status;
        return true;
    };
    request.content_receiver = [&](const char* data, std::size_t size, uint64_t, uint64_t) {
        if (status != 200) {
            // Kept whole for the error report; a failed request's body is not a reply.
            if (error_body.size() < kKeptErrorBody) error_body.append(data, size);
            return true;
        }
        try {
            // Chunks end anywhere, even inside a character. What follows the last line feed stays
            // in the buffer until a later chunk completes the line.
            buffer.append(data, size);
            std::size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (parse_reply_line(line, on_piece, timing)) done = true;
            }
        } catch (...) {
            // Exceptions from the parser or from on_piece are held here instead of passing through
            // the client library; returning false stops the transfer.
            kept = std::current_exception();
            return false;
        }
        return true;
    };

    if (!s.client.is_valid()) {
        throw std::runtime_error("cannot reach " + s.host + ": not an http or https address");
    }
    const httplib::Result result = s.client.send(request);
    // Must come before the test of result: a stopped transfer also counts as a failed request, and
    // would be reported as an unreachable host.
    if (kept) std::rethrow_exception(kept);
    if (!result) {
        throw std::runtime_error("cannot reach " + s.host + ": " + httplib::to_string(result.error()));
    }
    if (result->status != 200) {
        const std::string error = error_in_body(error_body);
        if (!error.empty()) throw std::runtime_error("Ollama: " + error);
        throw std::runtime_error("Ollama returned HTTP " + std::to_string(result->status));
    }
    // The last line may come without a line feed, in which case the receiver has left it in the
    // buffer.
    if (!buffer.empty() && parse_reply_line(buffer, on_piece, timing)) done = true;
    // A stream that breaks off counts as a failure, even though on_piece has already been given
    // the earlier pieces.
    if (!done) throw std::runtime_error("Ollama's reply ended before its last line");
    return timing;
}

}  // namespace ostrevane
