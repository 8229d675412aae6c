#pragma once

// Serve mode: the model back end over HTTP on 127.0.0.1, with the request and
// reply bodies of the Ollama chat interface ("/api/chat", "/api/tags",
// "/api/version") and yes/no questions at "/api/judge". One model turn runs at
// a time.
//
// Only pages on this machine may use it from a browser: a request whose Origin
// is neither a loopback origin (http://localhost, http://127.0.0.1,
// http://[::1], any port) nor one of the extra origins is refused with 403,
// and so is one whose Host is not the server's own address and port (which
// stops DNS rebinding). Request bodies are capped at kMaxRequestBody (413),
// and a request must arrive whole within its deadline (408). Every model call
// (the warm-up, chat turns of both kinds, judge turns) runs on the server's one
// model thread, whichever worker took the request; a reply is written to its
// client by the worker, never by the model's thread. A streamed turn whose
// reply can no longer be written (its client has gone) is stopped at the
// model's next piece.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversation/listen_socket.h"
#include "app/models/llm.h"

namespace ostrevane {

inline constexpr std::size_t kMaxRequestBody = 1 << 20;  // bytes
// Workers of the HTTP pool. A client that keeps its connection open holds one
// while the connection is open (up to 5 s idle between requests), so this many
// such clients are served at once and the next ones wait; the model's turns
// run one at a time whatever the count, and an idle worker costs only its stack.
inline constexpr std::size_t kServeWorkers = 64;
// The largest "num_predict" or "num_ctx" a request may name.
inline constexpr long long kMaxRequestTokens = 1 << 20;

class ServeMode {
public:
    // llm and options are borrowed and must outlive the server. Extra origins
    // are compared whole and in any case; "*" lets every origin in.
    ServeMode(Llm& llm, const Options& options, std::vector<std::string> extra_origins = {});
    ~ServeMode();
    ServeMode(const ServeMode&) = delete;
    ServeMode& operator=(const ServeMode&) = delete;

    // Evaluates the world prefix ahead, so requests that begin with it reuse
    // the cache; prints the speed when the back end lets it be measured.
    void warm(std::string_view world);
    // Takes the socket to serve on; the port it listens on.
    int bind(ListenSocket socket);
    // The same with a socket made for port (0 picks a free one); throws as
    // ListenSocket does.
    int bind(int port);
    // The whole time a request's head and body may take to arrive (10 s);
    // past it the request is answered 408. Set before listen().
    void set_request_deadline(std::chrono::milliseconds deadline);
    // How long one write may wait on a client that does not read (5 s);
    // past it that client's reply ends, and its turn with it. Set before
    // listen().
    void set_write_timeout(std::chrono::milliseconds timeout);
    // Serves until stop(); call after a successful bind.
    bool listen();
    // Ends listen() after the requests in progress are done; any thread.
    void stop();
    // Connections a worker has taken up so far; any thread.
    std::size_t connections_taken() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A request body of "/api/chat", read as its route reads it. Throws
// std::runtime_error with the text a 400 answer carries (a bad number names
// its key).
struct ChatRequest {
    std::vector<Message> messages;
    Options options;
    bool stream = true;
};
ChatRequest parse_chat_request(std::string_view body, const Options& base);

// A request body of "/api/judge": the messages and the yes/no question.
struct JudgeRequest {
    std::vector<Message> messages;
    std::string question;
};
JudgeRequest parse_judge_request(std::string_view body);

// The extra origins a user named in OSTREVANE_SERVE_ORIGINS, comma-separated.
std::vector<std::string> serve_origins_from_env();

bool loopback_origin(std::string_view origin);
// host: the Host header as sent; port: the port the server listens on.
bool own_host(std::string_view host, int port);

// Warms, prints the banner and serves on the socket until the process ends;
// returns 0. The socket is taken by the caller before the model is loaded, so
// that a port that cannot be had is said before anything slow.
int serve(Llm& llm, const Options& options, std::string_view world, ListenSocket socket,
          std::vector<std::string> extra_origins);

}  // namespace ostrevane
