#pragma once

// The transcript of a ZipVoice clone's reference clip, made during the
// synthesizer's creation when the caller gave a clip in memory but no text:
// a recogniser from the "clone_asr/" assets that travel with the synthesis
// assets transcribes the clip, which is then cut to a window ending on word
// boundaries. The recogniser lives only for that creation. Nothing here makes
// the creation fail: without a recogniser or a transcript the caller's clip
// and transcript stay.

#include "core/ostrevane-c-api/api-options.h"
#include "core/ostrevane-c-api/dependency-json.h"
#include "core/ostrevane-c-api/ostrevane.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane_tts {
struct OstrevaneTTSOptions;
}

namespace ostrevane_api {

// Trimmed of blanks and tabs, cut before a "_" or "-" that is not its first
// character, lower-cased: "en_us" gives "en", "PT-br" gives "pt".
std::string base_language_code(std::string_view language);

// The asset "zipvoice/clone_audio" is a caller's buffer of at least 4 bytes.
bool has_clone_audio_in_memory(const ostrevane_tts::OstrevaneTTSOptions& settings);

// A registered transcriber on the "clone_asr/" assets (buffers win over the
// root's "clone_asr" folder), or -1 when there are none or it cannot be made.
int32_t try_create_clone_asr_from_assets(const ostrevane_tts::OstrevaneTTSOptions& settings,
                                         const std::string& language);

// Transcribes 16000 Hz samples with the handle's transcriber and fills the
// clip with the window of about clip_seconds (up to budget_seconds more) that
// ends on word boundaries, and its text. 0, -3 for no samples or a negative
// handle, -2 for an unknown handle, -1 when the transcription fails.
int32_t refine_clip_with_asr(const std::vector<float>& samples, int32_t handle, float clip_seconds,
                             float budget_seconds, SpeechClip* clip);

// For a "zipvoice" synthesizer without a transcript and with a clip in
// memory: the clip becomes its refined 16000 Hz window, held in clip_store
// (which must outlive the synthesizer's construction), the clone rate 16000
// and the transcript the window's text.
void maybe_autotranscribe_zipvoice_clone(const CloneClipRequest& request, ostrevane_tts::OstrevaneTTSOptions& settings,
                                         std::vector<uint8_t>& clip_store, int32_t handle);

// The groups of the language's default recognition model with word timings,
// role "clone_asr" and every name under "clone_asr/"; none for a language
// without recognition models.
void append_clone_asr_dependencies(DependencyManifest& manifest, const std::string& language);

}  // namespace ostrevane_api
