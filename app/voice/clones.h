#pragma once

// The synthesis engine behind the Speaker, as the Speaker sees it: a line
// streamed chunk by chunk, or made whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/voice/mouth_shapes.h"
#include "app/voice/quavel_engine.h"

namespace ostrevane {

struct RenderedLine {
    std::vector<int16_t> samples;
    int rate = 0;
    std::vector<WordSpan> spans;
};

class Clones {
public:
    using OnSamples = std::function<bool(const int16_t*, std::size_t, int)>;
    using ShouldStop = std::function<bool()>;
    using OnWords = std::function<void(const std::vector<WordSpan>&, bool final)>;

    virtual ~Clones() = default;
    // The samples produced; 0 when nothing was.
    virtual std::size_t stream(std::string_view voice, std::string_view text, const OnSamples& on_samples,
                               const ShouldStop& should_stop, const OnWords& on_words) = 0;
    virtual RenderedLine render(std::string_view voice, std::string_view text) = 0;
};

template <typename Engine>
class ClonesOf;

// The cloned voices of one Quavel model folder; the engine reports no word
// timings.
template <>
class ClonesOf<QuavelEngine> final : public Clones {
public:
    ClonesOf(const std::filesystem::path& model_folder, const std::filesystem::path& clones_folder)
        : engine_(model_folder, clones_folder) {}
    std::size_t stream(std::string_view voice, std::string_view text, const OnSamples& on_samples,
                       const ShouldStop& should_stop, const OnWords&) override {
        return engine_.speak(voice, text, on_samples, should_stop);
    }
    RenderedLine render(std::string_view voice, std::string_view text) override {
        QuavelEngine::Audio audio = engine_.speak(voice, text);
        return RenderedLine{std::move(audio.samples), audio.sample_rate, {}};
    }
    QuavelEngine& engine() { return engine_; }

private:
    QuavelEngine engine_;
};

// 1 to 64 bytes, each an ASCII letter or digit, "-" or "_".
bool is_valid_voice_name(std::string_view name);

// The engine OSTREVANE_TTS_BACKEND asks for (only Quavel in this build), over
// the model folder that find_quavel_model_dir finds.
std::unique_ptr<Clones> make_clones(const std::filesystem::path& clones_folder);

// The line made whole, or empty (reported when the engine made nothing).
RenderedLine render_line(Clones* clones, std::string_view voice, const std::string& text);

// True when QUAVEL_OFF is set, to any value.
bool quavel_off();

}  // namespace ostrevane
