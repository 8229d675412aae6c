// Streams of a transcriber without a recognition model ("skip_transcription"):
// the real voice-activity model cuts real speech into lines without text.

#include "core/transcriber/tests/speech_audio.h"
#include "core/transcriber/transcriber.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using ostrevane::testing::TempDir;
using ostrevane::testing::error_of;

// skip_transcription goes in front, so the pairs of a test are applied after it and win where both
// touch the same field. No recognition model is needed, and the lines come out with a null text.
TranscriberOptions skip_options(std::vector<std::pair<std::string, std::string>> pairs = {}) {
    TranscriberOptions options;
    pairs.insert(pairs.begin(), {"skip_transcription", "1"});
    apply_transcriber_options(options, pairs);
    return options;
}

// Holds the transcriber of one test and leads its streams through create, start, feed, stop and a
// last transcription. make() has to come first, as the pointer is null until then. The Transcript
// pointers handed back show the live state of a stream, so later calls on that stream change what
// they point to.
class StreamTest : public ::testing::Test {
protected:
    void make(const TranscriberOptions& options) { transcriber = std::make_unique<Transcriber>(options); }

    // Creating is not enough: a stream refuses audio until it has been started.
    int32_t started_stream() {
        const int32_t id = transcriber->create_stream();
        transcriber->start_stream(id);
        return id;
    }
    // Adds the audio in buffers of buffer_ms and transcribes after each.
    Transcript* feed(int32_t id, const std::vector<float>& audio, int32_t rate, size_t buffer_ms = 100) {
        // Stays null when the audio is empty, because the loop does not run. Callers dereference
        // the result, so they must pass at least one sample.
        Transcript* transcript = nullptr;
        // Samples per buffer: 44100 Hz and 100 ms give 4410, 16000 Hz and 500 ms give 8000. A
        // buffer_ms of 0 means all audio at once. Rate times buffer_ms must otherwise reach 1000,
        // since a step of 0 would keep the loop from advancing.
        const size_t step = buffer_ms == 0 ? audio.size() : static_cast<size_t>(rate) * buffer_ms / 1000;
        for (size_t at = 0; at < audio.size(); at += step) {
            const size_t n = std::min(step, audio.size() - at);
            transcriber->add_audio_to_stream(id, audio.data() + at, n, rate);
            // With flags of 0 a call transcribes once the interval of 0.5 s has filled up. At 100
            // ms per buffer, most calls therefore just hand back the current transcript.
            transcriber->transcribe_stream(id, 0, &transcript);
        }
        return transcript;
    }
    Transcript* finish(int32_t id) {
        Transcript* transcript = nullptr;
        // The stop has to come before the transcription: it is what lets the next call close a
        // line that is still open.
        transcriber->stop_stream(id);
        transcriber->transcribe_stream(id, 0, &transcript);
        return transcript;
    }

    std::unique_ptr<Transcriber> transcriber;
};

void expect_one_line_per_sentence(const Transcript& transcript, const std::vector<double>& onsets) {
    // The fatal form is needed because the loop indexes lines by onset, and a shorter transcript
    // would be read past its end. It leaves this helper only; the calling test goes on.
    ASSERT_EQ(transcript.line_count, onsets.size()) << transcript_to_string(transcript);
    for (size_t i = 0; i < onsets.size(); ++i) {
        const TranscriptLine& line = transcript.lines[i];
        EXPECT_EQ(line.text, nullptr);
        EXPECT_TRUE(line.is_complete);
        // The line starts just before its sentence: the look-behind reaches back
        // half a second from where speech was detected.
        EXPECT_LE(line.start_time, onsets[i] + 0.05) << i;
        // The default look-behind of 8192 samples is 0.512 s at 16 kHz, so 0.6 leaves a little
        // under a tenth of a second of slack.
        EXPECT_GE(line.start_time, onsets[i] - 0.6) << i;
        EXPECT_GT(line.duration, 1.5f) << i;
        EXPECT_GT(line.audio_data_count, 0u);
    }
}

TEST_F(StreamTest, SentencesBecomeOneLineEachAtAnyRateAndBufferSize) {
    std::vector<double> onsets;
    const std::vector<float> audio16 = speech_audio::sentences(16000, &onsets);
    std::vector<double> onsets48;
    const std::vector<float> audio48 = speech_audio::sentences(48000, &onsets48);
    make(skip_options());

    // One transcriber serves all streams of this test in turn, so the later ones also show that
    // nothing is left over from those before.
    const int32_t a = started_stream();
    feed(a, audio16, 16000);
    expect_one_line_per_sentence(*finish(a), onsets);

    const int32_t b = started_stream();
    feed(b, audio48, 48000);
    expect_one_line_per_sentence(*finish(b), onsets48);

    const int32_t c = started_stream();
    // A single transcription has to find every sentence boundary here, where the streams above met
    // them call by call.
    feed(c, audio16, 16000, 0);  // one buffer
    expect_one_line_per_sentence(*finish(c), onsets);

    std::vector<double> onsets44;
    // 48000 is exactly three times 16000, but 44100 is 2.75625 times, so this rate covers
    // resampling by a ratio that is not whole.
    const std::vector<float> audio44 = speech_audio::sentences(44100, &onsets44);
    const int32_t d = started_stream();
    feed(d, audio44, 44100);
    expect_one_line_per_sentence(*finish(d), onsets44);

    Transcript* whole = nullptr;
    // Needs no stream id, start or stop, yet its lines must be complete like those of a stopped
    // stream.
    transcriber->transcribe_without_streaming(audio48.data(), audio48.size(), 48000, 0, &whole);
    expect_one_line_per_sentence(*whole, onsets48);
    EXPECT_EQ(transcript_to_string(*whole).rfind("3 lines\n", 0), 0u);
    EXPECT_NE(transcript_to_string(*whole).find("s: <null>\n"), std::string::npos);
}

TEST(ConcurrentStreamsTest, StreamsOnTwoThreadsShareTheModelAndKeepTheirOwnState) {
    std::vector<double> onsets;
    const std::vector<float> audio = speech_audio::sentences(16000, &onsets);
    Transcriber transcriber(skip_options());
    Transcriber other(skip_options());
    uint64_t counts[3] = {};
    // Runs on three threads at once. The audio is shared but only read, and each thread has its
    // own stream id and its own slot in counts, so the test itself needs no lock.
    auto run = [&](Transcriber& t, uint64_t* count) {
        const int32_t id = t.create_stream();
        t.start_stream(id);
        Transcript* transcript = nullptr;
        for (size_t at = 0; at < audio.size(); at += 1600) {
            t.add_audio_to_stream(id, audio.data() + at, std::min<size_t>(1600, audio.size() - at), 16000);
            t.transcribe_stream(id, 0, &transcript);
        }
        t.stop_stream(id);
        t.transcribe_stream(id, 0, &transcript);
        *count = transcript->line_count;
    };
    // std::thread copies its arguments, so std::ref is needed to hand over the transcriber itself.
    // Threads a and b share one, c has another.
    std::thread a(run, std::ref(transcriber), &counts[0]);
    std::thread b(run, std::ref(transcriber), &counts[1]);
    std::thread c(run, std::ref(other), &counts[2]);
    // The joins make the writes to counts visible here; reading them earlier would be a data race.
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counts[0], 3u);
    EXPECT_EQ(counts[1], 3u);
    EXPECT_EQ(counts[2], 3u);
}

TEST_F(StreamTest, LinesGrowWhileSpeechGoesOnAndCompleteAfterStop) {
    std::vector<double> onsets;
    const std::vector<float> audio = speech_audio::sentences(16000, &onsets);
    make(skip_options());
    const int32_t id = started_stream();
    // Up to the middle of the first sentence: one open line.
    const size_t middle = static_cast<size_t>((onsets[0] + 1.0) * 16000);
    // The temporary vector lives until feed returns. The result points to the stream's transcript
    // and not to this audio.
    const Transcript* t = feed(id, std::vector<float>(audio.begin(), audio.begin() + middle), 16000);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_FALSE(t->lines[0].is_complete);
    // Id and duration are copied because t shows the live transcript, which the next calls
    // rewrite.
    const uint64_t first_id = t->lines[0].id;
    const float early_duration = t->lines[0].duration;
    // Stopped in the middle of speech: the next transcription closes it.
    transcriber->add_audio_to_stream(id, audio.data() + middle, 8000, 16000);
    t = finish(id);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_TRUE(t->lines[0].is_complete);
    EXPECT_TRUE(t->lines[0].is_updated);
    // The line keeps its id while it grows, so a host can replace what it has shown and need not
    // add a second line.
    EXPECT_EQ(t->lines[0].id, first_id);
    EXPECT_GT(t->lines[0].duration, early_duration);
    // A further call with nothing pending changes nothing.
    Transcript* again = nullptr;
    transcriber->transcribe_stream(id, kTranscribeNow, &again);
    // The same transcript comes back even when there is no work. Its update flags are cleared by
    // the call, while the completed state stays.
    EXPECT_EQ(again, t);
    EXPECT_FALSE(again->lines[0].is_updated);
    EXPECT_TRUE(again->lines[0].is_complete);
}

TEST_F(StreamTest, LongUnbrokenSpeechIsCutIntoLinesOfAboutTenSeconds) {
    const std::vector<float> audio = speech_audio::long_speech();
    make(skip_options());
    const int32_t id = started_stream();
    // Buffers of 500 ms fill the transcription interval each time, so every full buffer is due.
    feed(id, audio, 16000, 500);
    const Transcript* t = finish(id);
    ASSERT_GE(t->line_count, 4u) << transcript_to_string(*t);
    size_t long_lines = 0;
    for (uint64_t i = 0; i < t->line_count; ++i) {
        EXPECT_LE(t->lines[i].duration, 10.1f) << i;
        // A pause in the speech may end a line early, so not every line has to come near ten
        // seconds. Three that do show that the length limit made the cut.
        if (t->lines[i].duration >= 9.9f) ++long_lines;
    }
    EXPECT_GE(long_lines, 3u) << transcript_to_string(*t);
}

TEST_F(StreamTest, RecordedSpeechOfPocketsphinx) {
    const std::vector<float> audio = speech_audio::read_raw16(speech_audio::kGoForward);
    // Stops the test unless more than one second of audio was read, as the checks below would mean
    // nothing on a short or empty recording.
    ASSERT_GT(audio.size(), 16000u);
    make(skip_options());
    Transcript* t = nullptr;
    transcriber->transcribe_without_streaming(audio.data(), audio.size(), 16000, 0, &t);
    ASSERT_GE(t->line_count, 1u);
    EXPECT_TRUE(t->lines[0].is_complete);
}

TEST_F(StreamTest, DueRuleOfTheTranscriptionInterval) {
    // A threshold of 0 makes every window speech, so a line shows that the
    // audio was transcribed.
    make(skip_options({{"vad_threshold", "0"}}));
    const int32_t id = started_stream();
    const std::vector<float> tenth(1600, 0.1f);
    Transcript* t = nullptr;
    // Four times 1600 samples is 6400, or 0.4 s, just short of the 0.5 s interval.
    for (int i = 0; i < 4; ++i) transcriber->add_audio_to_stream(id, tenth.data(), tenth.size(), 16000);
    transcriber->transcribe_stream(id, 0, &t);
    EXPECT_EQ(t->line_count, 0u);  // 0.4 s is not due
    // The fifth buffer brings the total to 8000 samples, exactly 0.5 s: reaching the interval is
    // enough, it need not be exceeded.
    transcriber->add_audio_to_stream(id, tenth.data(), tenth.size(), 16000);
    transcriber->transcribe_stream(id, 0, &t);
    ASSERT_EQ(t->line_count, 1u);  // 0.5 s is
    EXPECT_EQ(t->lines[0].audio_data_count, 15u * 512);  // 8000 samples: 15 windows, 320 wait

    transcriber->add_audio_to_stream(id, tenth.data(), tenth.size(), 16000);
    // Only 0.1 s has arrived since the last transcription, so without the flag this call would not
    // be due.
    transcriber->transcribe_stream(id, kTranscribeNow, &t);
    // The 320 samples left from before and 1600 new ones make 1920: three windows take 1536 and
    // 384 go on waiting. The 15 windows already in the line plus 3 make 18.
    EXPECT_EQ(t->lines[0].audio_data_count, 18u * 512);  // 320 + 1600 more: three windows
    EXPECT_TRUE(t->lines[0].is_updated);
    transcriber->transcribe_stream(id, kTranscribeNow, &t);  // nothing pending: never due
    EXPECT_FALSE(t->lines[0].is_updated);
}

TEST_F(StreamTest, OtherRatesArriveAtSixteenKilohertz) {
    make(skip_options({{"vad_threshold", "0"}}));
    const int32_t id = started_stream();
    const std::vector<float> audio(4800, 0.1f);
    // 4800 samples at 48 kHz last 0.1 s, which is 1600 samples at 16 kHz. Three windows use 1536
    // of them and 64 wait.
    transcriber->add_audio_to_stream(id, audio.data(), audio.size(), 48000);
    Transcript* t = nullptr;
    transcriber->transcribe_stream(id, kTranscribeNow, &t);
    ASSERT_EQ(t->line_count, 1u);
    EXPECT_EQ(t->lines[0].audio_data_count, 3u * 512);  // 1600 samples: three windows
    // A sample is a float of four bytes, so the open line holds 6144 bytes. None of them count as
    // complete below, because the line has not been closed.
    EXPECT_EQ(transcriber->stream_segment_bytes(id), 4u * 3 * 512);
    EXPECT_EQ(transcriber->stream_complete_segment_bytes(id), 0u);
    // error_of gives "no error" when nothing is thrown, so this asks for a refusal of rate 0
    // without fixing its wording.
    EXPECT_NE(error_of([&] { transcriber->add_audio_to_stream(id, audio.data(), audio.size(), 0); }), "no error");
}

TEST_F(StreamTest, StreamIdsAndTheirRefusals) {
    make(skip_options());
    EXPECT_EQ(transcriber->create_stream(), 1);
    const std::vector<float> audio(160, 0.0f);
    EXPECT_EQ(error_of([&] { transcriber->add_audio_to_stream(1, audio.data(), audio.size(), 16000); }),
              "Adding new audio for stream with ID 1 but VAD is not active. Did you call start_stream()?");
    transcriber->start_stream(1);
    transcriber->add_audio_to_stream(1, audio.data(), audio.size(), 16000);
    transcriber->stop_stream(1);
    EXPECT_NE(error_of([&] { transcriber->add_audio_to_stream(1, audio.data(), audio.size(), 16000); }), "no error");
    // A stopped stream can be started again under the same id and then takes audio as before.
    transcriber->start_stream(1);
    transcriber->add_audio_to_stream(1, audio.data(), audio.size(), 16000);

    // The unknown id is refused before the null output pointer matters.
    const std::string missing = error_of([&] { transcriber->transcribe_stream(7, 0, nullptr); });
    // Only the start is compared, since the address differs from run to run. Within this test
    // stream 1 stays where it is, so the calls below must repeat the message exactly.
    EXPECT_EQ(missing.rfind("Stream with ID 7 not found in 1 streams: ID: 1, Address: 0x", 0), 0u) << missing;
    EXPECT_EQ(missing.back(), '\n');
    EXPECT_EQ(error_of([&] { transcriber->start_stream(7); }), missing);
    EXPECT_EQ(error_of([&] { transcriber->stop_stream(7); }), missing);
    EXPECT_EQ(error_of([&] { transcriber->add_audio_to_stream(7, audio.data(), 1, 16000); }), missing);
    transcriber->free_stream(7);  // changes nothing
    EXPECT_EQ(transcriber->stream_segment_bytes(7), 0u);

    transcriber->free_stream(1);
    // Ids are not reused: with stream 1 freed, the next one is 2. Each transcriber counts for
    // itself, so a new one begins at 1 again.
    EXPECT_EQ(transcriber->create_stream(), 2);
    EXPECT_EQ(Transcriber(skip_options()).create_stream(), 1);
}

TEST_F(StreamTest, RestartEmptiesTheTranscriptAndLineIdsCountOnFromARandomSeed) {
    make(skip_options({{"vad_threshold", "0"}}));
    const int32_t id = started_stream();
    const std::vector<float> audio(8000, 0.1f);
    // 8000 samples in one buffer are 0.5 s, so the one transcription inside feed is due and
    // produces a line.
    Transcript* t = feed(id, audio, 16000, 0);
    ASSERT_EQ(t->line_count, 1u);
    const uint64_t first = t->lines[0].id;
    EXPECT_GT(first, 1u);  // a random 64-bit seed, not 0 or 1
    // Restarting empties the transcript in place, so the pointer t stays usable and shows no
    // lines.
    transcriber->start_stream(id);
    EXPECT_EQ(t->line_count, 0u);
    EXPECT_EQ(t->lines, nullptr);
    t = feed(id, audio, 16000, 0);
    ASSERT_EQ(t->line_count, 1u);
    // The id counter survives the restart, so a line from before it cannot be mistaken for a new
    // one.
    EXPECT_EQ(t->lines[0].id, first + 1);
}

// What the header tells a host: by default each line keeps its audio for as
// long as the stream runs, and only a restart gives it back.
TEST_F(StreamTest, LinesKeepTheirAudioUntilTheStreamIsRestarted) {
    std::vector<double> onsets;
    const std::vector<float> audio = speech_audio::sentences(16000, &onsets);
    make(skip_options());
    const int32_t id = started_stream();
    const Transcript* t = feed(id, audio, 16000, 500);
    ASSERT_GE(t->line_count, 3u);
    // The stream has not been stopped, so it is the pause after the first sentence that closed
    // this line.
    EXPECT_TRUE(t->lines[0].is_complete);
    EXPECT_GT(t->lines[0].audio_data_count, 0u);
    EXPECT_GT(transcriber->stream_complete_segment_bytes(id), 0u);
    transcriber->start_stream(id);
    // Both counts drop to zero, as the restart gives back the audio of open and finished lines
    // alike.
    EXPECT_EQ(transcriber->stream_complete_segment_bytes(id), 0u);
    EXPECT_EQ(transcriber->stream_segment_bytes(id), 0u);
}

TEST_F(StreamTest, CompletedAudioIsGivenBackWithoutReturnAudioData) {
    std::vector<double> onsets;
    const std::vector<float> audio = speech_audio::sentences(16000, &onsets);
    make(skip_options({{"return_audio_data", "false"}}));
    const int32_t id = started_stream();
    const Transcript* t = feed(id, audio, 16000, 500);
    ASSERT_GE(t->line_count, 3u);
    EXPECT_EQ(t->lines[0].audio_data_count, 0u);
    // The lines themselves remain in the transcript; just the samples of finished ones are
    // dropped.
    EXPECT_EQ(transcriber->stream_complete_segment_bytes(id), 0u);
}

TEST_F(StreamTest, InputIsRecordedAsWav) {
    TempDir dir;
    const std::string folder = (dir / "recordings").string();
    // The test does not create this folder, so the transcriber has to do it.
    make(skip_options({{"save_input_wav_path", folder}}));
    const int32_t id = started_stream();
    const std::vector<float> buffer(1600, 0.25f);
    const std::filesystem::path file = dir / "recordings" / "input_1.wav";
    ::testing::internal::CaptureStderr();
    // Nine buffers of 0.1 s leave nothing on disk yet; the tenth, in the loop below, triggers the
    // first write.
    for (int i = 0; i < 9; ++i) transcriber->add_audio_to_stream(id, buffer.data(), buffer.size(), 16000);
    EXPECT_FALSE(std::filesystem::exists(file));
    for (int i = 0; i < 6; ++i) transcriber->add_audio_to_stream(id, buffer.data(), buffer.size(), 16000);
    std::vector<float> saved = speech_audio::read_wav(file.string());
    EXPECT_EQ(saved.size(), 16000u);  // rewritten after the tenth buffer only
    transcriber->stop_stream(id);
    saved = speech_audio::read_wav(file.string());
    // All 15 buffers of 1600 samples make 24000, so stopping saves the five that came after that
    // write.
    EXPECT_EQ(saved.size(), 24000u);  // stop writes the rest
    // A second transcriber with the same folder starts a fresh file and does
    // not announce the path again.
    Transcriber second(skip_options({{"save_input_wav_path", folder}}));
    const int32_t other = second.create_stream();
    // The second transcriber also numbers its first stream 1 and so shares the file name. Creating
    // the stream already removes the old file, before any audio arrives.
    EXPECT_FALSE(std::filesystem::exists(file));
    second.start_stream(other);
    // Ten buffers bring the second stream to a write of its own, so a repeated announcement would
    // have had its chance to appear.
    for (int i = 0; i < 10; ++i) second.add_audio_to_stream(other, buffer.data(), buffer.size(), 16000);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The folder as given, joined to the file's name with "/".
    const std::string message = "Saving audio data to WAV file: '" + folder + "/input_1.wav'";
    ASSERT_NE(log.find(message), std::string::npos) << log;
    // Searching from one character past the first match finds nothing, so the message appears
    // exactly once.
    EXPECT_EQ(log.find(message, log.find(message) + 1), std::string::npos) << log;

    Transcript* t = nullptr;
    transcriber->transcribe_without_streaming(buffer.data(), buffer.size(), 16000, 0, &t);
    transcriber->transcribe_without_streaming(buffer.data(), buffer.size(), 16000, 0, &t);
    // Calls without a stream share one file and append to it: two times 1600 samples.
    EXPECT_EQ(speech_audio::read_wav((dir / "recordings" / "input_batch.wav").string()).size(), 3200u);
}

TEST(TranscriberConstructionTest, BadDetectorSizesAndKeyTermsWithoutAModel) {
    TranscriberOptions hop = skip_options({{"vad_hop_size", "0"}});
    // skip_options accepts the zero, and it is the constructor that refuses it.
    EXPECT_NE(error_of([&] { Transcriber t(hop); }).find("vad_hop_size=0"), std::string::npos);
    TranscriberOptions window = skip_options({{"vad_window_duration", "-1"}});
    EXPECT_NE(error_of([&] { Transcriber t(window); }).find("vad_window_duration=-1"), std::string::npos);
    TranscriberOptions source;
    source.model_source = 9;
    EXPECT_EQ(error_of([&] { Transcriber t(source); }), "Invalid model source: 9");
    const TranscriberOptions speakers = skip_options({{"identify_speakers", "true"}});
    EXPECT_NE(error_of([&] { Transcriber t(speakers); }).find("identify_speakers"), std::string::npos);

    // Without a model key terms are kept and compile nothing.
    Transcriber t(skip_options({{"keyterms", "Radzig, Theresa"}, {"context", "Radzig met Theresa"}}));
    EXPECT_EQ(t.keyterms(), (std::vector<std::string>{"Radzig", "Theresa"}));
    // An empty context also clears the terms that came from the keyterms option.
    t.set_context("", 0);
    EXPECT_TRUE(t.keyterms().empty());
    EXPECT_TRUE(t.keyterms_from_context("Radzig Radzig", 0).empty());
}

TEST(TranscriberConstructionTest, AssetNames) {
    const auto& names = Transcriber::model_asset_filenames();
    // Size and positions are fixed here, so adding or moving an asset name means changing this
    // test too.
    ASSERT_EQ(names.size(), 18u);
    EXPECT_EQ(names.front(), "encoder_model.ort");
    EXPECT_EQ(names[10], "tokenizer.bin");
    EXPECT_EQ(names.back(), "embedding.ort");
    EXPECT_TRUE(Transcriber::is_model_asset_filename("decoder_kv_with_attention.ort"));
    // Asset names are compared with their case, unlike option names.
    EXPECT_FALSE(Transcriber::is_model_asset_filename("Encoder_model.ort"));
}

TEST(SanitizeUtf8Test, MalformedBytesBecomeQuestionMarks) {
    // Well-formed sequences of two, three and four bytes pass through unchanged.
    EXPECT_EQ(sanitize_utf8("ok \xC3\xA9 \xE2\x96\x81 \xF0\x9F\x98\x80"), "ok \xC3\xA9 \xE2\x96\x81 \xF0\x9F\x98\x80");
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(sanitize_utf8("a\xFF" "b"), "a?b");
    EXPECT_EQ(sanitize_utf8("\x80x\xC3"), "?x?");
    // A sequence cut short gives one question mark per byte, and the "z" that broke it is kept.
    EXPECT_EQ(sanitize_utf8("\xE2\x96z"), "??z");
    // C0 80 is an overlong form and ED A0 80 a surrogate, both invalid in UTF-8. Each byte is
    // replaced by itself, two and then three, so the length in bytes stays the same.
    EXPECT_EQ(sanitize_utf8("a\xC0\x80" "b\xED\xA0\x80"), "a??b???");
}

}  // namespace
