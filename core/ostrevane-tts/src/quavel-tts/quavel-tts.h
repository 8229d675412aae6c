#pragma once

// The Quavel voice-cloning engine: text to mono speech at 24000 Hz in the
// voice of a short recorded sample. Its model folder "quavel/" holds
// model.json, a unigram tokenizer.bin and six ORT-format graphs; assets come
// from the files map (a caller's buffer or a path) or from the folder under
// the asset root.
//
// No lock of its own: the synthesizer front serialises every call.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/speech-engine.h"

namespace ostrevane_tts {

class QuavelTTS : public SpeechEngine {
public:
    // Reads the model, the tokenizer and the voice and opens the six
    // sessions. Throws on any failure, leaving nothing behind: the messages
    // begin with "QuavelTTS: ", and the runtime's, the JSON library's and the
    // file system's own errors pass through.
    explicit QuavelTTS(const QuavelTTSOptions& options);
    ~QuavelTTS() override;
    QuavelTTS(const QuavelTTS&) = delete;
    QuavelTTS& operator=(const QuavelTTS&) = delete;

    // One prompt spoken frame by frame: 1920 samples at 24000 Hz a frame,
    // until done. A generation serves one prompt and is then dropped; it
    // reads the engine's settings as they were when it started.
    class Generation {
    public:
        struct State;
        explicit Generation(std::unique_ptr<State> state);
        ~Generation();
        Generation(const Generation&) = delete;
        Generation& operator=(const Generation&) = delete;

        bool done() const;
        // The next frame with the engine's current output volume applied
        // (never peak-normalised); empty once done.
        std::vector<float> next_frame();
        // The next frame as the decoder gave it; empty once done.
        std::vector<float> raw_next_frame();
        State& state() { return *state_; }

    private:
        std::unique_ptr<State> state_;
    };

    // The whole text as samples at 24000 Hz: its prompts back to back, then
    // the output gain once.
    std::vector<float> synthesize(std::string_view text);

    // The engine interface: the same with the call's overrides (a speed of
    // the call brings the duration delta it implies); no phonemes; the
    // stream's chunks from QuavelChunkSource.
    SpeechEngineSupport support() const override { return {"Quavel", false}; }
    void check_call(const SynthesisCallOptions& call) const override;
    std::vector<float> synthesize(std::string_view text, const SynthesisCallOptions& call) override;
    std::unique_ptr<ChunkSource> make_chunk_source(const ChunkPolicyOptions& policy) override;

    // A generation of one prompt; done at once when the prompt is empty or
    // has no tokens.
    std::unique_ptr<Generation> start_generation(std::string_view prompt);

    // The prompts that the text is spoken in, in order.
    std::vector<std::string> plan_prompts(std::string_view text) const;

    // Setters check first; a refused value changes nothing. set_speed also
    // sets the duration delta that the speed implies.
    void set_speed(double speed);
    double speed() const;
    void set_duration_delta(float duration_delta);
    float duration_delta() const;
    void set_temperature(float temperature);
    void set_seed(uint32_t seed);
    uint32_t seed() const;
    void set_normalize_audio(bool normalize);
    bool normalize_audio() const;
    void set_output_volume(float volume);
    float output_volume() const;
    bool log_profiling() const;

    class Impl;
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Generation> start_generation(std::string_view prompt, float duration_delta);

    std::unique_ptr<Impl> impl_;
};

// clamp((1 / speed - 1) / 0.4, -1.5, 1.5), computed in double.
float duration_delta_for_speed(double speed);

}  // namespace ostrevane_tts
