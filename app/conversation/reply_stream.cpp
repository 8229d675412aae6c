/*
 * Turns a reply that arrives in pieces into whole sentences for the screen and the voice, and into
 * paced partials. Text gathers in reply_ and waits until repeat_check settles whether it opens
 * with the previous line; feed then passes it to the sentence buffer, and speak hands on each
 * sentence that ends. Voiced sentences queue up, and push shows a partial only as far as the end
 * of the first one still unfinished. finish comes last and lets out what was held back.
 */
#include "app/conversation/reply_stream.h"

#include <algorithm>

#include "app/common/text.h"

namespace ostrevane {

namespace {

// The previous reply and its tails: the text after a sentence end and a
// blank run, each kept when 24 bytes or longer.
std::vector<std::string> tails_of(std::string_view previous) {
    // The whole line comes before its shorter tails, so repeat_check cuts the longest repeat it
    // can find.
    std::vector<std::string> tails;
    if (previous.size() >= 24) tails.emplace_back(previous);
    for (std::size_t i = 0; i + 1 < previous.size(); ++i) {
        const char c = previous[i];
        if (c != '.' && c != '?' && c != '!') continue;
        std::size_t j = i + 1;
        while (j < previous.size() && kBlanks.find(previous[j]) != std::string_view::npos) ++j;
        if (j == i + 1 || j >= previous.size()) continue;
        if (previous.size() - j >= 24) tails.emplace_back(previous.substr(j));
    }
    return tails;
}

}  // namespace

ReplyStream::ReplyStream(std::string_view previous, ReplyStreamHooks hooks, std::chrono::milliseconds partial_interval,
                         Clock clock)
    : tails_(tails_of(previous)), hooks_(std::move(hooks)), partial_interval_(partial_interval), clock_(std::move(clock)) {}

void ReplyStream::repeat_check() {
    if (decided_) return;
    const std::size_t first = reply_.find_first_not_of(kBlanks);
    if (first == std::string::npos) return;
    const std::string_view rest = std::string_view(reply_).substr(first);
    // While the text so far is only the beginning of a tail, the next piece has to decide, and
    // nothing is fed until then.
    for (const std::string& tail : tails_)
        if (tail.size() > rest.size() && tail.starts_with(rest)) return;
    for (const std::string& tail : tails_) {
        if (rest.starts_with(tail)) {
            // With two leading blanks and a tail of 30 bytes the cut is 32, counted from the start
            // of reply_.
            cut_ = first + tail.size();
            decided_ = true;
            return;
        }
    }
    cut_ = 0;
    decided_ = true;
}

void ReplyStream::speak(const std::string& sentence) {
    if (hooks_.shown) hooks_.shown(sentence);
    if (!live_ || !hooks_.voice || !hooks_.voice(sentence)) return;
    // Searching from the last voiced end finds a sentence said twice at its later place.
    const std::size_t at = buffer_.all.find(sentence, last_end_);
    const std::size_t end = at == std::string::npos ? buffer_.all.size() : at + sentence.size();
    last_end_ = end;
    spoken_queue_.emplace_back(squash(sentence), end);
    force_ = true;
}

void ReplyStream::feed(bool final) {
    if (!decided_ || reply_.size() <= std::max(cut_, consumed_)) return;
    const std::string_view rest = std::string_view(reply_).substr(cut_);
    // A dash at the end may go on in the next piece, so it waits for more text or for the end of
    // the reply.
    const std::size_t usable = final ? rest.size() : trim_trailing_dashes(rest);
    if (cut_ + usable <= consumed_) return;
    const std::string cleaned = clean_dashes(rest.substr(0, usable));
    // The text after the cut is cleaned afresh each time, so fed_ counts cleaned bytes while
    // consumed_ counts raw ones.
    if (cleaned.size() > fed_)
        for (const std::string& sentence : buffer_.push(std::string_view(cleaned).substr(fed_))) speak(sentence);
    fed_ = std::max(fed_, cleaned.size());
    consumed_ = cut_ + usable;
}

void ReplyStream::finished_step() {
    if (!hooks_.finished_lines) return;
    for (const std::string& done : hooks_.finished_lines()) {
        if (!spoken_queue_.empty() && squash(done) == spoken_queue_.front().first) spoken_queue_.pop_front();
        if (hooks_.spoken) hooks_.spoken(done);
    }
}

void ReplyStream::go_live() {
    last_partial_at_ = clock_();
    live_ = true;
}

void ReplyStream::push(std::string_view piece) {
    reply_ += piece;
    repeat_check();
    feed(false);
    // Finished lines leave the queue before the partial is cut, so the text they held back can
    // show in this same push.
    finished_step();
    if (hooks_.skipped && hooks_.skipped()) throw Cut{};
    const TimePoint now = clock_();
    if (now - last_partial_at_ < partial_interval_ && !force_) return;
    force_ = false;
    std::string_view partial = buffer_.all;
    if (!spoken_queue_.empty()) partial = partial.substr(0, spoken_queue_.front().second);
    partial = trim(partial, kBlanks);
    if (!partial.empty() && partial != last_partial_) {
        last_partial_ = std::string(partial);
        last_partial_at_ = now;
        if (hooks_.partial) hooks_.partial(last_partial_);
    }
}

void ReplyStream::take_whole(std::string_view reply) {
    reply_ += reply;
    repeat_check();
    feed(false);
}

bool ReplyStream::only_repeat() const {
    if (reply_.find_first_not_of(kBlanks) == std::string::npos) return false;
    return !decided_ || reply_.find_first_not_of(kBlanks, cut_) == std::string::npos;
}

void ReplyStream::restart() {
    reply_.clear();
    decided_ = false;
    cut_ = 0;
    consumed_ = 0;
    fed_ = 0;
    last_end_ = 0;
    buffer_ = SentenceBuffer(45);
    spoken_queue_.clear();
}

void ReplyStream::keep_repeat() {
    cut_ = 0;
    decided_ = true;
    feed(false);
}

std::string ReplyStream::finish() {
    // While the repeat is unsettled this feeds nothing; keep_repeat must settle it first if the
    // held text is to count.
    feed(true);
    if (auto rest = buffer_.flush()) speak(*rest);
    finished_step();
    return std::string(trim(buffer_.all, kBlanks));
}

}  // namespace ostrevane
