#ifndef OSTREVANE_TRANSCRIPT_H
#define OSTREVANE_TRANSCRIPT_H

/* The transcript records that the transcribe calls hand out. Plain records in
 * field order with the platform's natural alignment, readable from C.
 *
 * Everything a Transcript points to belongs to the transcriber: a stream's
 * records stay valid until the next transcribe, start or free of that stream
 * (or the transcriber's end); the one-shot records until the next one-shot
 * transcription. Callers never free any of it. */

#include <stdint.h>

typedef struct TranscriptWord {
    const char* text;
    float start;      /* seconds from the stream's last start */
    float end;        /* seconds */
    float confidence; /* the recogniser gives 1.0 */
} TranscriptWord;

typedef struct TranscriptSpeakerSpan {
    float start_time; /* seconds */
    float duration;   /* seconds */
    uint64_t speaker_id;
    uint32_t speaker_index;
    uint64_t text_start; /* byte range of the line's text spoken in the span; both 0 when none */
    uint64_t text_end;
} TranscriptSpeakerSpan;

typedef struct TranscriptLine {
    const char* text; /* null when the line has no text */
    const float* audio_data; /* 16000 Hz mono; null when audio_data_count is 0 */
    uint64_t audio_data_count;
    float start_time; /* seconds from the start of the stream's audio */
    float duration;   /* seconds */
    uint64_t id;
    uint8_t is_complete;
    uint8_t is_updated;
    uint8_t is_new;
    uint8_t has_text_changed;
    uint8_t have_speakers_changed;
    const TranscriptSpeakerSpan* speaker_spans; /* null when speaker_span_count is 0 */
    uint64_t speaker_span_count;
    uint32_t last_transcription_latency_ms;
    const TranscriptWord* words; /* null when word_count is 0 */
    uint64_t word_count;
} TranscriptLine;

typedef struct Transcript {
    const TranscriptLine* lines; /* null when line_count is 0 */
    uint64_t line_count;
} Transcript;

#endif
