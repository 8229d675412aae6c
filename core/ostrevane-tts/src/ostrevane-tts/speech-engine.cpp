/*
 * Holds what engines share: the fallback that refuses phoneme input, the set-up of the runtime
 * environment and CPU memory description, and the speed check.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/speech-engine.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/ort-utils/ort-utils.h"

namespace ostrevane_tts {

std::vector<float> SpeechEngine::synthesize_from_ipa(std::string_view phonemes, const SynthesisCallOptions& call) {
    check_call(call);
    throw std::runtime_error(std::string("OstrevaneTTS: the ") + support().name + " engine reads text, not phonemes");
}

EngineRuntime::EngineRuntime(const char* log_id)
    : env(ort_make_env(ORT_LOGGING_LEVEL_WARNING, log_id)),
      memory_info(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault)) {}

void check_engine_speed(double speed, std::string_view engine) {
    // Negated so that NaN, for which every comparison is false, is refused along with 0 and
    // negatives; infinity passes the first test and fails the second.
    if (!(speed > 0.0) || !std::isfinite(speed))
        throw std::runtime_error(std::string(engine) + ": speed must be a positive finite number");
}

}  // namespace ostrevane_tts
