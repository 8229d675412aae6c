#pragma once

// How the synthesizer creators assemble their settings from the caller's
// arguments; the exported functions are in ostrevane.h.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrevane_tts {
struct OstrevaneTTSOptions;
}

namespace ostrevane_api {

// The options' language wins (also when empty), then a non-empty argument,
// then "en_us".
std::string settle_language(const char* argument, const std::string& from_options, bool set_by_options);

// Files each named buffer in the synthesizer's asset map (names beginning
// "kokoro/", "piper/", "zipvoice/", "quavel/" or "clone_asr/") or the G2P
// one; a null buffer or size 0 makes the name its own path. A Kokoro model
// given only as "kokoro/model.onnx" also serves as "kokoro/model.ort". The
// buffers are not copied. False for a null name (nothing more is filed).
bool file_named_buffers(ostrevane_tts::OstrevaneTTSOptions& settings, const char* const* names,
                        const uint8_t* const* memory, const size_t* sizes, size_t count);

}  // namespace ostrevane_api
