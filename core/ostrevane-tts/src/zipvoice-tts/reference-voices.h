#pragma once

// The ZipVoice engine's built-in reference voices: fifteen four-second English
// clips at 24000 Hz with the sentence spoken in each, constant data for the
// life of the process. The clips are stand-ins made by
// scripts/make-zipvoice-reference-voices until recordings of the named
// accents replace them; the engine relies only on their form.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrevane_tts {

struct ZipVoiceReferenceVoice {
    const char* id;          // accent and gender words, lower case, joined by '_'
    const char* accent;      // one capitalised word
    const char* gender;      // "female" or "male"
    const char* speaker;     // speaker code, a letter and three digits
    const char* transcript;  // the sentence spoken in the clip
    const int16_t* pcm;
    uint32_t sample_count;   // 96000
    uint32_t sample_rate;    // Hz, 24000
};

// The first row of the table; its row count goes where count points (may be
// null).
const ZipVoiceReferenceVoice* zipvoice_reference_voices(size_t* count);

// The first row whose id has exactly these bytes; null for none (no case
// folding, no trimming).
const ZipVoiceReferenceVoice* zipvoice_find_reference_voice(std::string_view id);

// The clip as floats, each sample divided by 32768.
std::vector<float> reference_voice_samples(const ZipVoiceReferenceVoice& voice);

}  // namespace ostrevane_tts
