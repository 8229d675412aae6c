#pragma once

// The Piper engine: text or IPA phonemes to mono float samples at 24000 Hz
// through one ORT-format Piper voice and its <voice>.onnx.json. A voice is a
// single graph (one file, or a graph with split weights), or two stages that
// allow exact slicing for streaming (piper-two-stage.h). Which voice and
// which files: piper-voices.h.
//
// No lock: the synthesizer calls it under its mutex. A language or voice
// change builds the whole new voice first and only then replaces the old one,
// so a failed change leaves the previous voice speaking.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/speech-engine.h"

namespace ostrevane_tts {

class PiperTTS : public SpeechEngine {
public:
    // Resolves the language, the voices folder and the voice, loads the voice
    // and makes the G2P converter; throws on any failure.
    explicit PiperTTS(const PiperTTSOptions& options);
    ~PiperTTS() override;
    PiperTTS(const PiperTTS&) = delete;
    PiperTTS& operator=(const PiperTTS&) = delete;

    // The text's phonemes from the G2P converter, then synthesize_from_ipa.
    std::vector<float> synthesize(std::string_view text);
    // Phonemes that give fewer than 3 ids give no samples and no error.
    std::vector<float> synthesize_from_ipa(std::string_view phonemes);

    // The engine interface: the same with the call's overrides, the speed
    // checked as set_speed checks it (text calls log their timing when
    // profiling); the stream's chunks exact slices of a two-stage voice,
    // else whole utterances.
    SpeechEngineSupport support() const override { return {"Piper", true}; }
    void check_call(const SynthesisCallOptions& call) const override;
    std::vector<float> synthesize(std::string_view text, const SynthesisCallOptions& call) override;
    std::vector<float> synthesize_from_ipa(std::string_view phonemes, const SynthesisCallOptions& call) override;
    std::unique_ptr<ChunkSource> make_chunk_source(const ChunkPolicyOptions& policy) override;

    // Positive and finite, else "PiperTTS: speed must be a positive finite
    // number"; stored as given, applied clamped to [0.25, 4].
    void set_speed(double speed);
    double speed() const;
    void set_normalize_audio(bool normalize);
    bool normalize_audio() const;
    void set_output_volume(float volume);
    float output_volume() const;

    // A new language: its default voice and folder (unless a model was
    // given), the voice reloaded and a new G2P converter. All or nothing.
    void set_language(const std::string& language);
    // A new requested voice, reloaded. All or nothing.
    void set_voice(const std::string& voice);

    // Exact slicing: only for a two-stage voice. synthesize_for_slicing runs
    // the utterance's upstream graph and gives its frame count (0: not
    // available); audio_for_frames then renders frames [first, last) at
    // 24000 Hz with the voice's fixed gain. Nothing that runs the upstream
    // graph may come between them.
    bool supports_exact_slicing() const;
    int32_t frames_per_second() const;
    size_t synthesize_for_slicing(std::string_view text);
    std::vector<float> audio_for_frames(int32_t first, int32_t last);

    // What the engine resolved, for callers that show it.
    std::vector<int64_t> phonemes_to_ids(std::string_view phonemes) const;
    const std::filesystem::path& model_path() const;
    const std::filesystem::path& voices_dir() const;
    int32_t sample_rate() const;
    // Output samples of the utterance kept for slicing; 0 without one.
    uint64_t sliced_output_samples() const;

    // The nominal model path of the voice in the folder (piper-voices.h);
    // with `log`, the fall-backs are logged.
    static std::filesystem::path pick_onnx_path(const std::filesystem::path& voices_dir, std::string_view voice,
                                                std::string_view default_voice_file, bool log = false);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrevane_tts
