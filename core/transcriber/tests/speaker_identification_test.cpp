// Speaker identification: a transcriber made with "identify_speakers" and the
// stand-in diarization models labels the lines of a recording of two voices
// in alternating turns, in one buffer and as a stream.
#include "core/transcriber/speaker-identification.h"
#include "core/transcriber/tests/speech_audio.h"
#include "core/transcriber/transcriber.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace {

using ostrevane::testing::TempDir;
using ostrevane::testing::error_of;

// The folder holds the recordings as well as the two .ort models, so the voices and the models
// under test come from one place.
std::string model_dir() { return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/diarization"; }

// An empty dir leaves diarization_model_dir unset rather than set to an empty value, which is how
// MissingModels reaches the error for an absent option. Transcription is skipped, so no
// recognition model has to be given and lines carry no text.
TranscriberOptions speaker_options(const std::string& dir) {
    TranscriberOptions options;
    std::vector<std::pair<std::string, std::string>> pairs = {{"skip_transcription", "1"},
                                                              {"identify_speakers", "1"}};
    if (!dir.empty()) pairs.push_back({"diarization_model_dir", dir});
    apply_transcriber_options(options, pairs);
    return options;
}

// The samples are at 16000 Hz. The joins are the seconds at which one voice gives way to the
// other, and they must ascend because expect_two_voices searches them with upper_bound.
struct Recording {
    std::vector<float> samples;
    std::vector<double> joins;
};

// The joins are worked out from the lengths of the single-voice files, not looked for in the
// audio. This holds as long as the recording is low, high, low, high, each turn being the whole of
// its voice's file.
Recording two_voices() {
    Recording r;
    r.samples = speech_audio::read_wav(model_dir() + "/two_speakers.wav");
    const double low = speech_audio::read_wav(model_dir() + "/voice_low.wav").size() / 16000.0;
    const double high = speech_audio::read_wav(model_dir() + "/voice_high.wav").size() / 16000.0;
    // Four turns have three joins. With a low voice of 10 s and a high one of 12 s they would be
    // 10, 22 and 32.
    r.joins = {low, low + high, 2 * low + high};
    return r;
}

// Gathers the spans of all lines into one list in line order. It also checks that each line's text
// is null, as skip_transcription should leave it.
std::vector<TranscriptSpeakerSpan> spans_of(const Transcript& transcript) {
    std::vector<TranscriptSpeakerSpan> out;
    for (uint64_t i = 0; i < transcript.line_count; ++i) {
        const TranscriptLine& line = transcript.lines[i];
        EXPECT_EQ(line.text, nullptr);
        out.insert(out.end(), line.speaker_spans, line.speaker_spans + line.speaker_span_count);
    }
    return out;
}

// Every span away from the joins belongs to the voice that speaks there: the
// low voice in turns 0 and 2, the high one in turns 1 and 3.
void expect_two_voices(const std::vector<TranscriptSpeakerSpan>& spans, const Recording& r) {
    std::set<uint32_t> indexes;
    std::map<int, std::map<uint32_t, double>> share;  // true turn -> speaker index -> seconds
    for (const auto& s : spans) {
        indexes.insert(s.speaker_index);
        // A span is judged by its middle, so one that runs slightly over a join still counts for
        // the turn that holds its larger part.
        const double middle = s.start_time + s.duration / 2.0;
        // The number of joins at or before the middle is the turn. With joins at 10, 22 and 32 a
        // middle of 25 gives 2, the third turn, which is even and so the low voice.
        const int turn = static_cast<int>(std::upper_bound(r.joins.begin(), r.joins.end(), middle) - r.joins.begin());
        share[turn % 2][s.speaker_index] += s.duration;
    }
    // A fatal assertion leaves only this helper; the test that called it goes on with its next
    // line.
    ASSERT_EQ(indexes.size(), 2u);
    // Each voice has one speaker for nearly all its time.
    for (int voice : {0, 1}) {
        double total = 0.0, most = 0.0;
        for (const auto& [index, seconds] : share[voice]) total += seconds, most = std::max(most, seconds);
        // With 20 s in total, one index must hold more than 19.4 s. The comparison is strict, so a
        // voice with no spans at all fails too, 0 not being greater than 0.
        EXPECT_GT(most, 0.97 * total) << "voice " << voice;
    }
    // Which index a voice gets is not taken for granted: the index with the most seconds in the
    // voice's turns is its owner.
    auto owner = [&](int voice) {
        return std::max_element(share[voice].begin(), share[voice].end(),
                                [](auto& a, auto& b) { return a.second < b.second; })->first;
    };
    // The share check alone would pass if one index won both voices and the second index held only
    // scraps.
    EXPECT_NE(owner(0), owner(1));
    // A span of the other voice lasting half a second or more lies within a
    // second of a join.
    for (const auto& s : spans) {
        // Shorter strays are limited only by the 3 percent allowed above.
        if (s.duration < 0.5f) continue;
        const double middle = s.start_time + s.duration / 2.0;
        const int turn = static_cast<int>(std::upper_bound(r.joins.begin(), r.joins.end(), middle) - r.joins.begin());
        if (s.speaker_index == owner(turn % 2)) continue;
        double nearest = 1e9;
        // The distance is taken from either end of the span to each join, not from its middle, so
        // a stray that begins or ends near a change of voice is accepted.
        for (double j : r.joins) nearest = std::min({nearest, std::fabs(s.start_time - j), std::fabs(s.start_time + s.duration - j)});
        EXPECT_LT(nearest, 1.0) << s.start_time << " + " << s.duration;
    }
}

TEST(SpeakerIdentification, MissingModels) {
    // With no directory and nothing in memory, the message names the first model it lacks.
    EXPECT_EQ(error_of([] { Transcriber t(speaker_options("")); }),
              "identify_speakers needs the diarization models, which are downloaded rather than built in. Set the "
              "diarization_model_dir option to a directory holding segmentation.ort and embedding.ort, or supply "
              "them in memory. Missing: segmentation.ort. See docs/diarization-models.md.");
    TempDir dir;
    // With only the segmentation model in place the failure moves on to the embedding model, which
    // is reported by its full path.
    std::filesystem::copy_file(model_dir() + "/segmentation.ort", dir.path() / "segmentation.ort");
    const std::string embedding = (dir.path() / "embedding.ort").string();
    EXPECT_EQ(error_of([&] { Transcriber t(speaker_options(dir.path().string())); }),
              "Diarization model not found: " + embedding +
                  ". Download it with the manifest from ostrevane_get_diarization_dependencies(); see "
                  "docs/diarization-models.md.");
    // The missing file given as an in-memory asset instead.
    const std::vector<char> bytes = [&] {
        std::ifstream in(model_dir() + "/embedding.ort", std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    // The directory still lacks embedding.ort, so success here means that one model can come from
    // the folder and the other from memory.
    TranscriberOptions options = speaker_options(dir.path().string());
    options.files.add("embedding.ort", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "");
    EXPECT_EQ(error_of([&] { Transcriber t(options); }), "no error");
}

TEST(SpeakerIdentification, OneBufferAndAStreamOfHalfSeconds) {
    const Recording r = two_voices();
    // This must be fatal: the end of the test reads the first 12 s straight from the buffer, and
    // the checks at 5 s need a recording that goes well past that point.
    ASSERT_GT(r.samples.size(), 40u * 16000);
    // One transcriber serves the whole buffer and both streams, which is why the speaker indexes
    // run on from one to the next.
    Transcriber transcriber(speaker_options(model_dir()));
    // The options above do not ask for word timestamps, yet identifying speakers must have them
    // on.
    EXPECT_TRUE(transcriber.options().word_timestamps);

    Transcript* whole = nullptr;
    transcriber.transcribe_without_streaming(r.samples.data(), r.samples.size(), 16000, 0, &whole);
    ASSERT_NE(whole, nullptr);
    expect_two_voices(spans_of(*whole), r);

    const int32_t id = transcriber.create_stream();
    transcriber.start_stream(id);
    Transcript* transcript = nullptr;
    // The speaker heard at 5 s, in the first turn, keeps its id through the
    // stream's re-clusterings.
    auto speaker_at_5s = [](const Transcript& t) -> uint64_t {
        for (uint64_t i = 0; i < t.line_count; ++i) {
            const TranscriptLine& line = t.lines[i];
            for (uint64_t k = 0; k < line.speaker_span_count; ++k) {
                const TranscriptSpeakerSpan& s = line.speaker_spans[k];
                // The interval is half open: a span from 3 s lasting 2 s does not hold 5.0, and
                // one that starts at 5.0 does.
                if (s.start_time <= 5.0f && s.start_time + s.duration > 5.0f) return s.speaker_id;
            }
        }
        // Zero stands for nobody heard there yet, and the loop below skips it.
        return 0;
    };
    uint64_t first_speaker = 0;
    size_t checks = 0;
    size_t changes = 0;
    // Half a second is 8000 samples. Transcribing after each piece lets the speakers be regrouped
    // many times; the last piece may be shorter, hence the min.
    for (size_t at = 0; at < r.samples.size(); at += 8000) {
        transcriber.add_audio_to_stream(id, r.samples.data() + at, std::min<size_t>(8000, r.samples.size() - at),
                                        16000);
        transcriber.transcribe_stream(id, 0, &transcript);
        for (uint64_t i = 0; i < transcript->line_count; ++i) changes += transcript->lines[i].have_speakers_changed;
        const uint64_t speaker = speaker_at_5s(*transcript);
        if (speaker == 0) continue;
        if (first_speaker == 0) first_speaker = speaker;
        EXPECT_EQ(speaker, first_speaker) << "at " << at / 16000.0 << " s";
        ++checks;
    }
    // More than 40 s in half-second pieces gives over 80 passes, so this guards against a loop
    // that passed because it compared almost nothing.
    EXPECT_GT(checks, 20u);
    EXPECT_GT(changes, 0u);
    transcriber.stop_stream(id);
    transcriber.transcribe_stream(id, 0, &transcript);
    expect_two_voices(spans_of(*transcript), r);
    EXPECT_EQ(speaker_at_5s(*transcript), first_speaker);

    // A freed stream takes its diarization stream with it; a new one gets its own.
    transcriber.free_stream(id);
    const int32_t next = transcriber.create_stream();
    transcriber.start_stream(next);
    transcriber.add_audio_to_stream(next, r.samples.data(), 12 * 16000, 16000);
    transcriber.stop_stream(next);
    transcriber.transcribe_stream(next, 0, &transcript);
    const std::vector<TranscriptSpeakerSpan> spans = spans_of(*transcript);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(spans.empty());
    EXPECT_GE(spans.front().speaker_index, 4u);  // the one buffer and the first stream took 0 to 3
}

void fill(StreamTranscript& t, std::vector<std::pair<float, float>> lines) {
    uint64_t id = 10;
    for (const auto& [start, duration] : lines) {
        TranscriberLine line;
        line.id = id;
        line.start_time = start;
        line.duration = duration;
        t.lines[id] = line;
        t.line_ids.push_back(id++);
    }
}

TEST(SpeakerIdentification, SpansAreClippedToLines) {
    StreamTranscript t;
    fill(t, {{0.5f, 1.0f}, {3.0f, 1.0f}});
    const std::vector<SpeakerSpan> spans = {{0.0f, 1.0f, 7, 0}, {0.8f, 1.2f, 9, 1}};
    EXPECT_TRUE(apply_speaker_spans(spans, t));
    const std::vector<SpeakerSpan>& clipped = t.lines[10].speaker_spans;
    ASSERT_EQ(clipped.size(), 2u);
    EXPECT_FLOAT_EQ(clipped[0].start_time, 0.5f);
    EXPECT_FLOAT_EQ(clipped[0].duration, 0.5f);
    EXPECT_EQ(clipped[0].speaker_id, 7u);
    EXPECT_FLOAT_EQ(clipped[1].start_time, 0.8f);
    EXPECT_FLOAT_EQ(clipped[1].duration, 0.7f);
    EXPECT_EQ(clipped[1].speaker_index, 1u);
    EXPECT_TRUE(t.lines[10].have_speakers_changed);
    EXPECT_TRUE(t.lines[11].speaker_spans.empty());
    EXPECT_FALSE(t.lines[11].have_speakers_changed);

    // Moves of 0.05 s are the same speakers; of 0.2 s, a change.
    t.lines[10].have_speakers_changed = false;
    EXPECT_FALSE(apply_speaker_spans({{0.0f, 1.0f, 7, 0}, {0.85f, 1.2f, 9, 1}}, t));
    // The flag was cleared by hand, so it could be set here only by the call just made.
    EXPECT_FALSE(t.lines[10].have_speakers_changed);
    EXPECT_TRUE(apply_speaker_spans({{0.0f, 1.0f, 7, 0}, {1.0f, 1.2f, 9, 1}}, t));
    // The index is not compared; the id is.
    t.lines[10].have_speakers_changed = false;
    EXPECT_FALSE(apply_speaker_spans({{0.0f, 1.0f, 7, 5}, {1.0f, 1.2f, 9, 1}}, t));
    // The times are those of the call before, so the new id alone makes the change.
    EXPECT_TRUE(apply_speaker_spans({{0.0f, 1.0f, 8, 0}, {1.0f, 1.2f, 9, 1}}, t));

    // Unsorted spans are all examined: the span of the second line comes first.
    StreamTranscript u;
    fill(u, {{0.5f, 1.0f}, {3.0f, 1.0f}});
    EXPECT_TRUE(apply_speaker_spans({{3.2f, 0.5f, 4, 2}, {0.0f, 1.0f, 7, 0}}, u));
    ASSERT_EQ(u.lines[10].speaker_spans.size(), 1u);
    EXPECT_EQ(u.lines[10].speaker_spans[0].speaker_id, 7u);
    ASSERT_EQ(u.lines[11].speaker_spans.size(), 1u);
    EXPECT_EQ(u.lines[11].speaker_spans[0].speaker_id, 4u);
}

TEST(SpeakerIdentification, ModelSourcesResolveInOrder) {
    const uint8_t byte = 1;
    // Comparing addresses shows that the bytes are used where they lie, and that they win over the
    // directory.
    EXPECT_EQ(resolve_diarization_model({"", &byte, 1}, "/nowhere", "segmentation.ort").data, &byte);
    EXPECT_EQ(resolve_diarization_model({"given.ort", nullptr, 0}, "/nowhere", "segmentation.ort").path, "given.ort");
    // A pointer with a size of 0 does not count as supplied bytes, so the choice falls through to
    // the directory.
    EXPECT_EQ(resolve_diarization_model({"", &byte, 0}, model_dir(), "embedding.ort").path,
              (std::filesystem::path(model_dir()) / "embedding.ort").string());
}

}  // namespace
