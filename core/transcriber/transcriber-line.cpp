/*
 * Keeps a stream's lines in a map by id and flattens them into plain records whose pointers lead
 * into those lines and into per-line vectors held beside them. A caller stores a line with
 * upsert_line under the lock and lists its id in line_ids; a rebuild then walks line_ids in order,
 * so a line that is not listed there stays out of the public transcript. Every rebuild starts the
 * records afresh, while clearing the flags edits them in place. The remaining functions map
 * speaker spans to byte ranges of the text and print lines for people to read.
 */
#include "core/transcriber/transcriber-line.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

std::string format(const char* pattern, double value) {
    // The largest float under %f takes 47 characters with its sign, so it fits; snprintf would cut
    // anything over 63.
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), pattern, value);
    return buffer;
}

const char* flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// The label just_updated carries is_updated. Words and audio are left out, and the text is not
// escaped.
std::string TranscriberLine::to_string() const {
    std::string out = "TranscriberLine(start_time=" + format("%f", start_time);
    out += ", text='" + (text ? *text : std::string("<null>")) + "'";
    out += ", duration=" + format("%f", duration);
    out += std::string(", is_complete=") + flag(is_complete);
    out += std::string(", just_updated=") + flag(is_updated);
    out += std::string(", is_new=") + flag(is_new);
    out += std::string(", has_text_changed=") + flag(has_text_changed);
    out += std::string(", have_speakers_changed=") + flag(have_speakers_changed);
    out += ", id=" + std::to_string(id);
    out += ", last_transcription_latency_ms=" + std::to_string(last_transcription_latency_ms);
    out += ", speaker_spans=[";
    for (size_t i = 0; i < speaker_spans.size(); ++i) {
        const SpeakerSpan& span = speaker_spans[i];
        if (i > 0) out += ", ";
        out += "(start_time=" + format("%f", span.start_time) + ", duration=" + format("%f", span.duration) +
               ", speaker_id=" + std::to_string(span.speaker_id) +
               ", speaker_index=" + std::to_string(span.speaker_index) + ")";
    }
    out += "])";
    return out;
}

TranscriberLine& StreamTranscript::line_for(uint64_t id) {
    // A missing id gets a default line, whose id is then set to match its key. Map nodes do not
    // move, so the reference outlives later insertions.
    auto [it, inserted] = lines.try_emplace(id);
    if (inserted) it->second.id = id;
    return it->second;
}

void StreamTranscript::clear_update_flags() {
    std::lock_guard<std::mutex> lock(mutex);
    for (uint64_t id : line_ids) {
        auto it = lines.find(id);
        // Uses find instead of line_for, so clearing flags never creates a line.
        if (it == lines.end()) continue;
        TranscriberLine& line = it->second;
        line.is_updated = line.is_new = line.has_text_changed = line.have_speakers_changed = false;
    }
    // Edited in place without a rebuild, so the pointers already handed out stay as they are.
    for (TranscriptLine& record : public_lines)
        record.is_updated = record.is_new = record.has_text_changed = record.have_speakers_changed = 0;
}

void StreamTranscript::complete_all_lines() {
    std::lock_guard<std::mutex> lock(mutex);
    for (uint64_t id : line_ids) {
        TranscriberLine& line = line_for(id);
        // Lines that were already complete are left alone, so this call marks as updated only
        // those it closes.
        if (!line.is_complete) {
            line.is_complete = true;
            line.is_updated = true;
        }
    }
    // The lock is already held here; update_transcript would try to take the same non-recursive
    // mutex again.
    rebuild_public_records();
}

void StreamTranscript::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
    line_ids.clear();
    public_lines.clear();
    word_records.clear();
    word_texts.clear();
    span_records.clear();
    // The old pointer led into public_lines, which has just been emptied.
    transcript = Transcript{nullptr, 0};
}

// Leaves line_ids alone, so a new id must be listed by the caller. Replacing a line also replaces
// the text and audio its public record points to, so a rebuild must follow before the records are
// read.
void StreamTranscript::upsert_line(TranscriberLine line) {
    auto it = lines.find(line.id);
    if (it == lines.end()) {
        line.is_new = true;
        // An empty text counts as a change on a new line; no text at all does not.
        line.has_text_changed = line.text.has_value();
        lines.emplace(line.id, std::move(line));
        return;
    }
    TranscriberLine& old = it->second;
    line.is_new = false;
    // Going from no text to an empty one is a change, as is the reverse; two missing texts are
    // equal.
    line.has_text_changed = old.text.has_value() != line.text.has_value() ||
                            (old.text && line.text && *old.text != *line.text);
    // Speakers must be taken out of the old line before the last assignment overwrites it. Spans
    // that came with the new line are dropped.
    line.speaker_spans = std::move(old.speaker_spans);
    line.have_speakers_changed = old.have_speakers_changed;
    old = std::move(line);
}

void StreamTranscript::rebuild_public_records() {
    const size_t count = line_ids.size();
    public_lines.clear();
    public_lines.reserve(count);
    // Sizes the outer lists to the line count, so index k means the same line in all three and in
    // line_ids.
    word_records.resize(count);
    word_texts.resize(count);
    span_records.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const TranscriberLine& line = line_for(line_ids[k]);

        std::vector<std::string>& texts = word_texts[k];
        std::vector<TranscriptWord>& words = word_records[k];
        texts.clear();
        words.clear();
        // All texts are in place before the first c_str() is taken: a short string may hold its
        // characters inside the object, so a growing vector would move them and leave the word
        // pointers dangling.
        texts.reserve(line.words.size());
        for (const WordTiming& word : line.words) texts.push_back(word.text);
        for (size_t w = 0; w < line.words.size(); ++w)
            words.push_back({texts[w].c_str(), line.words[w].start, line.words[w].end, line.words[w].confidence});

        std::vector<TranscriptSpeakerSpan>& spans = span_records[k];
        spans.clear();
        for (const SpeakerSpan& span : line.speaker_spans) {
            const auto range = speaker_span_text_range(line.text, line.words, span.start_time, span.duration);
            spans.push_back({span.start_time, span.duration, span.speaker_id, span.speaker_index, range.first,
                             range.second});
        }

        TranscriptLine record{};
        // Null means no text, which readers can tell apart from an empty string. This pointer and
        // the audio one lead straight into the stored line, not into a copy.
        record.text = line.text ? line.text->c_str() : nullptr;
        record.audio_data = line.audio_data.empty() ? nullptr : line.audio_data.data();
        record.audio_data_count = line.audio_data.size();
        record.start_time = line.start_time;
        record.duration = line.duration;
        record.id = line.id;
        record.is_complete = line.is_complete;
        record.is_updated = line.is_updated;
        record.is_new = line.is_new;
        record.has_text_changed = line.has_text_changed;
        record.have_speakers_changed = line.have_speakers_changed;
        record.speaker_spans = spans.empty() ? nullptr : spans.data();
        record.speaker_span_count = spans.size();
        record.last_transcription_latency_ms = line.last_transcription_latency_ms;
        record.words = words.empty() ? nullptr : words.data();
        record.word_count = words.size();
        public_lines.push_back(record);
    }
    // Taken after the last push_back, when the array no longer moves.
    transcript.lines = public_lines.empty() ? nullptr : public_lines.data();
    transcript.line_count = public_lines.size();
}

void update_transcript(StreamTranscript& transcript) {
    std::lock_guard<std::mutex> lock(transcript.mutex);
    transcript.rebuild_public_records();
}

std::vector<std::pair<uint64_t, uint64_t>> word_byte_ranges(const std::string& text,
                                                            const std::vector<WordTiming>& words) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    ranges.reserve(words.size());
    // Searching from the end of the last match lets repeated words find their own place: in "the
    // cat the", the words the, cat, the give (0, 3), (4, 7), (8, 11).
    size_t cursor = 0;
    for (const WordTiming& word : words) {
        const size_t position = word.text.empty() ? std::string::npos : text.find(word.text, cursor);
        if (position == std::string::npos) {
            // The placeholder keeps ranges[i] matched to words[i], and the cursor stays put so
            // later words can still be found.
            ranges.emplace_back(0, 0);
            continue;
        }
        ranges.emplace_back(position, position + word.text.size());
        cursor = position + word.text.size();
    }
    return ranges;
}

std::pair<uint64_t, uint64_t> speaker_span_text_range(const std::optional<std::string>& text,
                                                      const std::vector<WordTiming>& words, float start,
                                                      float duration) {
    if (!text || text->empty() || words.empty()) return {0, 0};
    const float end = start + duration;
    const auto ranges = word_byte_ranges(*text, words);
    bool found = false;
    uint64_t begin = 0, finish = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        // Skips the (0, 0) placeholders, which would otherwise pull begin down to 0.
        if (ranges[i].second <= ranges[i].first) continue;
        // Strict on both sides, so a word that only touches the span is out. For "hi there you"
        // with words at 0-0.5, 0.5-1 and 1-1.5, a span from 0.5 lasting 1.5 skips "hi" and joins
        // (3, 8) and (9, 12) into (3, 12), the space included.
        if (!(end > words[i].start && words[i].end > start)) continue;
        if (!found) {
            begin = ranges[i].first;
            finish = ranges[i].second;
            found = true;
        } else {
            begin = std::min(begin, ranges[i].first);
            finish = std::max(finish, ranges[i].second);
        }
    }
    return found ? std::make_pair(begin, finish) : std::make_pair(uint64_t{0}, uint64_t{0});
}

std::string transcript_line_to_string(const TranscriptLine& line) {
    std::string out = "text: '" + std::string(line.text ? line.text : "<null>") + "'";
    out += ", audio_data_count: " + std::to_string(line.audio_data_count);
    out += ", start_time: " + format("%.2f", line.start_time) + "s";
    out += ", duration: " + format("%.2f", line.duration) + "s";
    out += std::string(", is_complete: ") + flag(line.is_complete);
    out += std::string(", is_updated: ") + flag(line.is_updated);
    out += std::string(", is_new: ") + flag(line.is_new);
    out += std::string(", has_text_changed: ") + flag(line.has_text_changed);
    out += ", id: " + std::to_string(line.id);
    return out;
}

// Follows the record pointers without locking, so no rebuild may run meanwhile. With a count of 0
// the null lines pointer is never touched.
std::string transcript_to_string(const Transcript& transcript) {
    std::string out = std::to_string(transcript.line_count) + " lines\n";
    for (uint64_t i = 0; i < transcript.line_count; ++i) {
        const TranscriptLine& line = transcript.lines[i];
        out += format("%.1f", line.start_time) + "s: ";
        out += line.text ? std::string(line.text) + "\n" : std::string("<null>\n");
    }
    return out;
}
