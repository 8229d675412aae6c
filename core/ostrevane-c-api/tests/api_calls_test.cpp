// The exported functions from C++: how synthesizer settings are assembled,
// and what happens when a handle is freed while another thread works on it.

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/api-synthesis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/ostrevane-c-api/tests/spoken_line.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts.h"
#include "core/transcriber/tests/speech_audio.h"
#include "core/transcriber/transcriber.h"

namespace ostrevane_api {
namespace {

using ostrevane_tts::OstrevaneTTSOptions;

// Has no trailing slash; code that builds paths from it adds its own.
std::string quavel_root() { return std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/quavel_small"; }

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check for
// that.
std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The last argument decides between the two languages: when true, the second one wins even if it
// is empty, and no default replaces it. When false, the first one is used, and null or empty falls
// back to "en_us".
TEST(SynthesizerSettings, LanguagePrecedence) {
    EXPECT_EQ(settle_language(nullptr, "", false), "en_us");
    EXPECT_EQ(settle_language("", "", false), "en_us");
    EXPECT_EQ(settle_language("de", "fr", true), "fr");
    EXPECT_EQ(settle_language("de", "", true), "");
    EXPECT_EQ(settle_language("de", "", false), "de");
}

// One call files five buffers, and the lookups then show which of the two maps each name reached:
// settings.g2p.files or settings.files.
TEST(SynthesizerSettings, NamedBuffersGoToTheirMaps) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    const char* names[] = {"de/dict.tsv", "clone_asr/tokenizer.bin", "kokoro/model.onnx", "quavel/voices.json",
                           "Kokoro/x"};
    const uint8_t* memory[] = {bytes, bytes, bytes, nullptr, bytes};
    // The first four sizes differ, so an entry paired with the wrong index would show up in the
    // size checks.
    const size_t sizes[] = {4, 2, 3, 9, 4};
    OstrevaneTTSOptions settings;
    ASSERT_TRUE(file_named_buffers(settings, names, memory, sizes, 5));
    const FileInformation& dict = settings.g2p.files.entries.at("de/dict.tsv");
    // Compares addresses, not contents: the entry points at the caller's bytes, which therefore
    // have to outlive the settings' use of them.
    EXPECT_EQ(dict.data, bytes);
    EXPECT_EQ(dict.size, 4u);
    EXPECT_EQ(settings.files.entries.at("clone_asr/tokenizer.bin").size, 2u);
    EXPECT_EQ(settings.files.entries.count("de/dict.tsv"), 0u);
    // Names are not normalised: a capital makes a G2P asset.
    EXPECT_EQ(settings.g2p.files.entries.count("Kokoro/x"), 1u);
    // A null buffer is a path equal to the name.
    const FileInformation& voices = settings.files.entries.at("quavel/voices.json");
    EXPECT_EQ(voices.data, nullptr);
    EXPECT_EQ(voices.path, "quavel/voices.json");
    // The .onnx model serves as the .ort one.
    const FileInformation& model = settings.files.entries.at("kokoro/model.ort");
    EXPECT_EQ(model.data, bytes);
    EXPECT_EQ(model.size, 3u);

    // A real .ort buffer is kept.
    const char* both_names[] = {"kokoro/model.ort", "kokoro/model.onnx"};
    // A separate array, so that the address alone tells which buffer won. The .onnx name comes
    // second here, so this also shows that a later entry does not overwrite the .ort one.
    const uint8_t other[2] = {9, 9};
    const uint8_t* both_memory[] = {other, bytes};
    const size_t both_sizes[] = {2, 4};
    OstrevaneTTSOptions both;
    ASSERT_TRUE(file_named_buffers(both, both_names, both_memory, both_sizes, 2));
    EXPECT_EQ(both.files.entries.at("kokoro/model.ort").data, other);

    // Borrows memory and sizes from above; with a count of 2 only their first two entries matter.
    // One null name is enough to make the whole call return false.
    const char* with_null[] = {"de/dict.tsv", nullptr};
    OstrevaneTTSOptions refused;
    EXPECT_FALSE(file_named_buffers(refused, with_null, memory, sizes, 2));
}

// The Quavel folder handed over as buffers makes a working synthesizer.
TEST(SynthesizerFunctions, CreatesFromMemory) {
    // These names serve twice: as the keys handed to the library and as paths below quavel_root()
    // from which the bytes are read.
    const std::vector<std::string> names = {"quavel/model.json",        "quavel/tokenizer.bin",
                                            "quavel/voices.json",       "quavel/embed_prompt.ort",
                                            "quavel/embed_latent.ort",  "quavel/backbone.ort",
                                            "quavel/flow_head.ort",     "quavel/mimi_transformer.ort",
                                            "quavel/mimi_seanet.ort"};
    // Owns the bytes that memory points into, as names owns the characters behind name_pointers.
    // Both have to stay alive and unmoved through the two create calls below.
    std::vector<std::vector<uint8_t>> files;
    std::vector<const char*> name_pointers;
    std::vector<const uint8_t*> memory;
    std::vector<size_t> sizes;
    for (const std::string& name : names) files.push_back(read_bytes(quavel_root() + "/" + name));
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_FALSE(files[i].empty()) << names[i];
        name_pointers.push_back(names[i].c_str());
        memory.push_back(files[i].data());
        sizes.push_back(files[i].size());
    }
    // The voice file itself comes from the folder.
    const std::string root = quavel_root();
    const ApiOption options[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}, {"language", "en"}};
    const int32_t handle = ostrevane_create_tts_synthesizer_from_memory(
        "de", name_pointers.data(), names.size(), memory.data(), sizes.data(), options, 3, OSTREVANE_VERSION);
    ASSERT_GE(handle, 0);
    const testing::SpokenLine line = testing::speak_and_free(handle, "Good morning.");
    EXPECT_EQ(line.code, 0);
    EXPECT_GT(line.samples.size(), 0u);
    EXPECT_EQ(line.rate, 24000);

    // A crafted folder: a truncated model description.
    files[0].resize(files[0].size() / 3);
    sizes[0] = files[0].size();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ostrevane_create_tts_synthesizer_from_memory("en", name_pointers.data(), names.size(), memory.data(),
                                                           sizes.data(), options, 3, OSTREVANE_VERSION),
              -1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Matches from the parentheses on, so neither the text before them nor the reason after the
    // last colon is pinned down.
    EXPECT_NE(log.find("(): Failed to create TTS synthesizer from memory: "), std::string::npos) << log;
}

// One converter serves several threads at once: each thread converts words
// the lexicon lacks, so every call runs the word model, and each gets what
// one thread alone gets. (Its data races show under ThreadSanitizer.)
TEST(G2pFunctions, OneConverterServesSeveralThreadsAtOnce) {
    const std::string root = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/g2p";
    // A stream that failed to open converts to false, so a checkout without the lexicon skips this
    // test instead of failing it.
    if (!std::ifstream(root + "/en_us/dict_filtered_heteronyms.tsv")) GTEST_SKIP() << "no English lexicon fixture";
    const ApiOption options[] = {{"g2p_root", root.c_str()}};
    const int32_t handle =
        ostrevane_create_grapheme_to_phonemizer_from_files("en_us", nullptr, 0, options, 1, OSTREVANE_VERSION);
    ASSERT_GE(handle, 0);
    // Reports an error as the text "failed" because a gtest ASSERT needs a function returning
    // void. The phonemes are copied by count before the buffer is freed, so each call releases
    // what it received.
    auto convert = [handle](const char* text) {
        char* phonemes = nullptr;
        uint64_t count = 0;
        if (ostrevane_text_to_phonemes(handle, text, nullptr, 0, &phonemes, &count) != 0) return std::string("failed");
        std::string result(phonemes != nullptr ? phonemes : "", count);
        ostrevane_free_buffer(phonemes);
        return result;
    };
    const std::vector<const char*> words = {"zorvathic", "quillibrant snarflewick", "blixtorpen", "vendramoor"};
    std::vector<std::string> alone;
    for (const char* word : words) alone.push_back(convert(word));
    // Without this check, a converter that always failed would pass: "failed" would equal "failed"
    // in every thread.
    for (const std::string& phonemes : alone) ASSERT_FALSE(phonemes.empty() || phonemes == "failed");

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                // Offsets each thread's starting word, so different words are converted at the
                // same time. Thread 1 takes word 1 in round 0 and is back at word 0 in round 3, as
                // (1 + 3) % 4 = 0.
                const size_t w = static_cast<size_t>(t + round) % words.size();
                if (convert(words[w]) != alone[w]) ++mismatches;
            }
        });
    // The threads use convert, words and alone by reference and the handle by value, so all must
    // finish before the handle is freed and the locals go away.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    ostrevane_free_grapheme_to_phonemizer(handle);
}

// Freeing a synthesizer waits for a streaming call that is running on it.
TEST(SynthesizerFunctions, FreeWaitsForAStreamingCall) {
    const std::string root = quavel_root();
    const ApiOption options[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}};
    const int32_t handle = ostrevane_create_tts_synthesizer_from_files("en", nullptr, 0, options, 2, OSTREVANE_VERSION);
    ASSERT_GE(handle, 0);
    // These flags force the order of events: inside says the callback holds the synthesizer,
    // freeing says the other thread is about to free it, and operation_done says the callback has
    // finished its work.
    std::atomic<bool> inside{false}, freeing{false}, operation_done{false};
    std::thread streaming([&] {
        with_tts_synthesizer(handle, "test_operation", [&](ostrevane_tts::OstrevaneTTS& synthesizer) {
            inside = true;
            while (!freeing) std::this_thread::yield();
            // The free has begun; give it every chance to overtake.
            for (int i = 0; i < 1000; ++i) std::this_thread::yield();
            // Uses the synthesizer after the free was requested; had the free not waited, this
            // would touch a destroyed object.
            synthesizer.push_text("Still alive.");
            operation_done = true;
            return 0;
        });
    });
    while (!inside) std::this_thread::yield();
    // A plain bool is enough: one thread writes it, and it is read only after that thread is
    // joined.
    bool done_when_freed = false;
    std::thread freer([&] {
        // Set before the free, since the callback spins on it. Setting it afterwards would
        // deadlock, with the free waiting for the callback and the callback for the flag.
        freeing = true;
        ostrevane_free_tts_synthesizer(handle);
        done_when_freed = operation_done;
    });
    streaming.join();
    freer.join();
    EXPECT_TRUE(done_when_freed);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ostrevane_tts_is_streaming(handle), OSTREVANE_ERROR_INVALID_HANDLE);
    ::testing::internal::GetCapturedStderr();
}

// Passes no model path and turns transcription off, so the transcriber tests below need no model
// files. The count of 2 has to match the option array.
int32_t load_without_model() {
    const ApiOption skip[] = {{"skip_transcription", "1"}, {"transcription_interval", "100"}};
    return ostrevane_load_transcriber_from_files(nullptr, OSTREVANE_MODEL_ARCH_TINY_STREAMING, skip, 2,
                                                 OSTREVANE_VERSION);
}

// A running call keeps its transcriber: what it holds outlives the handle.
TEST(TranscriberFunctions, FreeLeavesARunningCallItsTranscriber) {
    const int32_t handle = load_without_model();
    ASSERT_GE(handle, 0);
    const int32_t stream = ostrevane_create_stream(handle, 0);
    ASSERT_EQ(stream, 1);
    ASSERT_EQ(ostrevane_start_stream(handle, stream), 0);
    const std::vector<float> speech = speech_audio::read_raw16(speech_audio::kGoForward);
    ASSERT_FALSE(speech.empty());
    ASSERT_EQ(ostrevane_transcribe_add_audio_to_stream(handle, stream, speech.data(), speech.size(), 16000, 0), 0);

    // What every recognition call takes for the length of its work.
    std::shared_ptr<Transcriber> running = get_transcriber(handle);
    ostrevane_free_transcriber(handle);
    EXPECT_EQ(get_transcriber(handle), nullptr);
    Transcript* transcript = nullptr;
    running->transcribe_stream(stream, kTranscribeNow, &transcript);
    ASSERT_NE(transcript, nullptr);
    EXPECT_GE(transcript->line_count, 1u);
    running.reset();

    ::testing::internal::CaptureStderr();
    // The output pointer is null as well, yet the expected code is the one for the handle.
    EXPECT_EQ(ostrevane_transcribe_stream(handle, stream, 0, nullptr), OSTREVANE_ERROR_INVALID_HANDLE);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Ostrevane transcriber handle is invalid: handle " + std::to_string(handle)), std::string::npos);
}

// The same through the interface on two threads: the call inside finishes
// with its result whichever comes first, and later calls answer -2.
TEST(TranscriberFunctions, FreeDuringTranscribeOnAnotherThread) {
    std::vector<float> speech = speech_audio::long_speech();
    ASSERT_FALSE(speech.empty());
    // Repeated because the threads race: each round may let the free land at a different point of
    // the call.
    for (int round = 0; round < 3; ++round) {
        const int32_t handle = load_without_model();
        ASSERT_GE(handle, 0);
        const int32_t stream = ostrevane_create_stream(handle, 0);
        ASSERT_EQ(ostrevane_start_stream(handle, stream), 0);
        ASSERT_EQ(ostrevane_transcribe_add_audio_to_stream(handle, stream, speech.data(), speech.size(), 16000, 0), 0);
        std::atomic<bool> started{false};
        // Starts at a value the final check rejects, so a call that never stored its result would
        // be noticed.
        int32_t code = 1;
        Transcript* transcript = nullptr;
        ::testing::internal::CaptureStderr();
        std::thread transcribing([&] {
            // Set just before the call, not inside it, so the free may still come first. That is
            // why both outcomes are accepted below.
            started = true;
            code = ostrevane_transcribe_stream(handle, stream, OSTREVANE_TRANSCRIBE_NOW, &transcript);
        });
        while (!started) std::this_thread::yield();
        ostrevane_free_transcriber(handle);
        transcribing.join();
        EXPECT_EQ(ostrevane_create_stream(handle, 0), OSTREVANE_ERROR_INVALID_HANDLE);
        ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(code == 0 || code == OSTREVANE_ERROR_INVALID_HANDLE) << code;
        // Only the pointer is checked; the transcript's contents are not read, because the handle
        // has been freed by now.
        if (code == 0) {
            EXPECT_NE(transcript, nullptr);
        }
    }
}

}  // namespace
}  // namespace ostrevane_api
