#pragma once

// A stream's transcript: its lines, their order (line i belongs to the
// detector's segment i), and the public Transcript records rebuilt from them.

#include "core/speaker-diarizer/speaker-span.h"
#include "core/transcriber/transcript.h"
#include "core/ostrevane-model/word-timing.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TranscriberLine {
    // No value: not transcribed at all (no model). Empty: transcribed to
    // nothing, or not decoded yet.
    std::optional<std::string> text;
    std::vector<float> audio_data;  // 16000 Hz, when audio is returned
    float start_time = 0.0f;        // seconds from the stream's last start
    float duration = 0.0f;          // seconds
    bool is_complete = false;
    bool is_updated = false;
    bool is_new = false;
    bool has_text_changed = false;
    bool have_speakers_changed = false;
    uint64_t id = 0;
    uint32_t last_transcription_latency_ms = 0;
    std::vector<SpeakerSpan> speaker_spans;
    std::vector<WordTiming> words;  // seconds from the stream's last start

    std::string to_string() const;
};

// The public records point into the lines and the vectors below; they stay
// valid until the next rebuild, clear or destruction.
class StreamTranscript {
public:
    std::map<uint64_t, TranscriberLine> lines;
    std::vector<uint64_t> line_ids;  // every id in it has a line in lines
    std::vector<TranscriptLine> public_lines;
    std::vector<std::vector<TranscriptWord>> word_records;  // one list per line
    std::vector<std::vector<std::string>> word_texts;      // what the word records point into
    std::vector<std::vector<TranscriptSpeakerSpan>> span_records;
    // Guards everything above and the public transcript.
    std::mutex mutex;
    // What the transcribe calls hand out.
    Transcript transcript{nullptr, 0};

    // Takes the lock. The per-update flags of every line and public record
    // go off; is_complete stays.
    void clear_update_flags();
    // Takes the lock. Every open line becomes complete and updated; then the
    // public records are rebuilt.
    void complete_all_lines();
    // Takes the lock. No lines, no order, a public transcript of no lines.
    void clear();
    // The caller holds the lock. Stores a freshly transcribed line, deciding
    // is_new and has_text_changed; a line that existed keeps its speakers.
    void upsert_line(TranscriberLine line);
    // The caller holds the lock. Rebuilds the public records.
    void rebuild_public_records();

private:
    TranscriberLine& line_for(uint64_t id);
};

// Takes the transcript's lock and rebuilds its public records.
void update_transcript(StreamTranscript& transcript);

// For each word in order, its first occurrence in the text at or after the
// end of the previous word's; (0, 0) for an empty or missing word.
std::vector<std::pair<uint64_t, uint64_t>> word_byte_ranges(const std::string& text,
                                                            const std::vector<WordTiming>& words);

// The bytes of the text covered by the words whose time overlaps the span;
// (0, 0) when there is no text, no word or no overlap.
std::pair<uint64_t, uint64_t> speaker_span_text_range(const std::optional<std::string>& text,
                                                      const std::vector<WordTiming>& words, float start,
                                                      float duration);

// "text: '...', audio_data_count: N, start_time: 1.00s, ..." of one record.
std::string transcript_line_to_string(const TranscriptLine& line);
// "<count> lines\n" and "<start>s: <text>\n" per line.
std::string transcript_to_string(const Transcript& transcript);
