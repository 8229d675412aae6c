#pragma once

// The ZipVoice voice-cloning engine for English: three ORT-format graphs (a
// text encoder, a flow-matching decoder that uses the "ai.zipvoice"
// operators, a vocoder) imitate one reference voice, fixed at construction:
// a built-in reference voice or a caller's clip with its transcript. Text
// goes through the English G2P to phonemes and token ids; the ids are cut
// into chunks, each chunk becomes features by a fixed number of Euler steps
// and audio by the vocoder; the chunks are joined with crossfades, long
// pauses shortened, silent edges trimmed and the output gain applied. Mono
// float samples at 24000 Hz.
//
// No lock: one caller at a time (the synthesizer front serialises its calls).
// A failed synthesis leaves the engine as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/engine-options.h"
#include "core/ostrevane-tts/src/ostrevane-tts/speech-engine.h"

namespace ostrevane_tts {

// tokens.txt: one "<token>\t<id>" a line, "\r\n" read as "\n"; lines without
// a tab or with an empty id are skipped, a token given twice keeps its last
// id. An id that does not begin with a 32-bit whole number is an error that
// names its line.
std::unordered_map<std::string, int32_t> parse_zipvoice_tokens(const std::vector<uint8_t>& bytes);

// The G2P dialect for a language: "en_gb" for British English (blanks
// trimmed, case and "-" or " " for "_" ignored), "en_us" for every other.
std::string resolve_zipvoice_language(std::string_view language);

// num_step + 1 times from 0 to 1, bent by the shift: s u / ((s - 1) u + 1);
// {0} for fewer than one step.
std::vector<float> flow_time_steps(int32_t num_step, float t_shift);

// Tokens per chunk: 400, or what 25 s hold at the prompt's own rate (at least
// 1) when there are prompt tokens and frames.
size_t zipvoice_chunk_budget(int32_t prompt_frames, size_t prompt_tokens, double speed);

// Chunks of at most `budget` ids (a budget of 0 counts as 1), cut after the last space id of each window
// (the space ids at a cut belong to no chunk); space_id < 0: no space token.
std::vector<std::vector<int64_t>> split_zipvoice_tokens(const std::vector<int64_t>& ids, size_t budget,
                                                        int64_t space_id);

class ZipVoiceTTS : public SpeechEngine {
public:
    // Loads every asset and prepares the reference prompt; throws on any
    // failure (no half-built engine exists).
    explicit ZipVoiceTTS(const ZipVoiceTTSOptions& options);
    ~ZipVoiceTTS() override;
    ZipVoiceTTS(const ZipVoiceTTS&) = delete;
    ZipVoiceTTS& operator=(const ZipVoiceTTS&) = delete;

    std::vector<float> synthesize(std::string_view text);
    std::vector<float> synthesize_from_ipa(std::string_view phonemes);

    // The engine interface: the same with the call's overrides, the speed
    // checked as set_speed checks it; the stream's chunks whole utterances.
    SpeechEngineSupport support() const override { return {"ZipVoice", true}; }
    void check_call(const SynthesisCallOptions& call) const override;
    std::vector<float> synthesize(std::string_view text, const SynthesisCallOptions& call) override;
    std::vector<float> synthesize_from_ipa(std::string_view phonemes, const SynthesisCallOptions& call) override;
    std::unique_ptr<ChunkSource> make_chunk_source(const ChunkPolicyOptions& policy) override;

    // Positive and finite, else "ZipVoiceTTS: speed must be a positive finite
    // number" and the old value stays.
    void set_speed(double speed);
    double speed() const;
    void set_normalize_audio(bool normalize);
    bool normalize_audio() const;
    void set_output_volume(float volume);
    float output_volume() const;

    // What construction settled, for callers that report it.
    int32_t num_step() const;
    float guidance_scale() const;
    const std::string& g2p_dialect() const;
    int32_t prompt_frames() const;
    float prompt_rms() const;
    const std::vector<int64_t>& prompt_tokens() const;
    // The token ids of a phoneme string, as synthesis reads them.
    std::vector<int64_t> ipa_to_tokens(std::string_view phonemes) const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrevane_tts
