#pragma once

// One streamed reply on its way to the screen, the voice and the mod: the
// check that it does not open by saying the previous line again, the dash
// clean-up across pieces, the cut into sentences, the queue of sentences the
// voice has yet to finish, and the paced "@more" partials.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/spoken_text.h"

namespace ostrevane {

// Every slot may be empty. They run on the pushing thread.
struct ReplyStreamHooks {
    // Each whole sentence as it ends, to be shown.
    std::function<void(std::string_view sentence)> shown;
    // Says a shown sentence; true when it was voiced. Asked only while the
    // stream is live.
    std::function<bool(std::string_view sentence)> voice;
    // The reply as far as it may be shown yet: held back to the end of the
    // sentence the voice is speaking.
    std::function<void(std::string_view text)> partial;
    // The lines the voice has finished since it was last asked.
    std::function<std::vector<std::string>()> finished_lines;
    // Hands on each finished line.
    std::function<void(std::string_view line)> spoken;
    // Whether the player has skipped the reply; asked after every piece.
    std::function<bool()> skipped;
};

class ReplyStream {
public:
    // The player skipped the reply while it streamed; thrown out of push.
    struct Cut {};

    // previous: the soul's last line, which the reply must not open by
    // repeating. A partial is sent at most once per partial_interval, unless
    // a sentence was voiced since.
    ReplyStream(std::string_view previous, ReplyStreamHooks hooks, std::chrono::milliseconds partial_interval,
                Clock clock = steady_now);

    // The model starts streaming: sentences may be voiced, and the partial
    // interval counts from now.
    void go_live();
    // Takes one piece of the model's reply. Throws Cut.
    void push(std::string_view piece);
    // Takes a reply that is whole already (a guess made ahead): sentences
    // are shown, and no partial is sent.
    void take_whole(std::string_view reply);

    // Something came besides the repeated previous line.
    bool only_repeat() const;
    // The reply opened by repeating the previous line, which is dropped.
    bool opened_with_repeat() const { return decided_ && cut_ > 0; }
    // Forgets the reply so far, for asking again.
    void restart();
    // Takes the reply as it stands, repeat and all.
    void keep_repeat();

    // Ends the reply: the rest is cut into its last sentence; returns the
    // reply as shown, trimmed.
    std::string finish();
    // The last partial sent: where the reply stood on the screen.
    const std::string& last_partial() const { return last_partial_; }

private:
    void repeat_check();
    void speak(const std::string& sentence);
    void feed(bool final);
    void finished_step();

    std::vector<std::string> tails_;
    ReplyStreamHooks hooks_;
    std::chrono::milliseconds partial_interval_;
    Clock clock_;

    std::string reply_;      // as the model sent it
    bool decided_ = false;   // whether it repeats the previous line is settled
    std::size_t cut_ = 0;    // bytes of repeat at its start
    std::size_t consumed_ = 0;
    std::size_t fed_ = 0;    // bytes of the cleaned text in the sentence buffer
    std::size_t last_end_ = 0;
    SentenceBuffer buffer_{45};
    std::deque<std::pair<std::string, std::size_t>> spoken_queue_;  // (squashed sentence, its end in the buffer)
    std::string last_partial_;
    TimePoint last_partial_at_{};
    bool force_ = false;
    bool live_ = false;
};

}  // namespace ostrevane
