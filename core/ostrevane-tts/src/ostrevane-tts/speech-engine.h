#pragma once

// The one interface the synthesizer front holds its engine by: a text or a
// phoneme string spoken with the call's settings, the chunk source of a
// streamed call, and what the engine supports. The call's settings travel
// with the call: an engine's own settings stay as they are.
//
// Engines have no lock: the front calls them under its mutex.

#include <onnxruntime_cxx_api.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/chunk-policy.h"
#include "core/ostrevane-tts/src/ostrevane-tts/chunk-sources.h"

namespace ostrevane_tts {

// The per-call overrides of the one-shot calls; what is unset is the
// engine's own.
struct SynthesisCallOptions {
    std::optional<double> speed;
    std::optional<bool> normalize_audio;
    std::optional<float> output_volume;

    bool empty() const { return !speed && !normalize_audio && !output_volume; }
};

// The three settings every engine has, as one call uses them.
struct SynthesisSettings {
    double speed = 1.0;  // speaking-rate factor, positive and finite
    bool normalize_audio = true;
    float output_volume = 1.0f;

    // These settings with the call's overrides over them.
    SynthesisSettings with(const SynthesisCallOptions& call) const {
        return {call.speed.value_or(speed), call.normalize_audio.value_or(normalize_audio),
                call.output_volume.value_or(output_volume)};
    }
};

// What an engine supports.
struct SpeechEngineSupport {
    const char* name = "";  // as the messages name the engine ("Kokoro", "Quavel"...)
    bool phonemes = true;   // synthesize_from_ipa speaks phoneme strings
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    virtual SpeechEngineSupport support() const = 0;

    // Throws the engine's message for an override of the call it refuses (a
    // speed that is not positive and finite); checks nothing else.
    virtual void check_call(const SynthesisCallOptions& call) const = 0;

    // Mono samples at 24000 Hz, with the call's overrides over the engine's
    // own settings.
    virtual std::vector<float> synthesize(std::string_view text, const SynthesisCallOptions& call) = 0;
    // The same from phonemes; an engine without support().phonemes throws
    // "OstrevaneTTS: the <name> engine reads text, not phonemes" once the
    // call's overrides are checked.
    virtual std::vector<float> synthesize_from_ipa(std::string_view phonemes, const SynthesisCallOptions& call);

    // The chunk source of a new stream, speaking with the engine's own
    // settings; the engine must outlive it.
    virtual std::unique_ptr<ChunkSource> make_chunk_source(const ChunkPolicyOptions& policy) = 0;
};

// What every engine makes first: its runtime environment, logging under
// `log_id`, and the description of the CPU memory its tensors live in.
struct EngineRuntime {
    explicit EngineRuntime(const char* log_id);

    Ort::Env env{nullptr};
    Ort::MemoryInfo memory_info{nullptr};
};

// Throws "<engine>: speed must be a positive finite number" unless it is.
void check_engine_speed(double speed, std::string_view engine);

}  // namespace ostrevane_tts
