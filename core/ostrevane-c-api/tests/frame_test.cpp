// The frame's internals: numbering, the chunk states, the diagnostic lines.

#include "core/ostrevane-c-api/api-frame.h"

#include <gtest/gtest.h>

#include "core/gemma-embedding-model/gemma-embedding-model.h"
#include "core/transcriber/transcriber.h"

namespace ostrevane_api {
namespace {

// Checks the tables that turn integer handles into shared models, the audio chunk state kept
// beside each synthesizer, and the lines written to standard error. The tables and the tracing
// switch are shared by the whole process, so what one test registers or switches on is seen by the
// next. Transcriber numbers are therefore compared with the counter read at the start, while the
// embedding models are expected from 0 and need a process where none was registered before.
TEST(Frame, EachFamilyCountsOnItsOwnAndAnEmptyTranscriberUsesNoNumber) {
    const int32_t first = transcriber_registry().next_handle;
    EXPECT_EQ(register_transcriber(nullptr), -1);
    EXPECT_EQ(transcriber_registry().next_handle, first);

    TranscriberOptions options;
    // Without a model source the transcribers can be built with no model files.
    options.model_source = kModelSourceNone;
    const int32_t a = register_transcriber(std::make_shared<Transcriber>(options));
    const int32_t b = register_transcriber(std::make_shared<Transcriber>(options));
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, first + 1);
    EXPECT_NE(get_transcriber(b), nullptr);
    release_transcriber_handle(b);
    // Releasing a freed number, or -1, does nothing.
    release_transcriber_handle(b);
    release_transcriber_handle(-1);
    EXPECT_EQ(get_transcriber(b), nullptr);
    // A released number is not given out again: if first is 5, then 5 and 6 are used, 6 is
    // released and the next one is 7. An old handle so can't reach a newer transcriber.
    EXPECT_EQ(register_transcriber(std::make_shared<Transcriber>(options)), first + 2);

    // Another family starts at its own 0.
    EXPECT_EQ(register_embedding_model(std::make_shared<LockedEmbeddingModel>(nullptr)), 0);
    // The wrapper is not null even though the model in it is, so it takes a number, unlike the
    // null transcriber above.
    EXPECT_EQ(register_embedding_model(std::make_shared<LockedEmbeddingModel>(nullptr)), 1);
}

TEST(Frame, ChunkStatesStartEmptyAt24000Hz) {
    // The registry's mutex guards the chunk states, and the caller holds it. The functions below
    // must not lock it themselves, as a std::mutex can't be taken twice by one thread.
    std::lock_guard<std::mutex> lock(tts_registry().mutex);
    TtsChunkState& state = tts_chunk_state(41);
    EXPECT_EQ(state.chunk.sample_rate, 24000);
    EXPECT_TRUE(state.chunk.samples.empty());
    EXPECT_EQ(state.view.samples, nullptr);
    // The first call created the entry, and later calls return that same object until it is
    // erased.
    EXPECT_EQ(&tts_chunk_state(41), &state);
    erase_tts_chunk_state(41);
    erase_tts_chunk_state(41);
    // Looks in the map itself, because tts_chunk_state(41) would create the entry anew.
    EXPECT_EQ(tts_chunk_states().count(41), 0u);
}

TEST(Frame, InvalidHandleLinesOfTheFourFamilies) {
    ::testing::internal::CaptureStderr();
    report_invalid_transcriber(OSTREVANE_CALL_SITE, 3);
    report_invalid_synthesizer(OSTREVANE_CALL_SITE, -1);
    report_invalid_g2p(OSTREVANE_CALL_SITE, 7);
    report_invalid_embedding_model(OSTREVANE_CALL_SITE, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string site = ":frame_test.cpp:";
    EXPECT_NE(log.find(site), std::string::npos) << log;
    // The call site names the enclosing function, which is TestBody inside a gtest test. What
    // stands between file and function is not pinned, so the test survives moved lines.
    EXPECT_NE(log.find(":TestBody(): Ostrevane transcriber handle is invalid: handle 3\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("(): Ostrevane text to speech synthesizer handle is invalid: handle -1\n"), std::string::npos);
    EXPECT_NE(log.find("(): Ostrevane grapheme phonemizer handle is invalid: handle 7\n"), std::string::npos);
    EXPECT_NE(log.find("(): Ostrevane embedding model handle is invalid: handle 0\n"), std::string::npos);
    // Searching backwards from position 0 can match only there, so this says that the log begins
    // with "Thread ".
    EXPECT_EQ(log.rfind("Thread ", 0), 0u);
}

TEST(Frame, TraceLinesOnlyWhileTracing) {
    set_api_tracing(false);
    // Null names and values must be printed as "(null)", not handed to string formatting as they
    // are.
    const ApiOption options[] = {{"voice", nullptr}, {nullptr, "x"}};
    const char* names[] = {"encoder.ort", nullptr};
    const size_t sizes[] = {12, 0};
    ::testing::internal::CaptureStderr();
    trace_call(OSTREVANE_CALL_SITE, "quiet(%d)", 1);
    trace_options(OSTREVANE_CALL_SITE, options, 2);
    set_api_tracing(true);
    trace_call(OSTREVANE_CALL_SITE, "loud(%d)", 2);
    trace_options(OSTREVANE_CALL_SITE, options, 2);
    trace_files(OSTREVANE_CALL_SITE, names, sizes, 2);
    // The switch outlives the test, so it is turned off again before other tests capture standard
    // error.
    set_api_tracing(false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("quiet"), std::string::npos);
    for (const char* line : {"(): loud(2)\n", "():   option[0] = voice=(null)\n", "():   option[1] = (null)=x\n",
                             "():   file[0] = encoder.ort (12 bytes)\n", "():   file[1] = (null) (0 bytes)\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

}  // namespace
}  // namespace ostrevane_api
