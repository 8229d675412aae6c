#pragma once

// The model back-end interface and the records that travel through it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

// Model settings shared by every back end and the serve mode. Callers that need
// other settings for one call pass an adjusted copy.
struct Options {
    std::string model = "gemma4:12b";  // Ollama's model name; also looked up in the Ollama store
    int32_t context_tokens = 4096;     // context window, tokens
    int32_t reply_tokens = 512;        // most tokens in one reply
    double temperature = 1.0;
    double top_p = 0.95;
    int32_t top_k = 20;                // 0 or less leaves top-k out in process
    bool disable_thinking = true;
    bool cpu_only = true;
    bool repack = false;               // in process only
    std::string keep_alive = "60m";    // sent to Ollama unchanged
};

// One chat message: role "system", "user" or "assistant".
struct Message {
    std::string role;
    std::string content;
};

// What one model call cost.
struct Timing {
    int32_t prompt_tokens = 0;
    int32_t cached_tokens = -1;       // -1: the back end cannot tell
    double prompt_seconds = 0.0;      // time stood aside not included
    int32_t output_tokens = 0;
    double output_seconds = 0.0;      // time stood aside not included
    double stood_aside_seconds = 0.0;
    bool guessed = false;             // set by the conversation only
};

using PieceSink = std::function<void(std::string_view)>;
using StandAside = std::function<bool()>;

// A language model. Calls on one back end are made one at a time; the
// back ends take no lock of their own.
class Llm {
public:
    virtual ~Llm() = default;

    // Answers the messages as one chat, handing the reply to on_piece piece by
    // piece (a piece may be empty). Pieces are whole UTF-8 characters, with
    // U+FFFD for what the model said that is not UTF-8. An exception thrown by on_piece leaves chat
    // as thrown, and the back end stays usable. Failures throw
    // std::runtime_error with a sentence for the user.
    virtual Timing chat(const std::vector<Message>& messages, const Options& options,
                        const PieceSink& on_piece) = 0;

    // One line that says what answers.
    virtual std::string describe() const = 0;

    // Evaluates a system text that many later prompts begin with and holds it.
    virtual Timing prefill_prefix(std::string_view system_text) { return Timing{}; }

    // How many tokens are held ready for the next prompt.
    virtual std::size_t cached_prefix_tokens() const { return 0; }

    // While the predicate returns true the back end stands aside.
    virtual void set_stand_aside(StandAside predicate) {}

protected:
    Llm() = default;
    Llm(const Llm&) = default;
    Llm& operator=(const Llm&) = default;
};

// Sentence vectors.
class Embedder {
public:
    virtual ~Embedder() = default;
    virtual std::vector<float> embed(std::string_view text, bool is_query) = 0;
    virtual int32_t dimensions() const = 0;
    virtual std::string describe() const = 0;

protected:
    Embedder() = default;
};

// Numbered placeholder turns, so that the game link can be tried without a model.
class CannedLlm : public Llm {
public:
    Timing chat(const std::vector<Message>& messages, const Options& options,
                const PieceSink& on_piece) override;
    std::string describe() const override;

    int32_t turn = 0;  // the number of the last canned turn
};

}  // namespace ostrevane
