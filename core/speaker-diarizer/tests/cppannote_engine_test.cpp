#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/speaker-diarizer/cppannote-engine.h"
#include "core/speaker-diarizer/embedding-frontend.h"
#include "core/speaker-diarizer/tests/diarization_test_support.h"
#include "tests/support/error_of.h"

using namespace ostrevane;
using namespace ostrevane::cppannote;
using ostrevane::testing::error_of;

namespace {

// Binary mode keeps the model bytes unaltered. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CppAnnoteEngine, BuiltInConfigurationAfterConstruction) {
    auto e = diar_test::engine();
    EXPECT_EQ(e->sample_rate, 16000);
    EXPECT_EQ(e->num_channels, 1);
    // 10 s at 16000 Hz, so this value has to move together with chunk_duration_sec and
    // sample_rate.
    EXPECT_EQ(e->chunk_num_samples, 160000);
    EXPECT_TRUE(e->export_includes_powerset_to_multilabel);
    EXPECT_EQ(e->chunk_step_sec, 1.0);
    EXPECT_EQ(e->chunk_duration_sec, 10.0);
    // 991 samples at 16000 Hz; the step below is 270 samples, so neighbouring frames overlap
    // heavily.
    EXPECT_EQ(e->frame_duration, 0.0619375);
    EXPECT_EQ(e->frame_step, 0.016875);
    EXPECT_EQ(e->min_duration_off, 0.0);
    EXPECT_EQ(e->min_duration_on, 0.0);
    EXPECT_TRUE(e->embedding_exclude_overlap);
    EXPECT_EQ(e->clustering.threshold, 0.6);
    EXPECT_EQ(e->clustering.Fa, 0.07);
    EXPECT_EQ(e->clustering.Fb, 0.8);
    EXPECT_EQ(e->clustering.lda_dimension, 128);
    EXPECT_EQ(e->clustering.max_speakers, 1000000000);
    EXPECT_EQ(e->clustering.num_speakers, -1);
    // The frame and local speaker counts stay 0 until a segmentation run has shown the model's
    // output shape, whereas the embedding dimension is already set by construction.
    EXPECT_EQ(e->num_frames, 0);
    EXPECT_EQ(e->num_local_speakers, 0);
    EXPECT_EQ(e->embedding_dim, 256);
    EXPECT_TRUE(e->fbank_first);
    EXPECT_STREQ(e->segmentation_input_name.get(), "waveforms");
    EXPECT_EQ(e->speaker_count_config, cppannote_config::kSpeakerCount);
}

TEST(CppAnnoteEngine, MissingModelsAndModelSources) {
    const std::string seg = error_of([] { CppAnnoteEngine e({}, diar_test::model("diar_embedding")); });
    EXPECT_EQ(seg,
              "Speaker diarization needs the segmentation model, which is no longer compiled into the library. "
              "Download the diarization models and pass the directory holding them (see "
              "docs/diarization-models.md).");
    const std::string emb = error_of([] { CppAnnoteEngine e(diar_test::model("diar_segmentation"), {}); });
    // rfind with position 0 matches only at the start of the text, so this checks the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(emb.rfind("Speaker diarization needs the speaker embedding model, ", 0), 0u) << emb;
    // A buffer of size 0 beside a path: the path is opened.
    const uint8_t byte = 0;
    DiarizationModelSource seg_source = diar_test::model("diar_segmentation");
    seg_source.data = &byte;
    EXPECT_EQ(error_of([&] { CppAnnoteEngine e(seg_source, diar_test::model("diar_embedding")); }), "no error");
    // Both models from memory, with a path beside them that does not exist.
    const std::vector<char> s = file_bytes(ort_test::fixture("diar_segmentation.ort"));
    const std::vector<char> m = file_bytes(ort_test::fixture("diar_embedding.ort"));
    // The source carries a bare pointer and a size, so the vector must stay alive and unresized
    // while the engine is built from it.
    const DiarizationModelSource s_mem{"/nonexistent", reinterpret_cast<const uint8_t*>(s.data()), s.size()};
    const DiarizationModelSource m_mem{"", reinterpret_cast<const uint8_t*>(m.data()), m.size()};
    EXPECT_EQ(error_of([&] { CppAnnoteEngine e(s_mem, m_mem); }), "no error");
    // A file the runtime cannot read fails with the runtime's error.
    EXPECT_NE(error_of([] { CppAnnoteEngine e({"/nonexistent/segmentation.ort"}, diar_test::model("diar_embedding")); }),
              "no error");
}

// The json_find_ readers return false and leave the output variable as it was when the value is
// absent or of the wrong type. The json_number and json_bool readers throw instead and name the
// key in the message.
TEST(CppAnnoteEngine, ConfigurationReaders) {
    bool flag = true;
    EXPECT_TRUE(json_find_bool(R"({"embedding_exclude_overlap": false})", "embedding_exclude_overlap", flag));
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_FALSE(json_find_bool(R"({"embedding_exclude_overlap": "yes"})", "embedding_exclude_overlap", flag));
    EXPECT_TRUE(flag);
    // The key occurs twice, and the outer value, which is also the first in the text, is the one
    // returned.
    EXPECT_EQ(json_number(R"({"step": 0.5, "inner": {"step": 1}})", "step"), 0.5);
    // A number without a leading digit is accepted, although strict JSON does not allow it.
    EXPECT_EQ(json_number(R"({"x": .5})", "x"), 0.5);
    double value = 7.0;
    EXPECT_FALSE(json_find_number(R"({"x": null})", "x", value));
    EXPECT_EQ(value, 7.0);
    int32_t n = 0;
    // The key is passed as a pattern with its dot escaped: it matches the literal "a.b" here and
    // must not match "aXb" below.
    EXPECT_TRUE(json_find_int(R"({"a.b": 64})", "a\\.b", n));
    EXPECT_EQ(n, 64);
    EXPECT_FALSE(json_find_int(R"({"aXb": 64})", "a\\.b", n));
    EXPECT_EQ(error_of([] { json_number("{}", "duration"); }), "json missing \"duration\"");
    EXPECT_EQ(error_of([] { json_bool("{}", "powerset"); }), "json missing bool \"powerset\"");
    // A minus sign with no digits after it raises an error; the wording is left open.
    EXPECT_NE(error_of([] { json_number(R"({"x": -})", "x"); }), "no error");
    // Without an explicit step, a chunk of 5.0 s yields a tenth of its length, 0.5 s. The next
    // check shows that a given step of 2.5 s takes precedence.
    EXPECT_DOUBLE_EQ(segmentation_chunk_step(R"({"chunk_duration_sec": 5.0})"), 0.5);
    EXPECT_EQ(segmentation_chunk_step(R"({"chunk_duration_sec": 5.0, "chunk_step_sec": 2.5})"), 2.5);
}

// Construction itself probes the embedding model for the fewest samples that give a finite
// embedding, and keeps the result in min_num_samples.
TEST(CppAnnoteEngine, ProbeFindsTheShortestFiniteSpan) {
    auto e = diar_test::engine("diar_segmentation", "diar_embedding_nan_below");
    // 24 frames of 25 ms every 10 ms: 400 + 23 * 160 samples.
    EXPECT_EQ(e->min_num_samples, 4080);
}

// A too short embedding is caught while the engine is built, but a wrong segmentation output type
// or a changing shape shows only when a chunk is run.
TEST(CppAnnoteEngine, UnusableModelsAreRefused) {
    const std::string short_out =
        error_of([] { CppAnnoteEngine e(diar_test::model("diar_segmentation"), diar_test::model("diar_embedding_short")); });
    EXPECT_NE(short_out.find("fewer than the embedding dimension 256"), std::string::npos) << short_out;

    std::vector<float> chunk(160000, 0.0f);
    std::vector<float> out;
    for (const char* name : {"diar_segmentation_half", "diar_segmentation_bytes"}) {
        auto e = diar_test::engine(name);
        const std::string message = error_of([&] { run_segmentation_ort_single(*e, out, chunk.data()); });
        EXPECT_NE(message.find("segmentation model: output 'segmentation' is not a float tensor"), std::string::npos)
            << name << ": " << message;
        // The failed run must leave the count at 0, so that the engine does not pass for one whose
        // output shape is known.
        EXPECT_EQ(e->num_frames, 0);
    }

    auto e = diar_test::engine("diar_segmentation_changing");
    run_segmentation_ort_single(*e, out, chunk.data());
    EXPECT_EQ(e->num_frames, 589);
    EXPECT_EQ(e->num_local_speakers, 3);
    for (int i = 0; i < 160000; ++i) chunk[i] = 0.3f * std::sin(i * 0.05f);
    EXPECT_EQ(error_of([&] { run_segmentation_ort_single(*e, out, chunk.data()); }),
              "ORT output shape changed across chunks");
    EXPECT_EQ(e->num_frames, 589);
}

TEST(CppAnnoteSegmentation, StandInTellsTheVoicesApart) {
    auto e = diar_test::engine();
    const diar_test::TwoVoices voices = diar_test::two_voices();
    // The later chunk ends at 13 * 16000 + 160000 = 368000 samples, so this bound keeps both reads
    // inside the recording. It has to be an ASSERT, since going on would read past the buffer.
    ASSERT_GT(voices.samples.size(), 400000u);
    std::vector<float> out;
    // A chunk from 1 s (the low voice) and one from 13 s (the high voice).
    for (const auto& [offset, speaker] : {std::pair{16000, 0}, std::pair{13 * 16000, 1}}) {
        run_segmentation_ort_single(*e, out, voices.samples.data() + offset);
        ASSERT_EQ(out.size(), 589u * 3);
        int active[3] = {0, 0, 0};
        for (int f = 0; f < 589; ++f) {
            for (int s = 0; s < 3; ++s) {
                EXPECT_TRUE(out[f * 3 + s] == 0.0f || out[f * 3 + s] == 1.0f);
                // The comparison adds 1 for an active frame, so active[s] ends as the number of
                // frames, out of 589, in which local speaker s talks.
                active[s] += out[f * 3 + s] > 0.5f;
            }
        }
        // The bounds leave room for stray frames at the edges: the expected voice needs over 300
        // of 589 frames, the other fewer than 30, and the third slot none.
        EXPECT_GT(active[speaker], 300) << offset;
        EXPECT_LT(active[1 - speaker], 30) << offset;
        EXPECT_EQ(active[2], 0);
    }
}

TEST(CppAnnoteSegmentation, ResampleAndExtract) {
    // Output samples are placed by their centres and interpolated linearly. Doubling the rate puts
    // sample 1 at 1.5 * 0.5 - 0.5 = 0.25, and positions outside the input take the nearest end
    // value, hence the plain 0 and 2.
    EXPECT_EQ(resample({0, 1, 2}, 8000, 16000), (std::vector<float>{0, 0.25f, 0.75f, 1.25f, 1.75f, 2}));
    // Halving the rate puts the samples at 0.5 and 2.5, midway between two inputs.
    EXPECT_EQ(resample({0, 1, 2, 3}, 16000, 8000), (std::vector<float>{0.5f, 2.5f}));
    EXPECT_EQ(resample({4, 5}, 16000, 16000), (std::vector<float>{4, 5}));
    // Empty input returns before the rates are checked, so a rate of 0 passes here and fails on
    // the next line, where there is a sample.
    EXPECT_EQ(resample({}, 0, 16000), std::vector<float>{});
    EXPECT_EQ(error_of([] { resample({1}, 0, 16000); }), "resample: bad sample rate");
    const float buffer[3] = {1, 2, 3};
    std::vector<float> out;
    // The start may be negative: the two positions before the buffer become zeros. Positions past
    // its end are zero-filled too, as the last case shows.
    extract_chunk(out, buffer, 3, -2, 5, 1);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 2, 3}));
    // With 2 as the last argument the whole padded span is written twice, one copy after the
    // other, not interleaved.
    extract_chunk(out, buffer, 3, -2, 5, 2);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 2, 3, 0, 0, 1, 2, 3}));
    extract_chunk(out, buffer, 3, 2, 3, 1);
    EXPECT_EQ(out, (std::vector<float>{3, 0, 0}));
}

// The expected lengths follow from the end of the last chunk: 10 s / 0.016875 = 592.6 rounds to
// 593, plus one is 594, while 11 s gives 652 + 1 and 12 s gives 711 + 1.
TEST(CppAnnoteSegmentation, AggregateOnTheBuiltInGrid) {
    const double fd = 0.0619375, fs = 0.016875;
    for (const auto& [chunks, frames] : {std::pair{1, 594}, std::pair{2, 653}, std::pair{3, 712}}) {
        std::vector<float> scores(static_cast<size_t>(chunks) * 589, 1.0f);
        std::vector<float> out;
        int32_t n = 0;
        aggregate(scores, chunks, 589, 1, 0.0, 10.0, 1.0, fd, fs, true, 1e-12f, -1.0f, out, n);
        EXPECT_EQ(n, frames);
        // All scores are 1 and the output is a sum, not an average, so each value is the number of
        // chunks that cover the frame. Frame 588 is the last one of chunk 0.
        EXPECT_EQ(out[588], static_cast<float>(chunks));
        EXPECT_EQ(out[589], chunks == 1 ? -1.0f : static_cast<float>(chunks - 1)) << chunks;  // missing past F
        if (chunks == 3) {
            // Chunks 1 and 2 start at global frames 59 and 119.
            EXPECT_EQ(out[58], 1.0f);
            EXPECT_EQ(out[59], 2.0f);
            EXPECT_EQ(out[118], 2.0f);
            EXPECT_EQ(out[119], 3.0f);
        }
    }
    std::vector<float> out;
    int32_t n = 0;
    // Having no chunks is an error, not an empty result.
    EXPECT_EQ(error_of([&] { aggregate({}, 0, 589, 1, 0.0, 10.0, 1.0, fd, fs, true, 1e-12f, 0.0f, out, n); }),
              "aggregate: non-positive num_out_frames");

    // Three chunks one frame step apart see frame 2 with sums 1, 2 and NaN:
    // the average 1.5 counts as 2.
    const float nan = std::nanf("");
    std::vector<float> seg(3 * 3 * 2, 0.0f);
    // Each chunk starts one frame later, so global frame 2 is chunk index plus local frame: 0 + 2,
    // 1 + 1 and 2 + 0.
    auto at = [&](int c, int f, int s) -> float& { return seg[(c * 3 + f) * 2 + s]; };
    at(0, 2, 0) = 1;                          // chunk 0, frame 2: sum 1
    at(1, 1, 0) = 1, at(1, 1, 1) = 1;         // chunk 1, frame 1: sum 2
    at(2, 0, 0) = nan;                        // chunk 2, frame 0: NaN
    double start = 0.0, duration = 3 * fs;
    // The chunk with NaN is left out of both sum and divisor, which gives (1 + 2) / 2 = 1.5.
    const std::vector<uint8_t> count = speaker_count(seg, 3, 3, 2, start, fs, duration, fd, fs, n);
    ASSERT_GE(count.size(), 3u);
    EXPECT_EQ(count[2], 2);
}

TEST(CppAnnoteSegmentation, TrimDropsTheWarmUp) {
    std::vector<float> scores(2 * 589);
    // Each score is its own frame number within the chunk, so the first value left after trimming
    // tells how many frames were cut.
    for (size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<float>(i % 589);
    uint64_t F = 589;
    double start = 0.0, duration = 10.0;
    // A tenth of 589 is 58.9, rounded to 59 frames at each end, leaving 589 - 118 = 471. F, start
    // and duration are updated in place: 1 s goes from each side of the 10 s.
    trim(scores, 2, F, 1, 0.1, 0.1, start, duration);
    EXPECT_EQ(F, 471u);
    EXPECT_EQ(scores.size(), 2u * 471);
    EXPECT_EQ(scores[0], 59.0f);
    EXPECT_EQ(scores[471], 59.0f);
    EXPECT_DOUBLE_EQ(start, 1.0);
    EXPECT_DOUBLE_EQ(duration, 8.0);
    // F is 471 by now, and cutting half from each end leaves no frame.
    EXPECT_EQ(error_of([&] { trim(scores, 2, F, 1, 0.5, 0.5, start, duration); }), "trim: warm_up removes all frames");
}

TEST(CppAnnoteDecode, BinarizeSupportAndArgsort) {
    const float values[5] = {0, 1, 1, 0, 1};
    std::vector<Segment> segments;
    // A segment opens at the centre of its first active frame and closes at the centre of the
    // first inactive one. The run that starts in the last frame has nothing after it to close it,
    // so it ends where it starts.
    binarize_track(values, 5, 0.0, 0.0619375, 0.016875, 0.5, 0.5, 0.0, 0.0, segments);
    auto t = [](int i) { return i * 0.016875 + 0.03096875; };
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_DOUBLE_EQ(segments[0].start, t(1));
    EXPECT_DOUBLE_EQ(segments[0].end, t(3));
    EXPECT_DOUBLE_EQ(segments[1].start, t(4));
    EXPECT_DOUBLE_EQ(segments[1].end, t(4));

    const std::vector<Segment> three = {{3, 4}, {0, 1}, {1.3, 2}};
    // The input is sorted by start first. The 0.3 s gap between 1 and 1.3 is bridged at 0.5 but
    // not at 0.2, and the 1 s gap before 3 stays in both cases.
    EXPECT_EQ(support_segments(three, 0.5), (std::vector<Segment>{{0, 2}, {3, 4}}));
    EXPECT_EQ(support_segments(three, 0.2), (std::vector<Segment>{{0, 1}, {1.3, 2}, {3, 4}}));
    EXPECT_EQ(error_of([] { support_segments({{0, 1}, {1, 1}}, 0.5); }),
              "segment_gap: gap with empty segment is undefined");
    // An empty segment adds nothing to a union; otherwise the result would stretch back to 0.
    EXPECT_EQ(segment_union({0, 0}, {1, 2}), (Segment{1, 2}));
    std::vector<Segment> mixed = {{0, 0.5}, {1, 3}};
    remove_short_segments(mixed, 1.0);
    EXPECT_EQ(mixed, (std::vector<Segment>{{1, 3}}));

    const float row[4] = {0.5f, 2.0f, 0.5f, 3.0f};
    // Equal values keep their index order, 0 before 2, which makes the choice between tied
    // speakers repeatable.
    EXPECT_EQ(argsort_descending(row, 4), (std::vector<int32_t>{3, 1, 0, 2}));
}

TEST(CppAnnoteDecode, ReconstructLimitsTheCountToTheClusters) {
    // One chunk of 2 frames and 2 local speakers.
    const std::vector<float> seg = {1, 1, 1, 1};
    std::vector<float> out;
    int32_t K = 0;
    const double fd = 0.0619375, fs = 0.016875;
    // Both local speakers in one cluster; a count of 2 gives that one speaker.
    reconstruct(out, seg, 1, 2, 2, 0.0, 2 * fs, 1.0, {0, 0}, {2, 2, 2}, 0.0, fd, fs, K);
    EXPECT_EQ(K, 2);  // widened to the largest count
    EXPECT_EQ(out[0] + out[1], 2.0f);
    // Two equally active clusters and a count of 1: the smaller id.
    reconstruct(out, seg, 1, 2, 2, 0.0, 2 * fs, 1.0, {1, 0}, {1, 1, 0}, 0.0, fd, fs, K);
    ASSERT_EQ(K, 2);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.0f);
    // With every local speaker at the negative id -2 there is no cluster to build a column from.
    EXPECT_EQ(error_of([&] { reconstruct(out, seg, 1, 2, 2, 0.0, 1.0, 1.0, {-2, -2}, {0}, 0.0, fd, fs, K); }),
              "reconstruct: no positive cluster ids");
}

TEST(CppAnnoteDecode, EmbeddingWeightsFollowTheMinFramesRule) {
    auto e = diar_test::engine();
    std::vector<float> chunk(160000);
    for (int i = 0; i < 160000; ++i) chunk[i] = 0.2f * std::sin(i * 0.03f) + 0.05f * std::sin(i * 0.9f);
    std::vector<float> seg_out;
    run_segmentation_ort_single(*e, seg_out, chunk.data());  // fixes F = 589, S = 3

    std::vector<float> out;
    std::vector<float> silent(589 * 3, 0.0f);
    // A speaker with no active frame gets an embedding of NaN throughout, not zeros, so it can be
    // told apart later.
    run_embedding_ort_single(*e, out, chunk.data(), silent.data());
    ASSERT_EQ(out.size(), 3u * 256);
    for (float v : out) EXPECT_TRUE(std::isnan(v));

    std::vector<float> features;
    int32_t frames = 0, dim = 0;
    compute_embedding_fbank(16000.0f, 80, 25.0f, 10.0f, chunk.data(), 160000, features, frames, dim);
    // Computes the reference by calling the session with a chosen mask, bypassing the engine's own
    // choice of weights. The mask has 589 segmentation frames, not one entry per feature frame.
    auto direct = [&](const std::vector<float>& weights) {
        std::vector<float> v(256);
        run_embedding_session(*e->embedding_session, e->memory_info, e->allocator, true, features.data(), frames, dim,
                              weights.data(), 589, v.data(), 256);
        return v;
    };
    // The stand-in embeds any span of one frame (400 samples), so min_frames
    // is ceil(400 * 589 / 160000) = 2: speaker 0, active in 100 frames, 98 of
    // them with speaker 1, has 2 clean frames and is embedded over its whole
    // activity; with 3 clean frames, over the clean frames only.
    ASSERT_EQ(e->min_num_samples, 400);
    for (int clean_frames : {2, 3}) {
        std::vector<float> seg(589 * 3, 0.0f);
        std::vector<float> activity(589, 0.0f), clean(589, 0.0f);
        for (int f = 100; f < 200; ++f) {
            seg[f * 3] = 1.0f;
            activity[f] = 1.0f;
            if (f < 100 + clean_frames) clean[f] = 1.0f;
            else seg[f * 3 + 1] = 1.0f;
        }
        run_embedding_ort_single(*e, out, chunk.data(), seg.data());
        // Two clean frames do not exceed min_frames, so the whole activity is expected; three do,
        // so only the clean ones. The loop below reads the first 256 values, which belong to
        // speaker 0.
        const std::vector<float> expected = direct(clean_frames > 2 ? clean : activity);
        for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(out[i], expected[i]) << clean_frames << " " << i;
    }
}

TEST(CppAnnoteDecode, SilentWindowGivesNoTurns) {
    auto e = diar_test::engine();
    std::vector<float> chunk(160000, 0.0f);
    std::vector<float> seg, emb;
    run_segmentation_ort_single(*e, seg, chunk.data());
    run_embedding_ort_single(*e, emb, chunk.data(), seg.data());
    // The turn and the two times are put in beforehand to show what the call resets: old turns and
    // decode_seconds are cleared, while caller_total_seconds is left to the caller.
    std::vector<DiarizationTurn> turns = {{1, 2, 3}};
    ClusterDecodeStats stats;
    stats.decode_seconds = 5.0;
    stats.caller_total_seconds = 9.0;
    cluster_and_decode(*e, turns, seg, emb, 1, stats, 0.0, 0.0);
    EXPECT_TRUE(turns.empty());
    EXPECT_EQ(stats.decode_seconds, 0.0);
    EXPECT_EQ(stats.num_chunks, 1u);
    EXPECT_EQ(stats.num_frames, 589u);
    EXPECT_EQ(stats.num_local_speakers, 3u);
    EXPECT_EQ(stats.caller_total_seconds, 9.0);

    // This engine has run no segmentation, so its frame and speaker counts are still 0 and
    // decoding must refuse it, even though seg and emb are filled.
    CppAnnoteEngine fresh(diar_test::model("diar_segmentation"), diar_test::model("diar_embedding"));
    EXPECT_EQ(error_of([&] { cluster_and_decode(fresh, turns, seg, emb, 1, stats, 0.0, 0.0); }),
              "cluster_and_decode: segmentation dimensions not yet discovered");
}

TEST(DiarizationResults, WriteJsonExactly) {
    DiarizationResults results;
    results.turns = {{0.1, 1.5, 0}, {12.0, 13.25, 1}};
    std::ostringstream text;
    results.write_json(text);
    // Times are written with 17 significant digits, enough to read the same double back: 0.1
    // appears as 0.10000000000000001, while 12.0 is simply 12.
    EXPECT_EQ(text.str(),
              "{\n  \"turns\": [\n"
              "    {\"start\": 0.10000000000000001, \"end\": 1.5, \"speaker\": 0},\n"
              "    {\"start\": 12, \"end\": 13.25, \"speaker\": 1}\n"
              "  ]\n}\n");
    const std::string path = ::testing::TempDir() + "/diarization_turns.json";
    results.write_json(path);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text.str());

    std::ostringstream none;
    // No turns still gives a complete document with an empty array.
    DiarizationResults{}.write_json(none);
    EXPECT_EQ(none.str(), "{\n  \"turns\": [\n  ]\n}\n");
    EXPECT_EQ(error_of([&] { results.write_json(std::string("/nonexistent/dir/turns.json")); }),
              "DiarizationResults::write_json: open failed: /nonexistent/dir/turns.json");
}

}  // namespace
