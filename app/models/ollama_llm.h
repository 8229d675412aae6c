#pragma once

// The back end that asks a running Ollama server over HTTP.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/llm.h"

namespace ostrevane {

// Sends each chat to "/api/chat" with streaming on; keeps nothing between calls
// and never stands aside.
class OllamaLlm : public Llm {
public:
    // host: scheme, host and port, e.g. "http://127.0.0.1:11434". Does not
    // contact the server; throws std::runtime_error for an address of another scheme.
    explicit OllamaLlm(std::string host);
    ~OllamaLlm() override;
    OllamaLlm(const OllamaLlm&) = delete;
    OllamaLlm& operator=(const OllamaLlm&) = delete;

    // True when GET "/api/tags" answers with status 200.
    bool reachable() const;

    // Failures throw std::runtime_error: "cannot reach <host>: ...",
    // "Ollama: <error>", "Ollama returned HTTP <status>", and the texts of
    // parse_reply_line; an exception from on_piece comes out unchanged.
    Timing chat(const std::vector<Message>& messages, const Options& options,
                const PieceSink& on_piece) override;
    std::string describe() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The compact JSON body of one chat request. Bytes that are not valid UTF-8
// are written as U+FFFD.
std::string build_chat_body(const std::vector<Message>& messages, const Options& options);

// Reads one reply line (without its line feed): hands a non-empty content to
// on_piece and, on the "done" line, fills the counts of timing. Returns true
// for the "done" line. Throws for a line that is not JSON and for an "error".
bool parse_reply_line(std::string_view line, const PieceSink& on_piece, Timing& timing);

}  // namespace ostrevane
