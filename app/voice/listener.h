#pragma once

// The program's ear: while switched on it records the microphone at 16000 Hz
// (the source OSTREVANE_AUDIO_IN names), feeds a streaming transcriber of the
// speech library, and keeps the latest heard text, refreshed after every
// 0.4 s of fed audio by transcribing all that has come. The caller polls
// heard(); nothing is pushed unless it asks to watch.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

struct ClientTranscriptLine;

// True: this build can hear.
bool can_hear();

// The latest heard text; empty and not complete means nothing heard.
struct HeardText {
    std::string text;
    bool complete = false;
};

// The lines' texts trimmed and joined by single spaces; complete when at least
// one line had text and every line with text is complete.
HeardText make_heard_text(const std::vector<ClientTranscriptLine>& lines);

// Counts fed audio: due() after every 0.4 s fed, summed chunk by chunk.
class FeedTally {
public:
    bool add(std::size_t samples);
    double fed_seconds() const { return fed_seconds_; }

private:
    double fed_seconds_ = 0;
    double heard_at_ = 0;
};

class Listener {
public:
    // Loads the speech model; throws std::runtime_error when the folder's name
    // tells no architecture, OstrevaneException when the library cannot load it.
    explicit Listener(const std::filesystem::path& model_folder);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Key-term context for the next presses (at most 100 terms); silent, and
    // never tried again once refused.
    void set_context(std::string_view text);
    // Begins listening; nothing while listening. Throws on failure, leaving
    // nothing running.
    void start();
    void stop();
    bool listening() const;
    HeardText heard() const;
    // Called on the transcribing thread with every refresh of the heard text
    // (after each 0.4 s of fed audio), as it is kept, and the seconds of audio
    // fed to the stream by then; set while not listening.
    void watch(std::function<void(const HeardText&, double fed_seconds)> watcher);

    struct Impl;

private:
    std::filesystem::path model_folder_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrevane
