#pragma once

// The program's voice: a queue of lines to say, make ahead or warm up, one
// worker that speaks them in cloned voices, and the one-shot outputs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/wav.h"
#include "app/voice/clones.h"
#include "app/voice/lip.h"
#include "app/voice/quavel_engine.h"

namespace ostrevane {

// The most bytes of text a line made whole (Speaker::render) may have: all
// of its samples are held in memory until they are written, and a line is
// made before the size of its WAV can be checked. At fourteen bytes of text
// to a second of speech this is about five minutes.
inline constexpr std::size_t kMaxWholeLineBytes = 4096;

// True: this build speaks.
bool can_speak();
bool can_clone_voices();
// "Quavel".
std::string tts_engine_name();

class Speaker {
public:
    // Settles the voice name (trim_voice_name), makes the engine unless
    // QUAVEL_OFF is set, loads "facials.txt" and "lexicon.tsv" from the voices
    // folder and starts the worker. Throws std::runtime_error("a Kokoro voice
    // needs a name") for an empty name. The synthesis root is not read.
    Speaker(std::string voice, const std::filesystem::path& voices_dir, const std::filesystem::path& tts_root);
    // The same over an engine of the caller's (null: none).
    Speaker(std::string voice, const std::filesystem::path& voices_dir, std::unique_ptr<Clones> clones);
    // Stops the sound and the worker at once; what is queued is dropped.
    ~Speaker();
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // Queues a line to be spoken, behind the lines waiting to be said and
    // ahead of the rest. An empty voice is the speaker's own.
    void say(std::string_view text, const std::string& voice, LipTarget target);
    // Queues a line to be made now, so that a later say of it starts at once.
    void make_ahead(std::string_view text, std::string_view voice);
    // Drops the lines waiting to be made ahead and cuts the one being made.
    void drop_made_ahead();
    // Drops the lines waiting to be said and cuts the one being said.
    void hush();
    void warm_up();
    bool busy() const;
    void wait_idle();
    // Lines whose turn is over since the last call, in the order they ended.
    std::vector<std::string> take_finished_lines();
    // How many said lines ended neither played nor written: no audio was
    // made, or the sound output would not open or keep them (the reason is
    // on standard error). Hushed lines do not count.
    std::size_t unspoken_line_count() const;
    void set_lip_sinks(LipSinks sinks);
    void use_phrase_cache(const std::filesystem::path& folder);
    std::size_t cached_line_count() const;
    std::size_t facial_clip_count() const;
    const std::string& voice() const;

    // Makes the line whole without playing it; an empty voice is the
    // speaker's own. Throws std::runtime_error when nothing can be made or
    // the text is longer than kMaxWholeLineBytes.
    RenderedAudio render(std::string_view text, std::string_view voice);
    void render_to_wav(std::string_view text, const std::filesystem::path& path, std::string_view voice);

private:
    struct Impl;
    void start(std::string voice, const std::filesystem::path& voices_dir,
               const std::function<std::unique_ptr<Clones>()>& make);
    std::unique_ptr<Impl> impl_;
};

// The voice for a speaker's role: "zezaz" the player's, "female" and "male"
// that gender's default, otherwise the fallback or the default voice.
std::string voice_for_speaker(std::string_view who, std::string_view fallback);

}  // namespace ostrevane
