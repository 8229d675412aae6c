/*
 * Drives the diarizer through streams and one-shot calls, using test models and a recording in
 * which two voices take turns. Audio goes in by chunks, spans are read back at any time, and
 * finishing a stream runs one last pass. Speaker ids are compared over time ranges, since single
 * spans may move when speech is clustered again. The tests also separate errors that are thrown,
 * such as unknown streams or bad settings, from analysis failures that are logged while the stream
 * goes on.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/speaker-diarizer/speaker-diarizer.h"
#include "core/speaker-diarizer/tests/diarization_test_support.h"
#include "tests/support/error_of.h"

using namespace ostrevane;
using ostrevane::testing::error_of;

namespace {

SpeakerDiarizerConfig config_of(const std::string& segmentation = "diar_segmentation") {
    SpeakerDiarizerConfig c;
    c.segmentation_model = diar_test::model(segmentation);
    c.embedding_model = diar_test::model("diar_embedding");
    return c;
}

std::set<uint32_t> indexes_of(const std::vector<SpeakerSpan>& spans) {
    std::set<uint32_t> out;
    for (const SpeakerSpan& s : spans) out.insert(s.speaker_index);
    return out;
}

// The id of the speaker who talks longest in [from, to).
uint64_t speaker_over(const std::vector<SpeakerSpan>& spans, double from, double to) {
    // Spans are clipped to the range before they are added up: a span from 8 to 12 s counts for 1
    // s in the range 2 to 9. Spans outside it would give a negative length and are clamped to 0.
    std::map<uint64_t, double> share;
    for (const SpeakerSpan& s : spans) {
        share[s.speaker_id] += std::max(0.0, std::min<double>(s.start_time + s.duration, to) - std::max<double>(s.start_time, from));
    }
    // An id of 0 means that nobody spoke in the range. On a tie the smaller id wins, as the map is
    // ordered and the comparison is strict.
    uint64_t best = 0;
    double most = 0.0;
    for (const auto& [id, seconds] : share) {
        if (seconds > most) most = seconds, best = id;
    }
    return best;
}

TEST(SpeakerDiarizer, StreamKeepsItsSpeakersAcrossReclusterings) {
    const diar_test::TwoVoices voices = diar_test::two_voices();
    SpeakerDiarizer diarizer(config_of());
    const int id = diarizer.create_stream();
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(diarizer.get_speaker_spans(id).empty());

    // After each re-clustering, the speaker of the first turn keeps its id.
    uint64_t first_speaker = 0;
    size_t checks = 0;
    // Audio arrives in half-second chunks of 8000 samples; the last one may be shorter.
    for (size_t at = 0; at < voices.samples.size(); at += 8000) {
        diarizer.add_audio_to_stream(id, voices.samples.data() + at,
                                     std::min<size_t>(8000, voices.samples.size() - at), 16000);
        const std::vector<SpeakerSpan> spans = diarizer.get_speaker_spans(id);
        // Checks start with the chunk at 8 s, then follow every 4 s. The first result becomes the
        // expected id, and later ones must match it even though the clusters have been computed
        // again.
        if (at >= 8 * 16000 && at % (4 * 16000) == 0) {
            const uint64_t now = speaker_over(spans, 2.0, 9.0);
            if (first_speaker == 0) first_speaker = now;
            EXPECT_EQ(now, first_speaker) << "at " << at / 16000.0 << " s";
            ++checks;
        }
    }
    // Without this count, a recording that is too short would skip the comparisons and still pass.
    EXPECT_GE(checks, 8u);
    const std::vector<SpeakerSpan> final_spans = diarizer.finish_stream(id);
    EXPECT_EQ(indexes_of(final_spans), (std::set<uint32_t>{0, 1}));
    EXPECT_EQ(speaker_over(final_spans, 2.0, 9.0), first_speaker);
    // One second is left out on each side of a join, so a slightly misplaced boundary cannot
    // change who talks longest.
    const uint64_t second = speaker_over(final_spans, voices.joins[0] + 1.0, voices.joins[1] - 1.0);
    EXPECT_NE(second, first_speaker);
    EXPECT_EQ(speaker_over(final_spans, voices.joins[1] + 1.0, voices.joins[2] - 1.0), first_speaker);
    EXPECT_EQ(speaker_over(final_spans, voices.joins[2] + 1.0, voices.joins[2] + 9.0), second);
    // No new clustering: the same spans.
    EXPECT_EQ(diarizer.get_speaker_spans(id), final_spans);
    EXPECT_EQ(diarizer.get_speaker_spans(id), final_spans);

    // A second stream's first speaker continues the numbering, and so does a
    // one-shot diarization.
    const int other = diarizer.create_stream();
    EXPECT_EQ(other, 2);
    diarizer.add_audio_to_stream(other, voices.samples.data(), 3 * 16000, 16000);
    const std::vector<SpeakerSpan> other_spans = diarizer.get_speaker_spans(other);
    ASSERT_FALSE(other_spans.empty());
    // Speaker indexes are shared across the whole diarizer: the first stream took 0 and 1, so this
    // one gets 2, the one-shot call below gets 3 and 4, and the reset stream gets 5.
    EXPECT_EQ(other_spans.front().speaker_index, 2u);
    const std::vector<SpeakerSpan> whole = diarizer.diarize(voices.samples.data(), voices.samples.size(), 16000);
    EXPECT_EQ(indexes_of(whole), (std::set<uint32_t>{3, 4}));

    // A reset stream starts empty and gives out new speakers.
    diarizer.reset_stream(id);
    EXPECT_TRUE(diarizer.get_speaker_spans(id).empty());
    diarizer.add_audio_to_stream(id, voices.samples.data(), 3 * 16000, 16000);
    EXPECT_EQ(indexes_of(diarizer.get_speaker_spans(id)), (std::set<uint32_t>{5}));
}

TEST(SpeakerDiarizer, UnknownStreamsAndBadConfigurations) {
    SpeakerDiarizer diarizer(config_of());
    // Freeing an id that was never given out, or freeing one twice, does nothing; the other calls
    // on such an id throw.
    diarizer.free_stream(9);
    const int id = diarizer.create_stream();
    diarizer.free_stream(id);
    diarizer.free_stream(id);
    EXPECT_EQ(error_of([&] { diarizer.reset_stream(-3); }), "SpeakerDiarizer: invalid stream ID -3");
    EXPECT_EQ(error_of([&] { diarizer.get_speaker_spans(id); }), "SpeakerDiarizer: invalid stream ID 1");
    // The stream id is checked even when there is no audio to add, so an empty call cannot hide a
    // stale id.
    EXPECT_EQ(error_of([&] { diarizer.add_audio_to_stream(id, nullptr, 0, 16000); }),
              "SpeakerDiarizer: invalid stream ID 1");
    EXPECT_EQ(error_of([&] { diarizer.finish_stream(5); }), "SpeakerDiarizer: invalid stream ID 5");
    // Stream 1 was freed, but its number is not given out again, so an old id cannot reach a newer
    // stream.
    EXPECT_EQ(diarizer.create_stream(), 2);

    SpeakerDiarizerConfig bad = config_of();
    bad.analyze_cadence = 11.0;
    // The constructor accepts the bad cadence. The limit of 10 is enforced when a session is
    // needed, by both the one-shot call and stream creation.
    SpeakerDiarizer strict(bad);
    const float sample = 0.0f;
    EXPECT_EQ(error_of([&] { strict.diarize(&sample, 1, 16000); }),
              "StreamingDiarizationConfig::analyze_cadence must be >0 and <=10");
    EXPECT_EQ(error_of([&] { strict.create_stream(); }),
              "StreamingDiarizationConfig::analyze_cadence must be >0 and <=10");

    SpeakerDiarizerConfig missing = config_of();
    // A missing model is different: it already fails in the constructor.
    missing.embedding_model = {};
    EXPECT_EQ(error_of([&] { SpeakerDiarizer d(missing); }).rfind("Speaker diarization needs the speaker embedding", 0),
              0u);
}

TEST(SpeakerDiarizer, FailuresAreLoggedAndTheStreamGoesOn) {
    // The changing model gives 589 frames for the silent first chunk and 588
    // for every other, so every later analysis fails.
    std::vector<float> audio(14 * 16000, 0.0f);
    const diar_test::TwoVoices voices = diar_test::two_voices();
    // The speech fills seconds 10 to 14, so the first analysis sees silence alone and later ones
    // see another chunk.
    std::copy_n(voices.samples.begin(), 4 * 16000, audio.begin() + 10 * 16000);
    SpeakerDiarizer diarizer(config_of("diar_segmentation_changing"));
    const int id = diarizer.create_stream();

    ::testing::internal::CaptureStderr();
    diarizer.add_audio_to_stream(id, audio.data(), 10 * 16000, 16000);  // the silent chunk
    diarizer.add_audio_to_stream(id, audio.data() + 10 * 16000, 4 * 16000, 16000);
    diarizer.add_audio_to_stream(id, audio.data() + 10 * 16000, 16000, 16000);
    const float one = 0.1f;
    // A sample rate of 0 is logged as a failed refresh and does not throw, unlike an unknown
    // stream id.
    diarizer.add_audio_to_stream(id, &one, 1, 0);
    const std::string refresh = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(refresh.find("speaker-diarizer.cpp:"), std::string::npos) << refresh;
    EXPECT_NE(refresh.find(":add_audio_to_stream(): Speaker diarization refresh failed (will retry): ORT output "
                           "shape changed across chunks\n"),
              std::string::npos)
        << refresh;
    EXPECT_NE(refresh.find("refresh failed (will retry): StreamingDiarizationSession: sample_rate must be positive"),
              std::string::npos);
    // The captured text must begin with the thread prefix, so nothing else may be written to
    // stderr before the first log entry.
    EXPECT_EQ(refresh.rfind("Thread ", 0), 0u);

    ::testing::internal::CaptureStderr();
    const std::vector<SpeakerSpan> spans = diarizer.finish_stream(id);
    const std::string final_pass = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(final_pass.find(":finish_stream(): Final speaker diarization pass failed: ORT output shape changed"),
              std::string::npos)
        << final_pass;
    // When the final pass fails, the spans from before it are returned, and the stream can still
    // be queried.
    EXPECT_EQ(spans, diarizer.get_speaker_spans(id));

    ::testing::internal::CaptureStderr();
    // A one-shot call has no earlier result to fall back on, so a failed analysis gives an empty
    // list and a log entry.
    EXPECT_TRUE(diarizer.diarize(audio.data(), audio.size(), 16000).empty());
    const std::string one_shot = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(one_shot.find(":diarize(): Speaker diarization failed: ORT output shape changed across chunks\n"),
              std::string::npos)
        << one_shot;
}

}  // namespace
