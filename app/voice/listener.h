#pragma once

// The program's ear: microphone capture and streaming transcription. This
// build cannot hear: making a Listener throws.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ostrevane {

// True when the program is built with its ear.
bool can_hear();

// The latest heard text; empty and not complete means nothing heard.
struct HeardText {
    std::string text;
    bool complete = false;
};

class Listener {
public:
    // Loads the speech model; throws std::runtime_error with a sentence for
    // the user when it cannot.
    explicit Listener(const std::filesystem::path& model_folder);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void set_context(std::string_view text);
    void start();
    void stop();
    bool listening() const;
    HeardText heard() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrevane
