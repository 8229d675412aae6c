// The recognition functions over the stand-in recognition models: the
// loaders from a folder, from named buffers and from the legacy buffers, key
// terms by architecture, and crafted folders that must fail cleanly.

#include "core/ostrevane-c-api/ostrevane.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/ostrevane-utils/debug-utils.h"
#include "core/transcriber/tests/speech_audio.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = recognition_fixtures;
using ostrevane::testing::TempDir;

// All audio one segment, so one buffer is one line.
const std::vector<ApiOption> kOneSegment = {{"vad_threshold", "0"}, {"vad_max_segment_duration", "0"}};

std::vector<float> seconds_of_audio(double seconds) {
    return std::vector<float>(static_cast<size_t>(seconds * 16000), 0.05f);
}

std::string text_of(const Transcript* t, size_t line = 0) {
    if (t == nullptr || t->line_count <= line) return "<no line>";
    return t->lines[line].text != nullptr ? t->lines[line].text : "<null>";
}

// Standard error of the call, and its result.
template <typename Call>
std::pair<int32_t, std::string> quietly(Call call) {
    ::testing::internal::CaptureStderr();
    // The call has to finish before the capture is closed, or its lines would be missing. gtest
    // allows one capture of standard error at a time, so the call must not start its own.
    const int32_t code = call();
    return {code, ::testing::internal::GetCapturedStderr()};
}

// Compared in full, with the calling function's prefix before it and a newline after it, so a
// change of wording in the library has to be made here too.
constexpr const char* kKeytermError =
    "Key-term biasing requires one of the streaming model architectures; the loaded model does not decode through "
    "a path that can apply it.";

TEST(RecognitionFunctions, StreamingFolderReadsItsScriptAndTakesKeyTerms) {
    const std::string folder = fx::folder("streaming");
    const int32_t handle = ostrevane_load_transcriber_from_files(folder.c_str(), OSTREVANE_MODEL_ARCH_TINY_STREAMING,
                                                                 kOneSegment.data(), kOneSegment.size(),
                                                                 OSTREVANE_VERSION);
    ASSERT_GE(handle, 0);
    const int32_t stream = ostrevane_create_stream(handle, 0);
    ASSERT_EQ(ostrevane_start_stream(handle, stream), 0);
    Transcript* t = nullptr;

    // Less than the 0.5 s interval waits, unless asked to transcribe now.
    const std::vector<float> short_piece = seconds_of_audio(0.3);
    // 0.3 s is 4800 samples, short of the 8000 that make up the interval.
    ASSERT_EQ(ostrevane_transcribe_add_audio_to_stream(handle, stream, short_piece.data(), short_piece.size(), 16000,
                                                       0),
              0);
    // Waiting is not an error: the call succeeds and hands out a transcript with no lines.
    ASSERT_EQ(ostrevane_transcribe_stream(handle, stream, 0, &t), 0);
    EXPECT_EQ(t->line_count, 0u);
    ASSERT_EQ(ostrevane_transcribe_stream(handle, stream, OSTREVANE_TRANSCRIBE_NOW, &t), 0);
    EXPECT_EQ(t->line_count, 1u);
    // Starting again empties the transcript that t already points to. The next check reads it
    // through the old pointer, without another transcribe call.
    ASSERT_EQ(ostrevane_start_stream(handle, stream), 0);
    EXPECT_EQ(t->line_count, 0u);

    const std::vector<float> audio = seconds_of_audio(3.0);
    ASSERT_EQ(ostrevane_transcribe_add_audio_to_stream(handle, stream, audio.data(), audio.size(), 16000, 0), 0);
    // Stopping first marks the end of the audio, so the transcribe call that follows can finish
    // the line and report it as complete.
    ASSERT_EQ(ostrevane_stop_stream(handle, stream), 0);
    ASSERT_EQ(ostrevane_transcribe_stream(handle, stream, 0, &t), 0);
    EXPECT_EQ(text_of(t), fx::streaming_text());
    EXPECT_EQ(t->lines[0].is_complete, 1);

    // Blank entries between commas are passed over, leaving "Rattay" as the one term.
    EXPECT_EQ(ostrevane_transcriber_set_keyterms(handle, "Rattay, ,"), 0);
    // The terms belong to the transcriber, not to a stream, so they also change the text of a call
    // made without one.
    ASSERT_EQ(ostrevane_transcribe_without_streaming(handle, audio.data(), audio.size(), 16000, 0, &t), 0);
    EXPECT_EQ(text_of(t), fx::streaming_text_with_rattay());
    // A null list clears the terms, and the plain script comes back.
    EXPECT_EQ(ostrevane_transcriber_set_keyterms(handle, nullptr), 0);
    ASSERT_EQ(ostrevane_transcribe_without_streaming(handle, audio.data(), audio.size(), 16000, 0, &t), 0);
    EXPECT_EQ(text_of(t), fx::streaming_text());
    EXPECT_EQ(ostrevane_transcriber_set_context(handle, "The road to Rattay is long.", 0), 0);
    ostrevane_free_transcriber(handle);
}

TEST(RecognitionFunctions, NamedBuffersAndLegacyBuffersLoadTheTinyModel) {
    // Inserting into a std::map leaves the other elements where they are, so the data pointers
    // collected in the loop stay valid. Both loads below read from these vectors.
    std::map<std::string, std::vector<uint8_t>> bytes;
    std::vector<const char*> names;
    std::vector<const uint8_t*> memory;
    std::vector<size_t> sizes;
    for (const char* name : {"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin"}) {
        bytes[name] = load_file_into_memory(fx::file("tiny", name));
        // A file that failed to load shows up as an empty vector, and would otherwise surface only
        // as an obscure load error later.
        ASSERT_FALSE(bytes[name].empty()) << name;
        names.push_back(name);
        memory.push_back(bytes[name].data());
        sizes.push_back(bytes[name].size());
    }
    // Names, pointers and sizes are parallel arrays: entry i of each describes the same file, and
    // one count serves all three.
    const int32_t handle = ostrevane_load_transcriber_from_memory_files(
        names.data(), memory.data(), sizes.data(), names.size(), OSTREVANE_MODEL_ARCH_TINY, kOneSegment.data(),
        kOneSegment.size(), OSTREVANE_VERSION);
    ASSERT_GE(handle, 0);
    const std::vector<float> longer = seconds_of_audio(3.0), shorter = seconds_of_audio(1.0);
    Transcript* t = nullptr;
    ASSERT_EQ(ostrevane_transcribe_without_streaming(handle, longer.data(), longer.size(), 16000, 0, &t), 0);
    EXPECT_EQ(text_of(t), fx::tiny_text());
    ASSERT_EQ(ostrevane_transcribe_without_streaming(handle, shorter.data(), shorter.size(), 16000, 0, &t), 0);
    // The second call's result replaces the first one's, so there is one line for the 1 s clip and
    // not two.
    ASSERT_EQ(t->line_count, 1u);
    // The duration comes from the audio, not from the scripted text: 16000 samples are 1 s, though
    // the clip before it ran for 3 s.
    EXPECT_NEAR(t->lines[0].duration, 1.0f, 0.05f);

    // Key terms need a streaming model; an empty list is still fine.
    auto [code, log] = quietly([&] { return ostrevane_transcriber_set_keyterms(handle, "Rattay"); });
    EXPECT_EQ(code, -1);
    EXPECT_NE(log.find(std::string("(): Failed to set key terms: ") + kKeytermError + "\n"), std::string::npos) << log;
    // An empty context is refused on this architecture, whereas a key-term list without terms is
    // accepted below.
    std::tie(code, log) = quietly([&] { return ostrevane_transcriber_set_context(handle, "", 5); });
    EXPECT_EQ(code, -1);
    EXPECT_NE(log.find(std::string("(): Failed to set context: ") + kKeytermError + "\n"), std::string::npos) << log;
    // Only blanks and a comma leave no terms, so there is nothing that would need a streaming
    // model.
    EXPECT_EQ(ostrevane_transcriber_set_keyterms(handle, " , "), 0);
    ostrevane_free_transcriber(handle);

    // The buffers come in a fixed order here, encoder, decoder, tokenizer, each with its size, and
    // the pair after them is left null. The version is a literal instead of the header's constant,
    // and the load must still succeed.
    const int32_t legacy = ostrevane_load_transcriber_from_memory(
        bytes["encoder_model.ort"].data(), bytes["encoder_model.ort"].size(), bytes["decoder_model_merged.ort"].data(),
        bytes["decoder_model_merged.ort"].size(), bytes["tokenizer.bin"].data(), bytes["tokenizer.bin"].size(),
        nullptr, 0, OSTREVANE_MODEL_ARCH_TINY, kOneSegment.data(), kOneSegment.size(), 29999);
    ASSERT_GE(legacy, 0);
    ASSERT_EQ(ostrevane_transcribe_without_streaming(legacy, longer.data(), longer.size(), 16000, 0, &t), 0);
    // The same bytes through either loader must give the same text.
    EXPECT_EQ(text_of(t), fx::tiny_text());
    ostrevane_free_transcriber(legacy);
}

// An entry without a buffer is read from the working folder under its name.
TEST(RecognitionFunctions, NamedEntryWithoutBufferIsReadFromTheWorkingFolder) {
    // Holds copies under the exact names passed below, as those names are what gets opened.
    TempDir dir;
    for (const char* name : {"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin"})
        fs::copy_file(fx::file("tiny", name), dir / name);
    // The working folder belongs to the whole process, so the old one is kept to be put back.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const char* names[] = {"encoder_model.ort", "decoder_model_merged.ort", "tokenizer.bin"};
    // A null pointer with size 0 marks an entry that has a name but no buffer.
    const uint8_t* memory[] = {nullptr, nullptr, nullptr};
    const size_t sizes[] = {0, 0, 0};
    const int32_t handle = ostrevane_load_transcriber_from_memory_files(
        names, memory, sizes, 3, OSTREVANE_MODEL_ARCH_TINY, kOneSegment.data(), kOneSegment.size(), OSTREVANE_VERSION);
    // Restored before the assertion, which leaves the test when it fails and would strand later
    // tests in the temporary folder. The transcription below then runs with the working folder
    // already changed back.
    fs::current_path(previous);
    ASSERT_GE(handle, 0);
    const std::vector<float> audio = seconds_of_audio(2.0);
    Transcript* t = nullptr;
    ASSERT_EQ(ostrevane_transcribe_without_streaming(handle, audio.data(), audio.size(), 16000, 0, &t), 0);
    EXPECT_EQ(text_of(t), fx::tiny_text());
    ostrevane_free_transcriber(handle);
}

TEST(RecognitionFunctions, CraftedFoldersFailCleanly) {
    // One folder has both model files and half a tokenizer, the other has nothing, so loading
    // fails once on damaged content and once on missing files.
    TempDir truncated("truncated-tokenizer"), empty("no-models");
    for (const char* name : {"encoder_model.ort", "decoder_model_merged.ort"})
        fs::copy_file(fx::file("tiny", name), truncated / name);
    const std::vector<uint8_t> tokenizer = load_file_into_memory(fx::file("tiny", "tokenizer.bin"));
    // Cut by length, so the first half is still genuine tokenizer data and the damage is only that
    // it ends too early.
    ostrevane::testing::write_file(truncated / "tokenizer.bin",
                                   std::string_view(reinterpret_cast<const char*>(tokenizer.data()), tokenizer.size() / 2));

    for (const fs::path& folder : {truncated.path(), empty.path()}) {
        // Two folders and two architectures make four loads, and each must return -1 and log a
        // reason rather than crash or throw through the C interface.
        for (int32_t arch : {OSTREVANE_MODEL_ARCH_TINY, OSTREVANE_MODEL_ARCH_TINY_STREAMING}) {
            // A named string, because the pointer from c_str() has to stay valid during the call.
            const std::string path = folder.string();
            const auto [code, log] = quietly(
                [&] { return ostrevane_load_transcriber_from_files(path.c_str(), arch, nullptr, 0, OSTREVANE_VERSION); });
            EXPECT_EQ(code, -1) << path << " " << arch;
            EXPECT_NE(log.find("(): Failed to load transcriber: "), std::string::npos) << log;
        }
    }
    // Named buffers of a model that lacks one: the transcriber names it.
    const char* names[] = {"tokenizer.bin"};
    // The whole tokenizer this time, so the missing model files are the only cause of failure.
    const uint8_t* memory[] = {tokenizer.data()};
    const size_t sizes[] = {tokenizer.size()};
    const auto [code, log] = quietly([&] {
        return ostrevane_load_transcriber_from_memory_files(names, memory, sizes, 1, OSTREVANE_MODEL_ARCH_TINY, nullptr,
                                                            0, OSTREVANE_VERSION);
    });
    EXPECT_EQ(code, -1);
    // The text stops at the opening quote, which leaves open which of the missing assets is named
    // first.
    EXPECT_NE(log.find("(): Failed to load transcriber from memory files: Required model asset '"), std::string::npos)
        << log;
}

}  // namespace

namespace {

std::string diarization_file(const std::string& name) {
    return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/diarization/" + name;
}

// Speaker spans of two voices reach the caller's records, with the models
// from a folder option or as named buffers.
TEST(RecognitionFunctions, SpeakersOfTwoVoicesReachTheTranscript) {
    const std::vector<float> audio = speech_audio::read_wav(diarization_file("two_speakers.wav"));
    // An unreadable recording would otherwise look like a failure to tell the speakers apart.
    ASSERT_FALSE(audio.empty());
    const std::string dir = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/diarization";
    // With transcription skipped no recogniser is needed, so the folder load below passes a null
    // path and the memory load brings only the two diarization models.
    const ApiOption by_folder[] = {{"skip_transcription", "1"}, {"identify_speakers", "1"},
                                   {"diarization_model_dir", dir.c_str()}};
    const std::vector<uint8_t> segmentation = load_file_into_memory(diarization_file("segmentation.ort"));
    const std::vector<uint8_t> embedding = load_file_into_memory(diarization_file("embedding.ort"));
    const char* names[] = {"segmentation.ort", "embedding.ort"};
    const uint8_t* memory[] = {segmentation.data(), embedding.data()};
    const size_t sizes[] = {segmentation.size(), embedding.size()};

    // The memory load passes 2 as its option count, which leaves out the third option, the model
    // folder. Its speakers can so come only from the named buffers.
    const int32_t handles[] = {
        ostrevane_load_transcriber_from_files(nullptr, 0, by_folder, 3, OSTREVANE_VERSION),
        ostrevane_load_transcriber_from_memory_files(names, memory, sizes, 2, 0, by_folder, 2, OSTREVANE_VERSION)};
    for (int32_t handle : handles) {
        ASSERT_GE(handle, 0);
        Transcript* t = nullptr;
        ASSERT_EQ(ostrevane_transcribe_without_streaming(handle, audio.data(), audio.size(), 16000, 0, &t), 0);
        // A set counts each voice once however often it returns: spans of speakers 0, 1, 0 give a
        // size of 2. The index values themselves are not pinned.
        std::set<uint32_t> speakers;
        for (uint64_t i = 0; i < t->line_count; ++i)
            for (uint64_t s = 0; s < t->lines[i].speaker_span_count; ++s)
                speakers.insert(t->lines[i].speaker_spans[s].speaker_index);
        EXPECT_EQ(speakers.size(), 2u) << handle;
        ostrevane_free_transcriber(handle);
    }
}

}  // namespace
