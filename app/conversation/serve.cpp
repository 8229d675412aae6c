/*
 * Serves a language model over loopback HTTP, answering chat turns and yes/no judgements in JSON.
 * Request threads read and check the body, then hand the work to one model thread, so model calls
 * run one at a time. Whole replies and judgements wait for their call to end, while a streamed
 * turn is posted and its pieces pass between the two threads through a StreamedTurn. A socket must
 * be bound before listen(), with any warming done in between, and stop() may be called from
 * another thread.
 */
#include "app/conversation/serve.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <iostream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/common/clock.h"
#include "app/common/console.h"
#include "app/common/system_text.h"
#include "app/common/text.h"
#include "app/common/utf8.h"
#include "app/conversation/listen_socket.h"
#include "app/conversation/loopback_server.h"
#include "app/conversation/model_thread.h"
#include "app/conversation/prefiller.h"
#include "app/models/json_numbers.h"
#include "app/souls/yes_no.h"

namespace ostrevane {

namespace {

using json = nlohmann::json;

// The reply's durations are whole nanoseconds, with any fraction cut off: 1.5 seconds becomes
// 1500000000.
int64_t nanoseconds(double seconds) { return static_cast<int64_t>(seconds * 1e9); }

// Bytes that are not UTF-8 become U+FFFD instead of failing the reply.
std::string compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A line break inside a string is escaped by the dump, so the newline added here is the only one
// and marks the end of the object.
std::string ndjson_line(const json& value) { return compact(value) + "\n"; }

void reply_error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(compact(json{{"error", message}}), "application/json");
}

std::vector<Message> parse_messages(const json& body) {
    const auto found = body.find("messages");
    if (found == body.end() || !found->is_array()) {
        throw std::runtime_error("the request needs a messages array");
    }
    std::vector<Message> messages;
    for (const json& element : *found) {
        if (!element.is_object() || !element.contains("role") || !element.contains("content")) {
            throw std::runtime_error("every message needs a role and content");
        }
        // A role or content that is not a string makes get throw. The library's exception derives
        // from std::exception, so the routes answer it with 400 like the errors thrown here.
        messages.push_back(Message{element.at("role").get<std::string>(),
                                   element.at("content").get<std::string>()});
    }
    if (messages.empty()) throw std::runtime_error("the messages array was empty");
    return messages;
}

// The number at `key` (or `fallback`) when it is finite and from 0 to high;
// otherwise the 400's text names the key and the range.
double sampler_real(const json& given, const std::string& key, double fallback, double high) {
    // The range is written out first because two refusals share it. For top_p, with high 1.0, the
    // text ends in "from 0 to 1".
    char range[64];
    std::snprintf(range, sizeof range, "from 0 to %.15g", high);
    const std::string refusal = "\"" + key + "\" must be a finite number " + range;
    double value = 0.0;
    try {
        value = json_real(given, key, fallback, 0.0);
    } catch (const std::runtime_error&) {
        throw std::runtime_error(refusal);
    }
    // json_real was given the lower bound alone, so the upper one is tested here.
    if (value > high) throw std::runtime_error(refusal);
    return value;
}

// Every number is checked before it is converted, and a token count must be
// one the back end can honour; anything else would end in an empty or
// truncated reply.
Options request_options(const json& body, const Options& base) {
    // The server's own options are the starting point, and the request replaces just the fields it
    // names. A missing "options", or one that is not an object, leaves them all as they are.
    Options options = base;
    const auto found = body.find("options");
    if (found == body.end() || !found->is_object()) return options;
    const json& given = *found;
    constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
    constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
    options.reply_tokens =
        static_cast<int32_t>(json_whole(given, "num_predict", options.reply_tokens, 1, kMaxRequestTokens));
    json_whole(given, "num_ctx", 0, 1, kMaxRequestTokens);  // checked, never applied: the context is fixed
    // Both reach the sampler as floats: a temperature must fit one, and
    // top_p is a share of the probability mass.
    options.temperature = sampler_real(given, "temperature", options.temperature, std::numeric_limits<float>::max());
    options.top_p = sampler_real(given, "top_p", options.top_p, 1.0);
    // Negative numbers and zero pass too. The bounds are those of int32_t, so the cast can't
    // change the value.
    options.top_k = static_cast<int32_t>(json_whole(given, "top_k", options.top_k, kInt32Min, kInt32Max));
    return options;
}

json parse_object(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object.
    // Broken JSON and a bare array therefore end in the same message.
    json body = json::parse(text, nullptr, false);
    if (!body.is_object()) throw std::runtime_error("the request body was not a JSON object");
    return body;
}

json stream_chunk(const std::string& model, std::string_view piece) {
    return json{{"done", false},
                {"message", {{"content", std::string(piece)}, {"role", "assistant"}}},
                {"model", model}};
}

// Closes a turn. The content is empty because a stream has already sent its text in chunks;
// whole_reply puts the full text in its place.
json final_reply(const std::string& model, const Timing& timing, double total_seconds) {
    json reply{{"done", true},
               {"done_reason", "stop"},
               {"eval_count", timing.output_tokens},
               {"eval_duration", nanoseconds(timing.output_seconds)},
               {"load_duration", 0},
               {"message", {{"content", ""}, {"role", "assistant"}}},
               {"model", model},
               {"prompt_eval_count", timing.prompt_tokens},
               {"prompt_eval_duration", nanoseconds(timing.prompt_seconds)},
               {"total_duration", nanoseconds(total_seconds)}};
    // A negative count means that none is known, and the key is then left out instead of being
    // sent as a number.
    if (timing.cached_tokens >= 0) reply["cached_eval_count"] = timing.cached_tokens;
    return reply;
}

// Makes the console line for a turn, such as "-- asked: 900 tok in (850 cached), 40 tok out in
// 1.25s". The part in brackets goes when the cached count is negative.
std::string turn_line(const char* label, const Timing& timing) {
    char text[256];
    char cached[32] = "";
    if (timing.cached_tokens >= 0) std::snprintf(cached, sizeof cached, " (%d cached)", timing.cached_tokens);
    std::snprintf(text, sizeof text, "-- %s: %d tok in%s, %d tok out in %.2fs\n", label, timing.prompt_tokens,
                  cached, timing.output_tokens, timing.output_seconds);
    return text;
}


// Folded in ASCII, as names are, whatever the host's locale.
bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && lowercase(a) == lowercase(b); }

// Empty text is refused, so a colon with no port after it does not count as a port. The cast is
// needed because isdigit is undefined for negative char values.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch)) != 0;
    });
}

// Reads the body through the cap; false (with 413 or 400 answered) when it
// could not be read whole.
bool read_body(const httplib::Request& req, const httplib::ContentReader& reader,
               httplib::Response& res, std::string& body) {
    if (req.is_multipart_form_data()) {
        // A form is no JSON object; it is drained through the cap so that the
        // connection stays in step, and answered like any other such body.
        std::size_t seen = 0;
        reader([](const httplib::MultipartFormData&) { return true; },
               [&](const char*, std::size_t length) {
                   // The form's bytes are counted and thrown away; returning false past the cap
                   // ends the reading.
                   seen += length;
                   return seen <= kMaxRequestBody;
               });
        reply_error(res, 400, "the request body was not a JSON object");
        res.set_header("Connection", "close");
        return false;
    }
    bool too_big = false;
    const bool read = reader([&](const char* data, std::size_t length) {
        // Tested before appending, so the body can't grow past the cap; one of exactly the cap's
        // size is accepted.
        if (body.size() + length > kMaxRequestBody) {
            too_big = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    if (read) return true;
    // The deadline is asked about first, since a read that it cut short fails like any other.
    // After that, too_big is this reader's own cap and status 413 the one the library sets for its
    // payload limit.
    if (LoopbackServer::request_timed_out()) {
        reply_error(res, 408, kRequestTimeoutText);
    } else if (too_big || res.status == 413) {
        reply_error(res, 413, "the request body is larger than " +
                                  std::to_string(kMaxRequestBody) + " bytes");
    } else {
        reply_error(res, 400, "the request body could not be read");
    }
    // Part of the body may still be unread, and on a kept connection it would be taken for the
    // start of the next request.
    res.set_header("Connection", "close");
    return false;
}

}  // namespace

// Turns a request's text into a turn, throwing on anything it can't use; the route makes the
// exception's text the 400 answer. A request that doesn't mention "stream" is streamed, and a
// "stream" that is not a boolean throws.
ChatRequest parse_chat_request(std::string_view text, const Options& base) {
    const json body = parse_object(text);
    ChatRequest request;
    request.messages = parse_messages(body);
    request.options = request_options(body, base);
    request.stream = body.value("stream", true);
    return request;
}

JudgeRequest parse_judge_request(std::string_view text) {
    const json body = parse_object(text);
    JudgeRequest request;
    request.messages = parse_messages(body);
    request.question = body.value("question", std::string());
    // A missing question reads as an empty one, so this test catches both.
    if (request.question.empty()) throw std::runtime_error("the request needs a question");
    return request;
}

// Tells whether an Origin header names a page served from this machine over plain http. Scheme and
// host are compared without regard to case.
bool loopback_origin(std::string_view origin) {
    constexpr std::string_view scheme = "http://";
    if (origin.size() < scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme)) {
        return false;
    }
    std::string_view rest = origin.substr(scheme.size());
    for (std::string_view host : {std::string_view("localhost"), std::string_view("127.0.0.1"),
                                  std::string_view("[::1]")}) {
        if (rest.size() < host.size() || !iequals(rest.substr(0, host.size()), host)) continue;
        // What follows the host must be nothing, or a colon and digits. localhost and
        // localhost:3000 pass, but a longer name that merely begins with localhost does not.
        const std::string_view after = rest.substr(host.size());
        if (after.empty()) return true;
        if (after[0] == ':' && all_digits(after.substr(1))) return true;
    }
    return false;
}

// Compares the Host header with this server's own names and port, so a request sent under another
// name that resolves to this machine is turned down. Clients leave out port 80, http's default,
// hence the bare name there.
bool own_host(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
        if (iequals(host, std::string(name) + suffix)) return true;
        if (port == 80 && iequals(host, name)) return true;
    }
    return false;
}

// Splits the variable at commas, trims each piece and drops empty ones, so " a , ,b" gives "a" and
// "b". An unset variable gives an empty list.
std::vector<std::string> serve_origins_from_env() {
    std::vector<std::string> origins;
    const std::optional<std::string> given = environment_value("OSTREVANE_SERVE_ORIGINS");
    if (!given) return origins;
    std::string_view rest(*given);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        // After the last comma find gives npos; the rest is then set to empty, which ends the
        // loop.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) {
            piece.remove_prefix(1);
        }
        while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) {
            piece.remove_suffix(1);
        }
        if (!piece.empty()) origins.emplace_back(piece);
    }
    return origins;
}

// A streamed turn between the request's thread, which asks it and writes
// its reply, and the model's thread, which runs it.
struct StreamedTurn {
    std::vector<Message> messages;
    Options options;
    // Guards pieces, finished, timing, total and error. The messages and options are filled in
    // before the turn is posted and are read by the model's thread afterwards. gone is atomic
    // because it is set and read outside this lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> pieces;  // given by the model, not yet taken
    bool finished = false;
    std::atomic<bool> gone{false};    // a write to the client failed
    // Set when finished: the turn's timing and length, or what it failed with.
    Timing timing;
    double total = 0.0;
    std::optional<std::string> error;
};

struct ServeMode::Impl {
    // The model and the options are held by reference, so both must outlive the ServeMode.
    Llm& llm;
    const Options& options;
    std::vector<std::string> extra_origins;
    std::mutex print_mutex;  // one printed line at a time
    LoopbackServer server;
    std::optional<ListenSocket> socket;  // bound, until listen() hands it to the server
    int port = -1;
    std::atomic<bool> listening{false};
    std::atomic<bool> stop_asked{false};
    // Declared last and so destroyed first, while the members that its jobs use, such as
    // print_mutex, still exist.
    ModelThread model;       // runs every model call, one at a time

    Impl(Llm& l, const Options& o, std::vector<std::string> origins)
        : llm(l), options(o), extra_origins(std::move(origins)) {}

    // The lock covers the flush too, so lines from different threads stay whole. The text goes in
    // through "%s", since a percent sign in it would otherwise be read as a format.
    void print(const std::string& line) {
        std::lock_guard<std::mutex> lock(print_mutex);
        say("%s", line.c_str());
        std::cout.flush();
    }

    // This machine's own pages are let in whatever the list says; an entry of "*" lets in every
    // origin.
    bool origin_allowed(const std::string& origin) const {
        if (loopback_origin(origin)) return true;
        return std::any_of(extra_origins.begin(), extra_origins.end(), [&](const std::string& e) {
            return e == "*" || iequals(e, origin);
        });
    }

    // False (and 403 answered) for a request from elsewhere than this machine's
    // own pages and clients.
    bool admitted(const httplib::Request& req, httplib::Response& res) const {
        if (!own_host(req.get_header_value("Host"), port)) {
            reply_error(res, 403, "this server answers only at http://127.0.0.1:" +
                                      std::to_string(port));
            return false;
        }
        // Clients other than browsers mostly send no Origin, so for them the Host test above
        // decides alone.
        if (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"))) {
            reply_error(res, 403, "pages from " + req.get_header_value("Origin") +
                                      " may not use this server; OSTREVANE_SERVE_ORIGINS "
                                      "names the origins let in");
            return false;
        }
        return true;
    }

    // Runs as the post-routing handler, after a route has set its reply, so an admitted page can
    // read error texts as well. The origin is echoed, and Vary tells caches that the reply depends
    // on it.
    void add_cors_origin(const httplib::Request& req, httplib::Response& res) const {
        if (!req.has_header("Origin")) return;
        const std::string origin = req.get_header_value("Origin");
        if (!origin_allowed(origin)) return;
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
    }

    // Content-Type is named because a page posting JSON has to ask for that header first. The
    // origin header itself is added later by add_cors_origin.
    void answer_preflight(const httplib::Request& req, httplib::Response& res) const {
        if (!admitted(req, res)) return;
        res.status = 204;
        res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type");
    }

    void version_route(const httplib::Request& req, httplib::Response& res) const {
        if (!admitted(req, res)) return;
        res.set_content(compact(json{{"backend", llm.describe()}, {"version", "ostrevane"}}),
                        "application/json");
    }

    void tags_route(const httplib::Request& req, httplib::Response& res) const {
        if (!admitted(req, res)) return;
        const json model{{"description", llm.describe()},
                         {"details", {{"parameter_size", nullptr}}},
                         {"name", options.model}};
        res.set_content(compact(json{{"models", json::array({model})}}), "application/json");
    }

    // The body, or false with the error answered.
    bool read_request(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader, std::string& body) const {
        // The body is read before the request is judged, so that even a refused one leaves the
        // connection at the start of the next request.
        if (!read_body(req, reader, res, body)) return false;
        return admitted(req, res);
    }

    // Faults in the request are answered here with 400, before the model's thread is troubled;
    // failures of the model itself are left to the two reply methods.
    void chat_route(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader) {
        std::string body;
        if (!read_request(req, res, reader, body)) return;
        ChatRequest request;
        try {
            request = parse_chat_request(body, options);
        } catch (const std::exception& error) {
            reply_error(res, 400, error.what());
            return;
        }
        if (request.stream) {
            stream_reply(res, std::move(request.messages), std::move(request.options));
        } else {
            whole_reply(res, request.messages, request.options);
        }
    }

    void whole_reply(httplib::Response& res, const std::vector<Message>& messages,
                     const Options& turn_options) {
        try {
            std::string text;
            Timing timing;
            double total = 0.0;
            // The call waits until the model's thread has run the job, which is why locals can be
            // captured by reference and read straight after. The clock starts inside it, so time
            // spent waiting behind other turns is not counted.
            model.call([&] {
                const TimePoint start = steady_now();
                timing = llm.chat(messages, turn_options, [&](std::string_view piece) { text += piece; });
                total = seconds_since(start);
            });
            json reply = final_reply(options.model, timing, total);
            reply["message"]["content"] = text;
            res.status = 200;
            res.set_content(compact(reply), "application/json");
            print(turn_line("asked", timing));
        } catch (const std::exception& error) {
            reply_error(res, 500, error.what());
            print(std::string("-- asked: ") + error.what() + "\n");
        }
    }

    // A streamed turn runs on the model's thread; its pieces are taken by the
    // request's own thread, which makes them into reply lines and writes them
    // to its client as they come. So the model never waits on a client: a
    // client that stops reading loses only its own reply, and holds up no
    // other client's turn. Once a write fails (the client has gone, or has
    // not read within the write timeout) the turn is stopped at the model's
    // next piece, so that the model is free for the next request.
    void stream_reply(httplib::Response& res, std::vector<Message> messages,
                      Options turn_options) {
        // Shared by the content provider and the posted job because either may end first: when the
        // client goes, the provider returns while the model is still in its call.
        auto turn = std::make_shared<StreamedTurn>();
        turn->messages = std::move(messages);
        turn->options = std::move(turn_options);
        res.set_chunked_content_provider(
            "application/x-ndjson",
            [this, turn](std::size_t, httplib::DataSink& sink) {
                // Posting does not wait for the turn, so this thread goes on to the loop below and
                // writes pieces while the model is still making them. The first call of the
                // provider carries the stream to its end.
                model.post([this, turn] { run_streamed(*turn); });
                // The last line goes out with the last pieces.
                std::vector<std::string> pieces;
                Utf8Pieces text;  // a back end's pieces, whole characters or not
                std::string lines;
                for (bool finished = false; !finished;) {
                    {
                        std::unique_lock<std::mutex> lock(turn->mutex);
                        turn->changed.wait(lock, [&] { return !turn->pieces.empty() || turn->finished; });
                        // Takes everything that has gathered and leaves an empty vector behind.
                        // The JSON and the write are done after the lock is let go, so a slow
                        // client can't hold up the model's next piece.
                        pieces.swap(turn->pieces);
                        // Read under the same lock as the swap. finished is set after the last
                        // piece, so when it is seen here no piece is left behind.
                        finished = turn->finished;
                    }
                    for (const std::string& piece : pieces) {
                        // A character split over two pieces comes out whole with the second; the
                        // first then gives an empty string, and no line is made for it.
                        const std::string whole = text.take(piece);
                        if (!whole.empty()) lines += ndjson_line(stream_chunk(options.model, whole));
                    }
                    pieces.clear();
                    if (finished) {
                        if (const std::string rest = text.finish(); !rest.empty())
                            lines += ndjson_line(stream_chunk(options.model, rest));
                        // The status and headers went out long before, so a failure can be told
                        // only as a last line holding an error.
                        lines += ndjson_line(turn->error ? json{{"error", *turn->error}}
                                                         : final_reply(options.model, turn->timing, turn->total));
                    }
                    if (!lines.empty() && !sink.write(lines.data(), lines.size())) {
                        turn->gone = true;
                        return false;
                    }
                    lines.clear();
                }
                sink.done();
                return true;
            });
    }

    // Thrown from a streamed turn's piece sink when its client has gone: the
    // back end's own way out of a call, which leaves it usable.
    struct ClientGone {};

    // Runs a streamed turn on the model's thread, handing each piece over as
    // it comes, and prints its line before the client has its last.
    void run_streamed(StreamedTurn& turn) {
        Timing timing;
        double total = 0.0;
        std::optional<std::string> error;
        std::size_t handed = 0;
        std::string line;
        try {
            const TimePoint start = steady_now();
            timing = llm.chat(turn.messages, turn.options, [&](std::string_view piece) {
                // Asked at each piece, before the test for an empty one. The exception passes up
                // through llm.chat and is caught below as an ordinary end, not as an error.
                if (turn.gone) throw ClientGone{};
                if (piece.empty()) return;
                ++handed;
                bool was_empty;
                {
                    std::lock_guard<std::mutex> pieces(turn.mutex);
                    // One wake is enough for all the pieces that gather before the reader takes
                    // them: if three come first, only the first notifies and a single swap takes
                    // all three.
                    was_empty = turn.pieces.empty();
                    turn.pieces.emplace_back(piece);
                }
                if (was_empty) turn.changed.notify_one();
            });
            total = seconds_since(start);
            line = turn_line("troupehall", timing);
        } catch (const ClientGone&) {
            line = "-- troupehall: stopped after " + std::to_string(handed) + " pieces, the client has gone\n";
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            // Whatever is thrown has to end here, because finished is set further down and the
            // request's thread would otherwise wait without end.
            error = "the model failed";
        }
        print(error ? "-- troupehall: " + *error + "\n" : line);
        {
            // The results and finished change under one lock, so a reader that sees finished also
            // sees the timing, total and error belonging to it.
            std::lock_guard<std::mutex> lock(turn.mutex);
            turn.timing = timing;
            turn.total = total;
            turn.error = std::move(error);
            turn.finished = true;
        }
        turn.changed.notify_one();
    }

    // Puts a yes/no question about a conversation to the model. It follows whole_reply's path, but
    // with the messages from ask_yes_no and the options from judge_options, and the answer is read
    // into a verdict word.
    void judge_route(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) {
        std::string body;
        if (!read_request(req, res, reader, body)) return;
        JudgeRequest request;
        try {
            request = parse_judge_request(body);
        } catch (const std::exception& error) {
            reply_error(res, 400, error.what());
            return;
        }
        const std::vector<Message>& messages = request.messages;
        const std::string& question = request.question;

        try {
            std::string raw;
            Timing timing;
            double seconds = 0.0;
            model.call([&] {
                const TimePoint start = steady_now();
                timing = llm.chat(ask_yes_no(messages, question), judge_options(options),
                                  [&](std::string_view piece) { raw += piece; });
                seconds = seconds_since(start);
            });
            const std::string verdict(verdict_word(read_yes_no(raw)));
            // The model's own words go out beside the verdict, so a caller can see what it was
            // read from.
            const json reply{{"cached_eval_count", timing.cached_tokens},
                             {"prompt_eval_count", timing.prompt_tokens},
                             {"raw", raw},
                             {"seconds", seconds},
                             {"verdict", verdict}};
            res.status = 200;
            res.set_content(compact(reply), "application/json");
            std::string line = "-- judged: " + verdict + " (\"" + raw + "\"), " +
                               std::to_string(timing.prompt_tokens) + " tok in";
            if (timing.cached_tokens >= 0) line += " (" + std::to_string(timing.cached_tokens) + " cached)";
            // Just the seconds go through this small buffer. The raw answer can be of any length
            // and is joined as a string.
            char tail[32];
            std::snprintf(tail, sizeof tail, ", %.2fs\n", seconds);
            print(line + tail);
        } catch (const std::exception& error) {
            reply_error(res, 500, error.what());
            print(std::string("-- judged: ") + error.what() + "\n");
        }
    }
};

ServeMode::ServeMode(Llm& llm, const Options& options, std::vector<std::string> extra_origins)
    : impl_(std::make_unique<Impl>(llm, options, std::move(extra_origins))) {
    // The handlers keep a reference to the Impl, which lives on the heap behind impl_, and not to
    // the ServeMode itself.
    Impl& self = *impl_;
    // The library takes ownership of the pool. A streamed reply holds one worker until it ends, so
    // kServeWorkers also bounds how many streams can be open at once.
    self.server.new_task_queue = [] { return new httplib::ThreadPool(kServeWorkers); };
    self.server.set_payload_max_length(kMaxRequestBody);
    // Pieces are small and must reach the client as they come, not when the
    // stack decides to send them.
    self.server.set_tcp_nodelay(true);
    self.server.set_post_routing_handler(
        [&self](const httplib::Request& req, httplib::Response& res) {
            self.add_cors_origin(req, res);
        });
    self.server.Options("/.*", [&self](const httplib::Request& req, httplib::Response& res) {
        self.answer_preflight(req, res);
    });
    self.server.Get("/api/version", [&self](const httplib::Request& req, httplib::Response& res) {
        self.version_route(req, res);
    });
    self.server.Get("/api/tags", [&self](const httplib::Request& req, httplib::Response& res) {
        self.tags_route(req, res);
    });
    // Taking a ContentReader makes the library leave the body to the handler, so read_body can
    // apply its cap and choose the error.
    self.server.Post("/api/chat", [&self](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        self.chat_route(req, res, reader);
    });
    self.server.Post("/api/judge", [&self](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
        self.judge_route(req, res, reader);
    });
}

ServeMode::~ServeMode() { stop(); }

// Runs the world's text through the model ahead of the first request, on the model's thread like
// other calls, and returns when it is done. A speed of zero prints no line.
void ServeMode::warm(std::string_view world) {
    const WorldWarmup warmup = impl_->model.call([&] {
        Prefiller prefiller(impl_->llm, Options(impl_->options));
        return prefiller.warm_world(world);
    });
    const double speed = warmup.tokens_per_second();
    if (speed > 0) {
        say("world:      %d tok cached in %.2fs, at %.0f tok/s\n",
                    warmup.world.prompt_tokens, warmup.world.prompt_seconds, speed);
    }
}

int ServeMode::bind(ListenSocket socket) {
    // The port is read before the socket is moved away. own_host compares against it later, so it
    // must be set before requests are served.
    impl_->port = socket.port();
    impl_->socket.emplace(std::move(socket));
    return impl_->port;
}

int ServeMode::bind(int port) { return bind(ListenSocket(port)); }

// Blocks while the server runs. It returns true when stop() came first, and false when no socket
// was bound or the library's loop failed.
bool ServeMode::listen() {
    impl_->listening = true;
    // listening is set before stop_asked is read, and stop() does the two in the opposite order.
    // Whichever runs first, at least one side sees the other, so a stop that comes during start-up
    // is not lost.
    if (impl_->stop_asked) {
        impl_->listening = false;
        return true;
    }
    if (!impl_->socket) {
        impl_->listening = false;
        return false;
    }
    // The server takes the socket over here, so a second listen() needs a new bind().
    impl_->server.adopt(impl_->socket->release());
    const bool ok = impl_->server.listen_after_bind();
    impl_->listening = false;
    return ok;
}

void ServeMode::set_request_deadline(std::chrono::milliseconds deadline) {
    impl_->server.set_request_deadline(deadline);
}

std::size_t ServeMode::connections_taken() const { return impl_->server.connections_taken(); }

void ServeMode::set_write_timeout(std::chrono::milliseconds timeout) {
    impl_->server.set_write_timeout(timeout);
}

// Can be called more than once, and the destructor calls it again. The wait below ends when the
// loop runs or when listen() gives up and clears listening.
void ServeMode::stop() {
    if (!impl_) return;
    impl_->stop_asked = true;
    // listen() may not have reached the library's loop yet; the library only
    // stops a loop that runs.
    while (impl_->listening && !impl_->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (impl_->server.is_running()) impl_->server.stop();
}

int serve(Llm& llm, const Options& options, std::string_view world, ListenSocket socket,
          std::vector<std::string> extra_origins) {
    // The socket is bound first, so the address can be printed. Warming comes before listening, so
    // that the first turn finds the world cached and doesn't have to wait behind it.
    ServeMode mode(llm, options, std::move(extra_origins));
    const int port = mode.bind(std::move(socket));
    mode.warm(world);
    say("serving:    http://127.0.0.1:%d -- point the troupehall's back end here\n", port);
    say("            one turn at a time, sharing the cache the game would use\n");
    std::cout.flush();
    mode.listen();
    return 0;
}

}  // namespace ostrevane
