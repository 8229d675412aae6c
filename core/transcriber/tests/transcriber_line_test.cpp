/*
 * Checks how a stream's stored lines become public transcript records, and how words, speaker
 * spans and whole transcripts turn into byte ranges and text. The fixture puts a line in under the
 * transcript's mutex and rebuilds the records, after which a test reads flags and pointers from
 * the public array by position. Some tests change a stored line in place between two steps, so
 * that what a later store or rebuild carries over becomes visible. The remaining tests call free
 * functions on hand-built values and need no stream.
 */
#include "core/transcriber/transcriber-line.h"

#include <gtest/gtest.h>

namespace {

// Sets is_updated by hand but leaves is_new and has_text_changed at their defaults, so a test that
// finds those set after a store sees the work of upsert_line.
TranscriberLine make_line(uint64_t id, std::optional<std::string> text, float start = 0.0f, float duration = 1.0f) {
    TranscriberLine line;
    line.id = id;
    line.text = std::move(text);
    line.start_time = start;
    line.duration = duration;
    line.is_updated = true;
    return line;
}

class StreamTranscriptTest : public ::testing::Test {
protected:
    // Stores the line under a new or existing id, in segment order.
    void store(TranscriberLine line) {
        std::lock_guard<std::mutex> lock(transcript.mutex);
        // An id enters line_ids once, which fixes its place among the records: a second store of
        // id 7 changes record 0 and adds nothing.
        if (std::find(transcript.line_ids.begin(), transcript.line_ids.end(), line.id) == transcript.line_ids.end())
            transcript.line_ids.push_back(line.id);
        transcript.upsert_line(std::move(line));
        transcript.rebuild_public_records();
    }
    // Reads the public array without a lock or a bounds check. Call it afresh after a store, since
    // a rebuild may replace the array.
    const TranscriptLine& record(size_t i) { return transcript.transcript.lines[i]; }

    StreamTranscript transcript;
};

TEST_F(StreamTranscriptTest, FlagsOfNewRepeatedAndChangedLines) {
    store(make_line(7, std::nullopt));
    EXPECT_TRUE(record(0).is_new);
    EXPECT_FALSE(record(0).has_text_changed);  // no text at all is not a text

    transcript.clear_update_flags();
    EXPECT_FALSE(record(0).is_updated || record(0).is_new);
    store(make_line(7, ""));  // null to empty counts as a change
    EXPECT_FALSE(record(0).is_new);
    EXPECT_TRUE(record(0).has_text_changed);

    transcript.clear_update_flags();
    // Same id and same text: is_updated comes in with the line from make_line, while
    // has_text_changed stays false because "" equals the stored "".
    store(make_line(7, ""));
    EXPECT_TRUE(record(0).is_updated);
    EXPECT_FALSE(record(0).has_text_changed);

    store(make_line(8, "hello"));
    EXPECT_TRUE(record(1).is_new);
    EXPECT_TRUE(record(1).has_text_changed);
    EXPECT_STREQ(record(1).text, "hello");
}

TEST_F(StreamTranscriptTest, RetranscriptionKeepsSpeakers) {
    TranscriberLine line = make_line(1, "a");
    store(line);
    {
        std::lock_guard<std::mutex> lock(transcript.mutex);
        // The key is the line id, not a position. The speakers are written into the stored line,
        // and the store below brings none of its own, so they survive if the upsert carries them
        // over to the new text.
        transcript.lines[1].speaker_spans = {{0.0f, 1.0f, 42, 0}};
        transcript.lines[1].have_speakers_changed = true;
    }
    store(make_line(1, "a b"));
    ASSERT_EQ(record(0).speaker_span_count, 1u);
    EXPECT_EQ(record(0).speaker_spans[0].speaker_id, 42u);
    EXPECT_TRUE(record(0).have_speakers_changed);
}

TEST_F(StreamTranscriptTest, CompletingMarksOnlyOpenLinesUpdated) {
    TranscriberLine done = make_line(1, "x");
    done.is_complete = true;
    store(done);
    store(make_line(2, "y"));
    transcript.clear_update_flags();
    transcript.complete_all_lines();
    EXPECT_TRUE(record(0).is_complete);
    EXPECT_FALSE(record(0).is_updated);
    EXPECT_TRUE(record(1).is_complete);
    EXPECT_TRUE(record(1).is_updated);
}

TEST_F(StreamTranscriptTest, PublicRecordsCarryWordsSpansAndAudio) {
    TranscriberLine line = make_line(3, "hi there", 1.0f, 2.0f);
    line.audio_data = {0.1f, 0.2f};
    line.words = {{"hi", 1.0f, 1.4f, 1.0f}, {"there", 1.5f, 2.5f, 1.0f}};
    line.last_transcription_latency_ms = 12;
    store(line);
    {
        std::lock_guard<std::mutex> lock(transcript.mutex);
        // The span runs from 1.45 to 2.45 s. "hi" ends at 1.4 and is left out, "there" runs from
        // 1.5 to 2.5 and overlaps, so the span gets bytes 3 to 8 of "hi there".
        transcript.lines[3].speaker_spans = {{1.45f, 1.0f, 9, 2}};
        // store() built the records before the span existed, so they are built again under the
        // same lock.
        transcript.rebuild_public_records();
    }
    const TranscriptLine& r = record(0);
    ASSERT_EQ(r.word_count, 2u);
    EXPECT_STREQ(r.words[1].text, "there");
    EXPECT_FLOAT_EQ(r.words[1].start, 1.5f);
    ASSERT_EQ(r.audio_data_count, 2u);
    EXPECT_FLOAT_EQ(r.audio_data[1], 0.2f);
    EXPECT_EQ(r.last_transcription_latency_ms, 12u);
    ASSERT_EQ(r.speaker_span_count, 1u);
    EXPECT_EQ(r.speaker_spans[0].speaker_index, 2u);
    EXPECT_EQ(r.speaker_spans[0].text_start, 3u);
    EXPECT_EQ(r.speaker_spans[0].text_end, 8u);

    // The reference r points into the array that is dropped here and must not be read after this
    // call.
    transcript.clear();
    EXPECT_EQ(transcript.transcript.lines, nullptr);
    EXPECT_EQ(transcript.transcript.line_count, 0u);
}

TEST(WordRangesTest, RepeatedWordsMapToSuccessiveOccurrences) {
    const std::string text = "go go now";
    const std::vector<WordTiming> words = {{"go", 0.0f, 0.5f, 1}, {"go", 0.5f, 1.0f, 1}, {"now", 1.0f, 1.5f, 1},
                                           {"", 1.5f, 1.6f, 1},   {"gone", 1.6f, 2.0f, 1}};
    // The search for a word goes on behind the previous match, so the second "go" gets 3 to 5 and
    // not 0 to 2 again. An empty word and one missing from the text get {0, 0}.
    const auto ranges = word_byte_ranges(text, words);
    using R = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(ranges, (std::vector<R>{{0, 2}, {3, 5}, {6, 9}, {0, 0}, {0, 0}}));
    EXPECT_EQ(speaker_span_text_range(text, words, 0.6f, 0.3f), (R{3, 5}));
    // The span from 0.2 to 1.2 s overlaps all three words, so the range goes from the start of the
    // first to the end of the last.
    EXPECT_EQ(speaker_span_text_range(text, words, 0.2f, 1.0f), (R{0, 9}));
    EXPECT_EQ(speaker_span_text_range(text, words, 1.0f, 0.0f), (R{0, 0}));  // touches, does not overlap
    EXPECT_EQ(speaker_span_text_range(std::nullopt, words, 0.0f, 5.0f), (R{0, 0}));
    EXPECT_EQ(speaker_span_text_range(std::string(""), words, 0.0f, 5.0f), (R{0, 0}));
    EXPECT_EQ(speaker_span_text_range(text, {}, 0.0f, 5.0f), (R{0, 0}));
}

TEST(TextFormsTest, TranscriptAndLineForms) {
    Transcript empty{nullptr, 0};
    EXPECT_EQ(transcript_to_string(empty), "0 lines\n");

    // Value-initialised records have a null text, which is printed as <null> and not read as a
    // string.
    TranscriptLine lines[2] = {};
    lines[0].text = "hi";
    lines[0].start_time = 1.3f;
    lines[1].start_time = 2.0f;
    const Transcript two{lines, 2};
    EXPECT_EQ(transcript_to_string(two), "2 lines\n1.3s: hi\n2.0s: <null>\n");

    lines[0].audio_data_count = 5;
    lines[0].duration = 0.25f;
    lines[0].is_complete = 1;
    lines[0].id = 99;
    EXPECT_EQ(transcript_line_to_string(lines[0]),
              "text: 'hi', audio_data_count: 5, start_time: 1.30s, duration: 0.25s, is_complete: 1, "
              "is_updated: 0, is_new: 0, has_text_changed: 0, id: 99");

    // 0.5, 1.25, 1.5 and 0.25 are exact in binary, so their six printed decimals carry no rounding
    // error.
    TranscriberLine line = make_line(5, std::nullopt, 0.5f, 1.25f);
    line.speaker_spans = {{0.5f, 1.0f, 3, 1}, {1.5f, 0.25f, 4, 2}};
    EXPECT_EQ(line.to_string(),
              "TranscriberLine(start_time=0.500000, text='<null>', duration=1.250000, is_complete=0, "
              "just_updated=1, is_new=0, has_text_changed=0, have_speakers_changed=0, id=5, "
              "last_transcription_latency_ms=0, speaker_spans=[(start_time=0.500000, duration=1.000000, "
              "speaker_id=3, speaker_index=1), (start_time=1.500000, duration=0.250000, speaker_id=4, "
              "speaker_index=2)])");
}

}  // namespace
