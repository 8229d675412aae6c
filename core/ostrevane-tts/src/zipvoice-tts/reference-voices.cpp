/*
 * Embeds the clips in the program as raw 16-bit samples with an assembler include and pairs row i
 * of the included list with the i-th stretch of samples. The finished table is built once, and
 * both lookups hand out pointers into it, so they stay valid for later calls. Nothing but position
 * ties a row to its clip, so the list and the sample file must keep the same order.
 */
#include "core/ostrevane-tts/src/zipvoice-tts/reference-voices.h"

#include <array>
#include <cstring>

// The clips, in row order, assembled from the file the voice script wrote.
extern "C" const int16_t ostrevane_zipvoice_reference_pcm[];
// COFF's assembler has neither ".previous" nor a section stack: there the
// clips go into ".rdata" and the code section is named again after them.
#ifdef _WIN32
#define OSTREVANE_CLIPS_SECTION ".section .rdata,\"dr\"\n"
#define OSTREVANE_CLIPS_END ".text\n"
#else
#define OSTREVANE_CLIPS_SECTION ".section .rodata\n"
#define OSTREVANE_CLIPS_END ".previous\n"
#endif
// The closing directive leaves the data section again; without it, code assembled after this block
// could land among the constants.
asm(OSTREVANE_CLIPS_SECTION
    ".balign 16\n"
    ".global ostrevane_zipvoice_reference_pcm\n"
    "ostrevane_zipvoice_reference_pcm:\n"
    ".incbin \"" ZIPVOICE_REFERENCE_PCM "\"\n"
    OSTREVANE_CLIPS_END);

namespace ostrevane_tts {

namespace {

constexpr uint32_t kClipSamples = 96000;
constexpr uint32_t kClipRate = 24000;

struct Row {
    const char* id;
    const char* accent;
    const char* gender;
    const char* speaker;
    const char* transcript;
};

constexpr Row kRows[] = {
#define ZIPVOICE_REFERENCE_ROW(id, accent, gender, speaker, transcript) {id, accent, gender, speaker, transcript},
#include "core/ostrevane-tts/src/zipvoice-tts/reference-voice-rows.inc"
#undef ZIPVOICE_REFERENCE_ROW
};
constexpr size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

std::array<ZipVoiceReferenceVoice, kRowCount> make_table() {
    std::array<ZipVoiceReferenceVoice, kRowCount> table{};
    for (size_t i = 0; i < kRowCount; ++i) {
        // With 96000 samples a clip, row 2 starts at sample 192000.
        table[i] = {kRows[i].id,         kRows[i].accent,
                    kRows[i].gender,     kRows[i].speaker,
                    kRows[i].transcript, ostrevane_zipvoice_reference_pcm + i * kClipSamples,
                    kClipSamples,        kClipRate};
    }
    return table;
}

const std::array<ZipVoiceReferenceVoice, kRowCount>& table() {
    static const std::array<ZipVoiceReferenceVoice, kRowCount> rows = make_table();
    return rows;
}

}  // namespace

const ZipVoiceReferenceVoice* zipvoice_reference_voices(size_t* count) {
    if (count != nullptr) *count = kRowCount;
    return table().data();
}

const ZipVoiceReferenceVoice* zipvoice_find_reference_voice(std::string_view id) {
    // The comparison includes the length, so "american" does not match "american_female".
    for (const ZipVoiceReferenceVoice& voice : table())
        if (id == voice.id) return &voice;
    return nullptr;
}

std::vector<float> reference_voice_samples(const ZipVoiceReferenceVoice& voice) {
    std::vector<float> samples(voice.sample_count);
    // The factor rounds to exactly 2^-15 as a float, so -32768 becomes exactly -1 and 32767 stays
    // just below 1.
    for (uint32_t i = 0; i < voice.sample_count; ++i) samples[i] = static_cast<float>(voice.pcm[i]) * 3.0517578e-5f;
    return samples;
}

}  // namespace ostrevane_tts
