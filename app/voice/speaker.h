#pragma once

// The program's voice: a queue of lines to say, make ahead or warm up, and
// their playback. This build has no voice: making a Speaker throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/lip.h"

namespace ostrevane {

// True when the program is built with its voice.
bool can_speak();

// One line made whole: 16-bit mono samples.
struct RenderedAudio {
    std::vector<int16_t> samples;
    int sample_rate = 0;
};

class Speaker {
public:
    // Throws std::runtime_error with a sentence for the user when the voice
    // cannot be made. Destroying it stops its worker and drops what is queued.
    Speaker(std::string voice, const std::filesystem::path& voices_dir, const std::filesystem::path& tts_root);
    ~Speaker();
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // Queues a line to be spoken, ahead of lines made ahead. An empty voice is
    // the speaker's own.
    void say(std::string_view text, const std::string& voice, LipTarget target);
    void make_ahead(std::string_view text, std::string_view voice);
    void drop_made_ahead();
    // Drops the lines waiting to be said and cuts the one being said.
    void hush();
    void warm_up();
    bool busy() const;
    void wait_idle();
    std::vector<std::string> take_finished_lines();
    void set_lip_sinks(LipSinks sinks);
    void use_phrase_cache(const std::filesystem::path& folder);
    std::size_t cached_line_count() const;
    std::size_t facial_clip_count() const;
    const std::string& voice() const;

    // Makes the line whole without playing it; throws when nothing can be made.
    RenderedAudio render(std::string_view text, std::string_view voice);
    void render_to_wav(std::string_view text, const std::filesystem::path& path, std::string_view voice);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The voice for a speaker's role: "zezaz" the player's, "female" and "male"
// that gender's default, otherwise the fallback or the default voice.
std::string voice_for_speaker(std::string_view who, std::string_view fallback);

// Writes 16-bit mono samples as a PCM WAV file, making missing folders.
void write_wav_file(const std::filesystem::path& path, const std::vector<int16_t>& samples, int sample_rate);

}  // namespace ostrevane
