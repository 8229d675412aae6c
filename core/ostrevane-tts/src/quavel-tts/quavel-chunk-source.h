#pragma once

// The chunk source of the Quavel engine: each utterance planned into prompts,
// one generation a prompt, chunks of whole frames that start short and grow
// over the utterance. A chunk never spans two prompts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/chunk-sources.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"

namespace ostrevane_tts {

class QuavelChunkSource : public ChunkSource {
public:
    // The engine is not owned and must outlive the source.
    QuavelChunkSource(QuavelTTS& engine, const ChunkPolicyOptions& policy);
    ~QuavelChunkSource() override;

    void begin_utterance(std::string_view text) override;
    // The next chunk at 24000 Hz with the engine's current output volume
    // applied frame by frame; empty when no generation is left.
    std::vector<float> next_chunk() override;
    bool has_more() const override { return generation_ != nullptr; }
    int32_t sample_rate() const override { return 24000; }

    // The frames the next chunk asks for, before the current generation's
    // own end cuts it short.
    int chunk_frames() const;

private:
    // Moves to the next prompt that still has frames, or to none.
    void advance();

    QuavelTTS* engine_;
    ChunkPolicyOptions policy_;
    std::vector<std::string> prompts_;
    size_t next_prompt_ = 0;
    std::unique_ptr<QuavelTTS::Generation> generation_;
    int chunk_index_ = 0;
};

}  // namespace ostrevane_tts
