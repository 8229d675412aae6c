// Decoding through the stand-in recognition models, whose scripted decoders
// give known tokens whatever audio they hear, so texts, budgets, key-term
// effects and word times are exact.

#include "core/ostrevane-utils/debug-utils.h"
#include "core/transcriber/tests/speech_audio.h"
#include "core/transcriber/transcriber.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

namespace fx = recognition_fixtures;
namespace fs = std::filesystem;
using ostrevane::testing::TempDir;
using ostrevane::testing::error_of;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A model folder of the stand-ins; the folder string must outlive the options.
TranscriberOptions model_options(const std::string& folder, int32_t arch, const Pairs& pairs = {}) {
    TranscriberOptions options;
    options.model_source = kModelSourceFiles;
    // The options hold a bare pointer into the string, not a copy of it.
    options.model_path = folder.c_str();
    options.model_arch = arch;
    apply_transcriber_options(options, pairs);
    return options;
}

// A threshold of 0 makes all audio one segment, so one buffer is one line.
const Pairs kOneSegment = {{"vad_threshold", "0"}, {"vad_max_segment_duration", "0"}};

// The first list is taken by value, so the shared kOneSegment stays as it is; the extra pairs go
// after its own.
Pairs with(Pairs pairs, const Pairs& more) {
    pairs.insert(pairs.end(), more.begin(), more.end());
    return pairs;
}

// The level is the same throughout, since the scripted decoders do not depend on what is said. The
// length is what counts: it sets how many tokens may be decoded, and 0.25 s gives 4000 samples.
std::vector<float> seconds_of_audio(double seconds) {
    return std::vector<float>(static_cast<size_t>(seconds * 16000), 0.05f);
}

// Keeps a null text apart from an empty one, because the tests expect null for a failed decode and
// an empty string for a line not yet decoded.
std::string text_of(const TranscriptLine& line) { return line.text ? line.text : "<null>"; }

// Each test calls make before any other helper, since they all go through the transcriber pointer,
// which is null until then.
class StreamingDecodeTest : public ::testing::Test {
protected:
    // Copies the folder name into the member first, so that the pointer kept in the options
    // outlives this call even when the argument was a temporary. Calling it again within a test
    // replaces the transcriber.
    void make(const Pairs& pairs, const std::string& folder = fx::folder("streaming")) {
        folder_ = folder;
        transcriber = std::make_unique<Transcriber>(model_options(folder_, 2, pairs));
    }
    Transcript* whole(double seconds, uint32_t flags = 0) {
        const std::vector<float> audio = seconds_of_audio(seconds);
        Transcript* t = nullptr;
        transcriber->transcribe_without_streaming(audio.data(), audio.size(), 16000, flags, &t);
        return t;
    }
    // One step of a live stream: feeds the audio, then transcribes at once, so each call gives the
    // lines as they stand after that much sound.
    Transcript* add(int32_t id, double seconds, uint32_t flags = 0) {
        const std::vector<float> audio = seconds_of_audio(seconds);
        transcriber->add_audio_to_stream(id, audio.data(), audio.size(), 16000);
        Transcript* t = nullptr;
        transcriber->transcribe_stream(id, flags, &t);
        return t;
    }
    int32_t started_stream() {
        const int32_t id = transcriber->create_stream();
        transcriber->start_stream(id);
        return id;
    }

    // Declared before the transcriber and so destroyed after it, which keeps the path alive for as
    // long as the transcriber is.
    std::string folder_;
    std::unique_ptr<Transcriber> transcriber;
};

TEST_F(StreamingDecodeTest, WholeSegmentsReadTheScript) {
    make(kOneSegment);
    // Three seconds allow enough tokens for the whole script; shorter audio cuts it off, as the
    // tests with 1 s and 1.5 s show.
    const Transcript* t = whole(3.0);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_EQ(text_of(t->lines[0]), fx::streaming_text());
    EXPECT_TRUE(t->lines[0].is_complete);
    EXPECT_TRUE(t->lines[0].has_text_changed);
}

TEST_F(StreamingDecodeTest, ProvidersThatAreNotHereAreLoggedAndTheCpuRuns) {
    ::testing::internal::CaptureStderr();
    // The transcriber is built while stderr is captured, because the provider's failure is logged
    // during loading and does not throw.
    make(with(kOneSegment, {{"ort_providers", "coreml"}}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ORT Error"), std::string::npos) << log;
    EXPECT_EQ(text_of(whole(3.0)->lines[0]), fx::streaming_text());
    // This time the option has its singular name, and naming the cpu outright must give the same
    // text as falling back to it.
    make(with(kOneSegment, {{"ort_provider", "cpu"}}));
    EXPECT_EQ(text_of(whole(3.0)->lines[0]), fx::streaming_text());
}

TEST_F(StreamingDecodeTest, TheBudgetIsTokensPerSecondOfTheSegment) {
    // 3 s at 1.5 tokens a second: five greedy steps.
    make(with(kOneSegment, {{"max_tokens_per_second", "1.5"}}));
    // 3 times 1.5 is 4.5, which is rounded up to five, so the script stops long before its end.
    const Transcript* t = whole(3.0);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_EQ(text_of(t->lines[0]), "the blacksmith of the");
}

TEST_F(StreamingDecodeTest, GrowingLinesAreRecheckedAndCompleteAfterStop) {
    // With one segment for all audio, each later piece extends the same line instead of opening
    // another.
    make(kOneSegment);
    const int32_t id = started_stream();
    Transcript* t = add(id, 0.5);
    ASSERT_EQ(t->line_count, 1u);
    const std::string first = text_of(t->lines[0]);
    // The id is kept to show that the line is updated in place as it grows.
    const uint64_t line_id = t->lines[0].id;
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(t->lines[0].is_complete);
    EXPECT_TRUE(t->lines[0].is_new);

    std::string previous = first;
    for (int i = 0; i < 6; ++i) {
        t = add(id, 0.5);
        ASSERT_EQ(t->line_count, 1u);
        EXPECT_EQ(t->lines[0].id, line_id);
        EXPECT_FALSE(t->lines[0].is_new);
        const std::string now = text_of(t->lines[0]);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the new text begins with the old.
        EXPECT_EQ(now.rfind(previous, 0), 0u) << now << " after " << previous;  // the hypothesis stands
        previous = now;
    }
    // The loop would also pass if the text stood still, so growth has to be checked apart.
    EXPECT_GT(previous.size(), first.size());
    transcriber->stop_stream(id);
    // Stopping does not itself refresh the transcript; this further call completes the line and
    // decodes what was left.
    transcriber->transcribe_stream(id, 0, &t);
    EXPECT_TRUE(t->lines[0].is_complete);
    EXPECT_EQ(text_of(t->lines[0]), fx::streaming_text());
}

TEST_F(StreamingDecodeTest, TheLastShortPieceOfAFinishedSegmentIsHeard) {
    // 1024 samples are less than one 1280-sample piece: only the final,
    // shorter piece gives the model anything to decode.
    make(kOneSegment);
    const std::vector<float> audio(1024, 0.05f);
    Transcript* t = nullptr;
    transcriber->transcribe_without_streaming(audio.data(), audio.size(), 16000, 0, &t);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_EQ(text_of(t->lines[0]), "the");  // one token for 64 ms
}

TEST_F(StreamingDecodeTest, LinesOfTwoStreamsTakeTurnsWithTheDecodingState) {
    make(kOneSegment);
    // Both streams belong to one transcriber and share its decoding state. Taking turns checks
    // that neither line picks up tokens from the other.
    const int32_t a = started_stream();
    const int32_t b = started_stream();
    // Six rounds give stream a 3 s, enough for the whole script, and stream b 1.5 s, enough for
    // part of it.
    for (int i = 0; i < 6; ++i) {
        add(a, 0.5);
        add(b, 0.25, kTranscribeNow);  // each switch starts the other line afresh from its first sample
    }
    Transcript* ta = nullptr;
    Transcript* tb = nullptr;
    transcriber->stop_stream(a);
    transcriber->transcribe_stream(a, 0, &ta);
    transcriber->stop_stream(b);
    transcriber->transcribe_stream(b, 0, &tb);
    // The first stream's transcript is read after the second's last pass, so each stream must keep
    // a transcript of its own.
    EXPECT_EQ(text_of(ta->lines[0]), fx::streaming_text());
    EXPECT_EQ(text_of(tb->lines[0]), "the blacksmith of the village sharpens swords for");  // 1.5 s: ten tokens
    // Line ids must differ between streams too, not just within one.
    EXPECT_NE(ta->lines[0].id, tb->lines[0].id);
}

TEST_F(StreamingDecodeTest, KeyTermsSteerTheDecodeAndCanBeReplaced) {
    make(with(kOneSegment, {{"keyterms", "Rattay"}}));
    EXPECT_EQ(text_of(whole(3.0)->lines[0]), fx::streaming_text_with_rattay());
    // An empty list removes the bias on the living transcriber, and the next decode reads the
    // plain script again.
    transcriber->set_keyterms({});
    EXPECT_EQ(text_of(whole(3.0)->lines[0]), fx::streaming_text());
    transcriber->set_context("Rattay Rattay the", 0);  // " the" is one token: not a term
    // The term occurs twice in the context but is listed once.
    EXPECT_EQ(transcriber->keyterms(), std::vector<std::string>{"Rattay"});
    EXPECT_EQ(text_of(whole(3.0)->lines[0]), fx::streaming_text_with_rattay());
}

TEST_F(StreamingDecodeTest, SpeculativeAndGreedyGrowthWithKeyTerms) {
    // The two ways of decoding must end in the same text, also when key terms change which tokens
    // win. The mode is printed on failure to tell the rounds apart.
    for (const char* speculative : {"true", "false"}) {
        make(with(kOneSegment, {{"keyterms", "Rattay"}, {"use_speculative_decoding", speculative}}));
        const int32_t id = started_stream();
        // Feeding the 3 s in six pieces takes the decode through repeated growth, where the
        // key-term test above decodes a whole buffer in one pass.
        for (int i = 0; i < 6; ++i) add(id, 0.5);
        transcriber->stop_stream(id);
        Transcript* t = nullptr;
        transcriber->transcribe_stream(id, 0, &t);
        EXPECT_EQ(text_of(t->lines[0]), fx::streaming_text_with_rattay()) << speculative;
    }
}

TEST_F(StreamingDecodeTest, IncompleteLinesStayEmptyWhenNotDecoded) {
    make(with(kOneSegment, {{"decode_incomplete_lines", "false"}}));
    const int32_t id = started_stream();
    Transcript* t = add(id, 1.0);
    ASSERT_EQ(t->line_count, 1u);
    // The line exists with an empty string, not null. The check is fatal so that the comparison
    // below has a string to read.
    ASSERT_NE(t->lines[0].text, nullptr);
    EXPECT_STREQ(t->lines[0].text, "");
    transcriber->stop_stream(id);
    transcriber->transcribe_stream(id, 0, &t);
    // One second's tokens end inside the word "sharpens", so the cut falls between tokens, not
    // between words.
    EXPECT_EQ(text_of(t->lines[0]), "the blacksmith of the village sharp");
}

TEST_F(StreamingDecodeTest, WordsCarryTimesWhenAsked) {
    make(with(kOneSegment, {{"word_timestamps", "true"}}));
    const Transcript* t = whole(3.0);
    ASSERT_EQ(t->line_count, 1u);
    const TranscriptLine& line = t->lines[0];
    ASSERT_EQ(line.word_count, 10u) << text_of(line);
    const char* expected[] = {"the", "blacksmith", "of", "the", "village", "sharpens", "swords", "for", "the", "guards"};
    for (uint64_t i = 0; i < line.word_count; ++i) {
        EXPECT_STREQ(line.words[i].text, expected[i]);
        EXPECT_GE(line.words[i].start, line.start_time);
        // The hundredth of a second allows for rounding when times are shifted and added.
        EXPECT_LE(line.words[i].end, line.start_time + line.duration + 0.01f);
        EXPECT_LE(line.words[i].start, line.words[i].end);
        // Only the starts are held to an order; a word may begin before the one ahead of it has
        // ended.
        if (i > 0) {
            EXPECT_GE(line.words[i].start, line.words[i - 1].start);
        }
    }
}

TEST_F(StreamingDecodeTest, AFailingDecodeLeavesTheStreamWorking) {
    TempDir dir;
    // Works on a copy of the folder, so the fixture shared with the other tests keeps its own
    // decoder.
    fs::copy(fx::folder("streaming"), dir.path(), fs::copy_options::recursive);
    // The copy already holds a decoder_kv.ort, and copy_file would fail on it without
    // overwrite_existing.
    fs::copy_file(fx::streaming_variant("decoder_fails_at_4"), dir / "decoder_kv.ort",
                  fs::copy_options::overwrite_existing);
    std::vector<double> onsets;
    const std::vector<float> audio = speech_audio::sentences(16000, &onsets);
    // No options are passed, so the ordinary voice detection splits the audio at the silences and
    // three lines are expected.
    make({}, dir.path().string());
    const int32_t id = started_stream();
    int failures = 0;
    bool recovered = false;
    Transcript* t = nullptr;
    // Steps of 1600 samples are a tenth of a second, so an open segment is decoded many times
    // while it grows.
    for (size_t at = 0; at < audio.size(); at += 1600) {
        transcriber->add_audio_to_stream(id, audio.data() + at, std::min<size_t>(1600, audio.size() - at), 16000);
        // Each step catches its own error, so a failed pass does not end the loop and the next
        // piece goes to the same stream.
        const std::string error = error_of([&] { transcriber->transcribe_stream(id, 0, &t); });
        if (error != "no error") {
            EXPECT_EQ(error.rfind("Speculative decode_full failed: ", 0), 0u) << error;
            ++failures;
        } else if (failures > 0) {
            // Set only by a call that succeeds after an earlier one has failed, which is what
            // shows the stream still works.
            recovered = true;
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(recovered);
    transcriber->stop_stream(id);
    // The message is dropped on purpose: the last decode may fail or succeed. The call after it is
    // not wrapped, so an exception there fails the test.
    error_of([&] { transcriber->transcribe_stream(id, 0, &t); });
    transcriber->transcribe_stream(id, 0, &t);  // nothing pending: lines complete, no decode
    ASSERT_EQ(t->line_count, 3u) << transcript_to_string(*t);
    for (uint64_t i = 0; i < t->line_count; ++i) EXPECT_TRUE(t->lines[i].is_complete);
}

TEST_F(StreamingDecodeTest, EverySegmentGetsItsLineWhenDecodesFail) {
    TempDir dir;
    fs::copy(fx::folder("streaming"), dir.path(), fs::copy_options::recursive);
    fs::copy_file(fx::streaming_variant("encoder_drops_last"), dir / "encoder.ort",
                  fs::copy_options::overwrite_existing);
    const std::vector<float> audio = speech_audio::sentences(16000);
    make({}, dir.path().string());
    // The second round shows that the first failure left nothing behind: same message, same three
    // lines.
    for (int call = 0; call < 2; ++call) {
        // Reset in each round, so a pointer that is not null proves the call handed over a
        // transcript although it threw.
        Transcript* t = nullptr;
        const std::string error = error_of(
            [&] { transcriber->transcribe_without_streaming(audio.data(), audio.size(), 16000, 0, &t); });
        EXPECT_EQ(error, "Failed to encode: -1");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->line_count, 3u);  // the segments after the failing one are lines too
        for (uint64_t i = 0; i < t->line_count; ++i) {
            // Null, not empty: no text was ever decoded for the line.
            EXPECT_EQ(t->lines[i].text, nullptr);
            EXPECT_TRUE(t->lines[i].is_complete);
        }
    }
}

TEST_F(StreamingDecodeTest, FromMemoryFilesAsFromTheFolder) {
    const std::string folder = fx::folder("streaming");
    // Outlives the options and the transcriber, which point into these buffers. A map keeps its
    // elements in place when more are added, so the pointers taken in the loop below stay good.
    std::map<std::string, std::vector<uint8_t>> bytes;
    TranscriberOptions options;
    options.model_source = kModelSourceMemoryFiles;
    options.model_arch = 3;
    apply_transcriber_options(options, kOneSegment);
    for (const char* name : {"frontend.ort", "encoder.ort", "adapter.ort", "cross_kv.ort", "decoder_kv.ort",
                             "streaming_config.json", "tokenizer.bin"}) {
        bytes[name] = load_file_into_memory(folder + "/" + name);
        options.files.add(name, bytes[name].data(), bytes[name].size());
    }
    Transcriber memory(options);
    const std::vector<float> audio = seconds_of_audio(3.0);
    Transcript* t = nullptr;
    memory.transcribe_without_streaming(audio.data(), audio.size(), 16000, 0, &t);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_EQ(text_of(t->lines[0]), fx::streaming_text());

    // The pair is used only whole: "frontend.model.ort" alone asks for "frontend.ort".
    TranscriberOptions partial = options;
    partial.files.entries.erase("frontend.ort");
    // The encoder's bytes serve as filler under this name. Loading stops at the missing asset, so
    // they need only be present, not fit.
    partial.files.add("frontend.model.ort", bytes["encoder.ort"].data(), bytes["encoder.ort"].size());
    EXPECT_EQ(error_of([&] { Transcriber t(partial); }),
              "Required model asset 'frontend.ort' was not supplied to the in-memory transcriber loader");
}

TEST_F(StreamingDecodeTest, SpellingModeReplacesACompleteLinesText) {
    const std::string spelling = fx::file("spelling", "spelling_cnn.ort");
    make(with(kOneSegment, {{"spelling_model_path", spelling}, {"return_audio_data", "false"}}));
    // The stand-in classifier names class k for about 1000 k non-zero samples:
    // 2000 of them are "c".
    std::vector<float> audio(16000, 0.0f);
    // Only the first 2000 samples are non-zero, but with a threshold of 0 the silence belongs to
    // the segment too. The line is thus a full second long and gets one second's worth of text.
    std::fill(audio.begin(), audio.begin() + 2000, 0.05f);
    Transcript* t = nullptr;
    transcriber->transcribe_without_streaming(audio.data(), audio.size(), 16000, 0, &t);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_EQ(text_of(t->lines[0]), "the blacksmith of the village sharp");
    // Without the spelling flag, return_audio_data set to false is honoured; the next call uses
    // the same transcriber and differs only in the flag.
    EXPECT_EQ(t->lines[0].audio_data_count, 0u);
    transcriber->transcribe_without_streaming(audio.data(), audio.size(), 16000, kTranscribeSpelling, &t);
    ASSERT_EQ(t->line_count, 1u);
    // Class 2 is "c", counting from "a" as 0. It takes the place of the whole decoded text.
    EXPECT_EQ(text_of(t->lines[0]), "c");
    EXPECT_GT(t->lines[0].audio_data_count, 0u);  // the spelling mode keeps the audio

    // An open line of a stream is left as heard until it completes.
    const int32_t id = transcriber->create_stream();
    transcriber->start_stream(id);
    transcriber->add_audio_to_stream(id, audio.data(), audio.size(), 16000);
    transcriber->transcribe_stream(id, kTranscribeSpelling, &t);
    EXPECT_EQ(text_of(t->lines[0]), "the blacksmith of the village sharp");
    transcriber->stop_stream(id);
    // The flag goes with each call, not with the stream, so it is given again on the pass that
    // completes the line.
    transcriber->transcribe_stream(id, kTranscribeSpelling, &t);
    EXPECT_EQ(text_of(t->lines[0]), "c");

    // Kept in a named string because the options point into it while the constructor runs.
    const std::string folder = fx::folder("streaming");
    const std::string missing = "/nonexistent/spelling_cnn.ort";
    // A spelling model that cannot be loaded stops the construction, even though the recognition
    // model itself is fine.
    EXPECT_EQ(error_of([&] { Transcriber bad(model_options(folder, 2, {{"spelling_model_path", missing}})); }),
              "Failed to load spelling model. Error code: -1");
}

// ---------------------------------------------------------------- whole-utterance model

class WholeDecodeTest : public ::testing::Test {
protected:
    // The folder and the architecture must fit together: "tiny" goes with 0, the default, and
    // "base" with 1.
    void make(const Pairs& pairs, const std::string& folder = fx::folder("tiny"), int32_t arch = 0) {
        folder_ = folder;
        transcriber = std::make_unique<Transcriber>(model_options(folder_, arch, pairs));
    }
    std::string folder_;
    std::unique_ptr<Transcriber> transcriber;
};

TEST_F(WholeDecodeTest, SentencesAreDecodedWholeWithTheirWords) {
    std::vector<double> onsets;
    // The sentences are made at 48000 Hz and passed with that rate, so this also covers conversion
    // to the models' own rate.
    const std::vector<float> audio = speech_audio::sentences(48000, &onsets);
    // The voice detection keeps its defaults, so the pauses of 1.5 s part the three sentences into
    // three lines.
    make({{"word_timestamps", "true"}});
    Transcript* t = nullptr;
    transcriber->transcribe_without_streaming(audio.data(), audio.size(), 48000, 0, &t);
    ASSERT_EQ(t->line_count, 3u) << transcript_to_string(*t);
    for (uint64_t i = 0; i < t->line_count; ++i) {
        const TranscriptLine& line = t->lines[i];
        // The decoder is scripted, so all three lines read the same although their sentences
        // differ.
        EXPECT_EQ(text_of(line), fx::tiny_text());
        ASSERT_EQ(line.word_count, 8u);
        EXPECT_STREQ(line.words[0].text, "go");
        EXPECT_STREQ(line.words[7].text, "guards");
        EXPECT_GE(line.words[0].start, line.start_time);  // shifted onto the stream's timeline
        EXPECT_LE(line.words[7].end, line.start_time + line.duration + 0.01f);
    }
}

TEST_F(WholeDecodeTest, OpenSegmentsOfAStream) {
    // The setting decides only what the open line shows. After the stop both rounds must end in
    // the same complete text.
    for (const char* incomplete : {"true", "false"}) {
        make(with(kOneSegment, {{"decode_incomplete_lines", incomplete}}), fx::folder("base"), 1);
        const int32_t id = transcriber->create_stream();
        transcriber->start_stream(id);
        const std::vector<float> audio = seconds_of_audio(2.0);
        transcriber->add_audio_to_stream(id, audio.data(), audio.size(), 16000);
        Transcript* t = nullptr;
        transcriber->transcribe_stream(id, 0, &t);
        ASSERT_EQ(t->line_count, 1u);
        EXPECT_EQ(text_of(t->lines[0]), std::string(incomplete) == "true" ? fx::base_text() : "");
        transcriber->stop_stream(id);
        transcriber->transcribe_stream(id, 0, &t);
        EXPECT_EQ(text_of(t->lines[0]), fx::base_text());
        EXPECT_TRUE(t->lines[0].is_complete);
    }
}

TEST_F(WholeDecodeTest, KeyTermsNeedAStreamingModel) {
    const std::string message =
        "Key-term biasing requires one of the streaming model architectures; the loaded model does not decode "
        "through a path that can apply it.";
    const std::string folder = fx::folder("tiny");
    // Both options are refused while the transcriber is being built, so a term that could have no
    // effect is not silently ignored.
    EXPECT_EQ(error_of([&] { Transcriber t(model_options(folder, 0, {{"keyterms", "Rattay"}})); }), message);
    EXPECT_EQ(error_of([&] { Transcriber t(model_options(folder, 0, {{"context", "Rattay Rattay"}})); }), message);
    make({});
    EXPECT_EQ(error_of([&] { transcriber->set_keyterms({"Rattay"}); }), message);
    // Even an empty context is refused, unlike the empty term list below, which asks for no bias.
    EXPECT_EQ(error_of([&] { transcriber->set_context("", 0); }), message);
    transcriber->set_keyterms({});  // an empty list is accepted
}

TEST_F(WholeDecodeTest, WordTimingSourcesAndMemoryLoaders) {
    TempDir dir;
    // Leaves out alignment_model.ort on purpose: without it there is nothing to take word times
    // from.
    for (const char* name : {"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin"})
        fs::copy_file(fx::file("tiny", name), dir / name);
    ::testing::internal::CaptureStderr();
    // The missing alignment model costs a warning and the word times, not the transcriber, so this
    // must build without throwing.
    make(with(kOneSegment, {{"word_timestamps", "true"}}), dir.path().string());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Warning: No word timestamp model found, word timestamps disabled"), std::string::npos) << log;
    const std::vector<float> audio = seconds_of_audio(2.0);
    Transcript* t = nullptr;
    transcriber->transcribe_without_streaming(audio.data(), audio.size(), 16000, 0, &t);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_EQ(t->lines[0].word_count, 0u);

    // From memory: the asset map with the alignment model, and the legacy buffers.
    std::map<std::string, std::vector<uint8_t>> bytes;
    TranscriberOptions files;
    files.model_source = kModelSourceMemoryFiles;
    files.model_arch = 0;
    apply_transcriber_options(files, with(kOneSegment, {{"word_timestamps", "true"}}));
    // The fourth asset is the alignment model, and with it the eight words come back.
    for (const char* name : {"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin", "alignment_model.ort"}) {
        bytes[name] = load_file_into_memory(fx::file("tiny", name));
        files.files.add(name, bytes[name].data(), bytes[name].size());
    }
    Transcriber from_files(files);
    from_files.transcribe_without_streaming(audio.data(), audio.size(), 16000, 0, &t);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_EQ(text_of(t->lines[0]), fx::tiny_text());
    EXPECT_EQ(t->lines[0].word_count, 8u);

    // This older route takes bare pointers to three buffers and no alignment model, so word times
    // are not asked for.
    TranscriberOptions legacy;
    legacy.model_source = kModelSourceMemory;
    legacy.model_arch = 0;
    apply_transcriber_options(legacy, kOneSegment);
    legacy.encoder_data = bytes["encoder_model.ort"].data();
    legacy.encoder_size = bytes["encoder_model.ort"].size();
    legacy.decoder_data = bytes["decoder_model_merged.ort"].data();
    legacy.decoder_size = bytes["decoder_model_merged.ort"].size();
    legacy.tokenizer_data = bytes["tokenizer.bin"].data();
    legacy.tokenizer_size = bytes["tokenizer.bin"].size();
    // The buffers belong to the map above, which outlives this transcriber.
    Transcriber from_buffers(legacy);
    from_buffers.transcribe_without_streaming(audio.data(), audio.size(), 16000, 0, &t);
    EXPECT_EQ(text_of(t->lines[0]), fx::tiny_text());
}

// ---------------------------------------------------------------- loading

class LoaderMessageTest : public ::testing::Test {
protected:
    // Empty files are enough to pass the checks for existence, while a real load of them fails.
    // That lets each message be reached in turn.
    void touch(const std::string& name) { ostrevane::testing::write_file(dir / name, ""); }
    // Returns the message the constructor throws for this folder, or "no error" if it throws
    // nothing.
    std::string load(int32_t arch, const std::string& folder) {
        const TranscriberOptions options = model_options(folder, arch);
        return error_of([&] { Transcriber t(options); });
    }
    TempDir dir;
};

TEST_F(LoaderMessageTest, FolderLoader) {
    const std::string folder = dir.path().string();
    // The path is left unset, with a valid architecture, so that the null path is the only thing
    // to complain about.
    TranscriberOptions null_path;
    null_path.model_arch = 0;
    EXPECT_EQ(error_of([&] { Transcriber t(null_path); }), "Model path is null");
    // Numbers on both sides of the valid range are refused, 6 above it and -1 below.
    EXPECT_EQ(load(6, folder), "Invalid model architecture: 6");
    EXPECT_EQ(load(-1, folder), "Invalid model architecture: -1");
    EXPECT_EQ(load(0, folder + "/missing"), "Model directory does not exist at path '" + folder + "/missing'");
    // The encoder.ort is for the streaming case further down; the other two leave the tokenizer as
    // the only file the plain model lacks.
    for (const char* name : {"encoder_model.ort", "decoder_model_merged.ort", "encoder.ort"}) touch(name);
    EXPECT_EQ(load(0, folder), "Required tokenizer file does not exist at path '" + folder + "/tokenizer.bin'");
    // Now the tokenizer is there and both models are gone. The encoder is named first, and the
    // decoder only once the encoder exists.
    fs::remove(dir / "encoder_model.ort");
    fs::remove(dir / "decoder_model_merged.ort");
    touch("tokenizer.bin");
    EXPECT_EQ(load(1, folder),
              "Required encoder model file does not exist at path '" + folder + "/encoder_model.ort'");
    touch("encoder_model.ort");
    EXPECT_EQ(load(1, folder),
              "Required decoder model file does not exist at path '" + folder + "/decoder_model_merged.ort'");
    // The streaming loader does not name the file it lacks: it reports the folder and the error
    // code.
    EXPECT_EQ(load(2, folder), "Failed to load Ostrevane streaming models from " + folder + ". Error code: -1");
    // All three files now exist but are empty, so the checks pass and the load itself fails,
    // naming every path it tried.
    touch("decoder_model_merged.ort");
    EXPECT_EQ(load(0, folder), "Failed to load Ostrevane models from " + folder + "/encoder_model.ort, " + folder +
                                   "/decoder_model_merged.ort, " + folder + "/tokenizer.bin. Error code: -1");
}

TEST_F(LoaderMessageTest, MemoryLoaders) {
    TranscriberOptions files;
    files.model_source = kModelSourceMemoryFiles;
    files.model_arch = 0;
    // Nothing at all is supplied, and the tokenizer is the asset named first.
    EXPECT_EQ(error_of([&] { Transcriber t(files); }),
              "Required model asset 'tokenizer.bin' was not supplied to the in-memory transcriber loader");
    const uint8_t byte = 0;
    // One byte counts as supplied. Its content is not reached, because the check moves on to the
    // encoder, which is still missing.
    files.files.add("tokenizer.bin", &byte, 1);
    EXPECT_EQ(error_of([&] { Transcriber t(files); }),
              "Required model asset 'encoder_model.ort' was not supplied to the in-memory transcriber loader");
    // The encoder is missing here too, so getting this message shows that the architecture is
    // checked before the assets.
    files.model_arch = 9;
    EXPECT_EQ(error_of([&] { Transcriber t(files); }), "Invalid model architecture: 9");

    TranscriberOptions legacy;
    legacy.model_source = kModelSourceMemory;
    // Architecture 4 is a streaming one. It is turned down for its kind, before the unset buffers
    // come into question.
    legacy.model_arch = 4;
    EXPECT_EQ(error_of([&] { Transcriber t(legacy); }),
              "Streaming models cannot be loaded from memory with the current API. Use load_from_files instead.");
}

}  // namespace
