#pragma once

// The engine of the cloned voices: one Quavel model folder spoken through the
// speech library's C interface, a synthesizer per recently used voice.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/voice/ostrevane_client.h"

namespace ostrevane {

// The rate of Quavel's lines, in samples a second, when a chunk names none.
constexpr int kQuavelRate = 24000;

// One line made whole: 16-bit mono samples.
struct RenderedAudio {
    std::vector<int16_t> samples;
    int sample_rate = 0;  // 0 without samples
};

// Owns one synthesizer of the library.
class TtsSynthesizerClient {
public:
    // Throws OstrevaneException when the library refuses.
    TtsSynthesizerClient(std::string language, OptionPairs options);
    ~TtsSynthesizerClient();
    TtsSynthesizerClient(const TtsSynthesizerClient&) = delete;
    TtsSynthesizerClient& operator=(const TtsSynthesizerClient&) = delete;
    int32_t handle() const { return handle_; }

private:
    int32_t handle_ = -1;
    std::string language_;
    OptionPairs options_;
};

class QuavelEngine {
public:
    using Audio = RenderedAudio;
    // Samples, count, rate; false stops the line.
    using OnSamples = std::function<bool(const int16_t*, std::size_t, int)>;
    using ShouldStop = std::function<bool()>;

    // Checks the folder (named "quavel", with its model files and at least
    // one "voices/*.safetensors") and loads the default voice; a folder that
    // fails is reported on standard error and leaves an engine that speaks
    // nothing. Throws only when listing the voices fails half-way.
    QuavelEngine(const std::filesystem::path& model_folder, const std::filesystem::path& clones_folder);
    ~QuavelEngine();
    QuavelEngine(const QuavelEngine&) = delete;
    QuavelEngine& operator=(const QuavelEngine&) = delete;

    // Streams the line to on_samples as it is made; the samples handed out.
    // One line at a time: a second caller waits. Exceptions of the callbacks
    // pass through, and the synthesizer is left ready for the next line.
    std::size_t speak(std::string_view voice, std::string_view text, const OnSamples& on_samples,
                      const ShouldStop& should_stop);
    Audio speak(std::string_view voice, std::string_view text);

    const std::string& error() const;
    bool ready() const;
    const std::vector<std::string>& voices() const;
    const std::string& default_voice() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// QUAVEL_MODEL_DIR, "models/quavel" here or up to three folders up, then the
// per-user caches; empty for none.
std::filesystem::path find_quavel_model_dir();
// OSTREVANE_QUAVEL_VOICES read as strtol reads it; 2 when unset, empty or
// below 1 (then reported).
std::size_t quavel_clone_count();
// The library's text for a code, or "error N".
std::string quavel_error_text(int code);

// Float samples in [-1, 1] as 16-bit integers, rounding to even.
int16_t quavel_sample(float x);
// quavel_sample of each of `count` samples, into `out`.
void quavel_samples(const float* in, std::size_t count, int16_t* out);

}  // namespace ostrevane
