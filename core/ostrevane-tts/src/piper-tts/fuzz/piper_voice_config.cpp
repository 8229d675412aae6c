// The input as a Piper voice configuration (<voice>.onnx.json), then a few
// phoneme strings mapped through it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/piper-tts/piper-voice-config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const ostrevane_tts::PiperVoiceConfig config = ostrevane_tts::load_piper_config(data, size, "fuzz");
        // Resampling and the frame rate divide by the rate.
        if (config.sample_rate <= 0) __builtin_trap();
        const auto symbols = ostrevane_tts::piper_phoneme_set(config.phoneme_id_map);
        for (const char* phonemes : {"həlˈoʊ wˈɜːld", "a b\tc", "\xC3", ""}) {
            const std::vector<int64_t> ids =
                ostrevane_tts::piper_phonemes_to_ids(phonemes, config.phoneme_id_map, symbols, "en-us");
            (void)ids;
        }
    } catch (const std::exception&) {
    }
    return 0;
}
