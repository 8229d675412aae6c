// The JSON files of the synthesis engines. The first byte picks the reader:
//   even  Kokoro's config.json, through the engine's constructor (no model
//         beside it, so a file that passes ends in the missing model's
//         refusal)
//   odd   Quavel's voices.json, the catalogue of its voices

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-tts.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-voices.h"

namespace {

using namespace ostrevane_tts;

void kokoro_config(std::string_view text) {
    OstrevaneTTSOptions options;
    options.g2p.g2p_root = "/nonexistent-tts-root";
    options.files.add("kokoro/config.json", text.data(), text.size());
    KokoroTtsEngine engine("en", std::move(options));
}

void quavel_catalogue(std::string_view text) {
    OstrevaneG2POptions g2p;
    g2p.g2p_root = "/nonexistent-tts-root";
    FileInformationMap files;
    files.add("quavel/voices.json", text.data(), text.size());
    for (const QuavelVoiceInfo& voice : read_quavel_voice_catalog(g2p, files))
        if (voice.id.empty() || voice.file.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept for the whole run, so that each engine's environment only shares it.
    static Ort::Env env = ort_make_env(ORT_LOGGING_LEVEL_FATAL, "fuzz_tts_configs");
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        if (data[0] % 2 == 0) {
            kokoro_config(text);
        } else {
            quavel_catalogue(text);
        }
    } catch (const std::exception&) {
        // a refusal is an answer
    }
    return 0;
}
