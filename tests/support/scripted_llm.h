#pragma once

// The one scripted back end of the tests: it answers each chat from a script
// (replies in turn, or the same pieces every time), fails where the test
// says, and records what it was asked. Calls may come from several threads.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/models/llm.h"

namespace ostrevane::testing {

class ScriptedLlm : public Llm {
public:
    // One reply: a text cut into pieces of `piece` bytes, or the pieces as
    // given. A text without a timing reports 10 prompt tokens and a token
    // for every four bytes out.
    struct Reply {
        Reply(const char* text) : text(text) {}
        Reply(std::string text) : text(std::move(text)) {}
        Reply(std::vector<std::string> pieces, Timing timing)
            : pieces(std::move(pieces)), timing(timing), as_pieces(true) {}
        std::string text;
        std::vector<std::string> pieces;
        std::optional<Timing> timing;
        bool as_pieces = false;
    };

    Timing chat(const std::vector<Message>& messages, const Options& options, const PieceSink& on_piece) override {
        if (warmups_apart && options.reply_tokens <= 1) {
            ++warmups;
            on_piece("");
            return Timing{};
        }
        const int now = ++in_flight;
        int seen = most_in_flight.load();
        while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
        }
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave{in_flight};

        std::vector<std::string> out;
        Timing timing_out;
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(messages);
            used_options.push_back(options);
            last_messages = messages;
            last_options = options;
            if (fail_next) {
                fail_next = false;
                throw std::runtime_error("the model went away");
            }
            if (!replies.empty()) {
                Reply reply = std::move(replies.front());
                replies.pop_front();
                if (reply.as_pieces) {
                    out = std::move(reply.pieces);
                } else {
                    for (std::size_t at = 0; at < reply.text.size(); at += piece)
                        out.push_back(reply.text.substr(at, std::min(piece, reply.text.size() - at)));
                }
                if (reply.timing) {
                    timing_out = *reply.timing;
                } else {
                    timing_out.prompt_tokens = 10;
                    timing_out.output_tokens = static_cast<int32_t>(reply.text.size() / 4);
                }
            } else {
                out = pieces;
                timing_out = timing;
            }
            if (!timings.empty()) {
                timing_out = timings.front();
                timings.pop_front();
            }
        }
        std::this_thread::sleep_for(hold);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (fail_after >= 0 && static_cast<int>(i) == fail_after) throw std::runtime_error(failure);
            if (fail_after_pieces >= 0 && static_cast<int>(i) == fail_after_pieces) {
                fail_after_pieces = -1;
                throw std::runtime_error("the model went away");
            }
            on_piece(out[i]);
            if (i == 0 && after_first_piece) after_first_piece();
        }
        return timing_out;
    }
    std::string describe() const override { return "scripted replies"; }
    Timing prefill_prefix(std::string_view text) override {
        std::lock_guard<std::mutex> lock(mutex);
        prefixes.emplace_back(text);
        return prefix_timing;
    }

    // The content of the last message of the last chat.
    std::string last_user() const { return calls.empty() ? "" : calls.back().back().content; }

    // The script.
    std::deque<Reply> replies;          // one a call, in turn
    std::vector<std::string> pieces;    // every call's reply once `replies` is empty
    Timing timing;                      // and its timing
    std::deque<Timing> timings;         // when set, the timings of the next calls, in turn
    Timing prefix_timing;               // what prefill_prefix reports
    std::size_t piece = 1000;           // bytes a piece of a reply given as one text
    bool warmups_apart = false;         // calls of one reply token answer one empty piece, counted in `warmups` only
    bool fail_next = false;             // the next call throws before its first piece
    int fail_after_pieces = -1;         // the next call throws after this many pieces
    int fail_after = -1;                // every call throws after this many pieces; -1 never
    std::string failure = "the model fell over";  // what fail_after throws
    std::chrono::milliseconds hold{0};  // every call waits this long before its first piece
    std::function<void()> after_first_piece;

    // What it was asked; under `mutex` while calls may run.
    std::mutex mutex;
    std::vector<std::vector<Message>> calls;
    std::vector<Options> used_options;
    std::vector<Message> last_messages;
    Options last_options;
    std::vector<std::string> prefixes;
    int warmups = 0;
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
};

}  // namespace ostrevane::testing
