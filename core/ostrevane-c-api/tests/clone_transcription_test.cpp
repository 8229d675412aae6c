// The ZipVoice clone's reference clip transcribed during a synthesizer's
// creation, on the stand-in streaming recogniser (which says its script with
// word timings whatever it hears) and real recorded speech.

#include "core/ostrevane-c-api/clone-transcription.h"

#include "core/ostrevane-c-api/api-frame.h"
#include "core/ostrevane-c-api/model-catalog.h"
#include "core/ostrevane-tts/src/ostrevane-tts/ostrevane-tts-options.h"
#include "core/ostrevane-utils/audio-utils.h"
#include "core/transcriber/tests/speech_audio.h"
#include "core/transcriber/transcriber.h"
#include "tests/support/recognition_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ostrevane_api {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::TempDir;
using ostrevane_tts::OstrevaneTTSOptions;

// Runs a clone's reference clip through recogniser creation, refinement and release, then reads
// the outcome back from the settings. The clip sits in the settings' file map as a raw pointer and
// a byte count, so the vector behind it must outlive the settings. A refinement that cuts the clip
// points the entry at the caller's byte store instead, and the store must then stay alive too. The
// later tests call the refusals, the option parsing, the manifest and the C creators directly.
std::vector<float> recording(const char* name) {
    return speech_audio::read_wav(std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/clips/" + name);
}

// Stream buffer iterators take each byte as it is, where formatted reading would skip whitespace,
// and binary mode stops newline translation on Windows. A file that can't be opened gives an empty
// vector.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A synthesis root whose "clone_asr" folder is the stand-in recogniser.
class CloneRoot {
public:
    // Only the top level of the fixture folder is copied, each entry under its own file name. A
    // subfolder there would make copy_file throw.
    CloneRoot() {
        fs::create_directories(dir_ / "clone_asr");
        for (const auto& entry : fs::directory_iterator(recognition_fixtures::folder("streaming")))
            fs::copy_file(entry.path(), dir_ / "clone_asr" / entry.path().filename());
    }
    std::string path() const { return dir_.path().string(); }

private:
    // Constructed before the constructor's body runs, which already creates a folder below it.
    TempDir dir_{"clone-root"};
};

// ZipVoice settings with the clip (held by the caller) in memory.
OstrevaneTTSOptions zipvoice_settings(const std::vector<float>& clip, int32_t rate, const std::string& root) {
    OstrevaneTTSOptions settings;
    settings.vocoder_engine = "zipvoice";
    settings.zipvoice_clone_sample_rate = rate;
    // An empty root leaves the default in place, for a test that supplies the recogniser as
    // buffers instead.
    if (!root.empty()) settings.g2p.g2p_root = root;
    // The size is in bytes: 96000 samples are entered as 384000.
    settings.files.add("zipvoice/clone_audio", clip.data(), clip.size() * sizeof(float));
    return settings;
}

// Copies the clip out of its map entry, so the result no longer depends on the buffer behind it.
// The byte count is turned back into samples, 384000 / 4 = 96000, and at() throws if the entry is
// gone.
std::vector<float> clip_of(const OstrevaneTTSOptions& settings) {
    const FileInformation& entry = settings.files.entries.at("zipvoice/clone_audio");
    std::vector<float> samples(entry.size / sizeof(float));
    std::memcpy(samples.data(), entry.data, entry.size);
    return samples;
}

// The recogniser made, the clip refined and the recogniser released, as a
// creator does it; returns what was written on standard error.
std::string autotranscribe(OstrevaneTTSOptions& settings, std::vector<uint8_t>& store, const std::string& language,
                           CloneClipRequest request = {}) {
    ::testing::internal::CaptureStderr();
    // The handle is -1 when no recogniser could be made. It is passed on unchecked, since both the
    // refinement and the release accept it.
    const int32_t handle = try_create_clone_asr_from_assets(settings, language);
    maybe_autotranscribe_zipvoice_clone(request, settings, store, handle);
    release_transcriber_handle(handle);
    return ::testing::internal::GetCapturedStderr();
}

TEST(CloneTranscription, BaseLanguageCodes) {
    // The code is trimmed, put in lower case and cut at the first "-" or "_", so "EN-GB_x" stops
    // at "en". A separator in first place does not cut, or "_en" would become an empty code.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"en_us", "en"}, {"pt-br", "pt"}, {" DE ", "de"}, {"EN-GB_x", "en"}, {"_en", "_en"}, {"", ""}};
    for (const auto& [language, code] : cases) EXPECT_EQ(base_language_code(language), code) << language;
}

TEST(CloneTranscription, RecognisersComeFromTheAssetsOnly) {
    const std::vector<float> clip(24000, 0.0f);
    OstrevaneTTSOptions none = zipvoice_settings(clip, 24000, TempDir("empty-root").path().string());
    // The clip alone decides this; the missing recogniser plays no part.
    EXPECT_TRUE(has_clone_audio_in_memory(none));
    ::testing::internal::CaptureStderr();
    // Absent assets are an ordinary case: -1 with nothing on standard error, unlike the broken
    // buffer at the end of this test.
    EXPECT_EQ(try_create_clone_asr_from_assets(none, "en_us"), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // The catalogue's default architecture of the base language, else 5.
    const CloneRoot root;
    OstrevaneTTSOptions folder = zipvoice_settings(clip, 24000, root.path());
    for (const auto& [language, arch] : std::vector<std::pair<const char*, int32_t>>{{"de-DE", 4}, {"pt-br", 5}}) {
        const int32_t handle = try_create_clone_asr_from_assets(folder, language);
        // Must stop the test here, because the lines below dereference what the handle gives.
        ASSERT_GE(handle, 0);
        EXPECT_EQ(get_transcriber(handle)->options().model_arch, arch) << language;
        // The clip's window is cut at word times, so the recogniser has to be created with them
        // switched on.
        EXPECT_TRUE(get_transcriber(handle)->options().word_timestamps);
        release_transcriber_handle(handle);
    }

    // Buffers under "clone_asr/" win over the folder: a broken one fails.
    const std::vector<uint8_t> junk(64, 7);
    // The folder still holds a complete recogniser, so falling back to it would give a handle of 0
    // or more and be noticed. The map keeps only the pointer, so junk has to live until the call
    // is over.
    folder.files.add("clone_asr/encoder.ort", junk.data(), junk.size());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(try_create_clone_asr_from_assets(folder, "en_us"), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "try_create_clone_asr_from_assets(): Failed to create clone ASR from ZipVoice assets: "),
              std::string::npos);
}

TEST(CloneTranscription, AClipWithoutTextBecomesItsWindowAndWords) {
    // 6 s of speech at 24000 Hz, a rate the engine takes when none is given.
    const std::vector<float> speech = recording("speech_30s_16k.wav");
    std::vector<float> clip = resample_audio(std::vector<float>(speech.begin(), speech.begin() + 6 * 16000), 16000, 24000);
    const CloneRoot root;
    OstrevaneTTSOptions settings = zipvoice_settings(clip, 24000, root.path());
    std::vector<uint8_t> store;
    EXPECT_EQ(autotranscribe(settings, store, "en_us"), "");

    const std::vector<float> window = clip_of(settings);
    // The entry now points into store rather than at the caller's clip, which is why store is
    // declared beside the settings and outlives this check.
    EXPECT_EQ(static_cast<const void*>(settings.files.entries.at("zipvoice/clone_audio").data),
              static_cast<const void*>(store.data()));
    // Rate and samples have to change together: a 16000 Hz window still marked 24000 would play
    // 1.5 times too fast.
    EXPECT_EQ(settings.zipvoice_clone_sample_rate, 16000);
    // The stand-in says its whole script within the first 0.55 s: the window
    // runs from its first word to its last word and the pad.
    EXPECT_EQ(settings.zipvoice_clone_transcript, recognition_fixtures::streaming_text());
    // From 0.032 s to 0.553 s plus a pad of 0.05 s is 0.571 s, or 9136 samples at 16000 Hz; the
    // tolerance of 32 samples is 2 ms.
    EXPECT_NEAR(static_cast<double>(window.size()), (0.553 + 0.05 - 0.032) * 16000, 32);

    // The same from "clone_asr/" buffers, with a clip already at 16000 Hz:
    // the window is cut from the samples as they are.
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<float> at16k(speech.begin(), speech.begin() + 6 * 16000);
    OstrevaneTTSOptions memory = zipvoice_settings(at16k, 16000, "");
    for (const auto& entry : fs::directory_iterator(recognition_fixtures::folder("streaming"))) {
        buffers.push_back(read_bytes(entry.path()));
        // Growing the outer vector moves the inner ones without moving their bytes, so pointers
        // added in earlier rounds stay valid.
        memory.files.add("clone_asr/" + entry.path().filename().string(), buffers.back().data(), buffers.back().size());
    }
    std::vector<uint8_t> memory_store;
    EXPECT_EQ(autotranscribe(memory, memory_store, "en_us", {3.0f, 0.5f}), "");
    const std::vector<float> cut = clip_of(memory);
    // An empty needle is found at once by std::search, so without this check the search below
    // would pass on an empty window.
    ASSERT_FALSE(cut.empty());
    // 3 s of clip and 0.5 s of extension allow at most 56000 samples.
    EXPECT_LE(cut.size(), static_cast<size_t>(3.5 * 16000));
    // Compares the floats exactly. Resampling or scaling the window would leave no match in the
    // source.
    const auto at = std::search(at16k.begin(), at16k.end(), cut.begin(), cut.end());
    EXPECT_NE(at, at16k.end());
}

TEST(CloneTranscription, CallersClipsAndTextsStay) {
    const std::vector<float> speech = recording("speech_30s_16k.wav");
    const std::vector<float> clip(speech.begin(), speech.begin() + 5 * 16000);
    const CloneRoot root;

    // A transcript given: no recogniser is asked.
    OstrevaneTTSOptions given = zipvoice_settings(clip, 16000, root.path());
    // The root does hold a recogniser, so it is the transcript alone that must keep the clip from
    // being cut.
    given.zipvoice_clone_transcript = "the caller's words";
    std::vector<uint8_t> store;
    autotranscribe(given, store, "en_us");
    EXPECT_EQ(given.zipvoice_clone_transcript, "the caller's words");
    // Comparing addresses shows that the entry was not even replaced by an equal copy.
    EXPECT_EQ(static_cast<const void*>(given.files.entries.at("zipvoice/clone_audio").data),
              static_cast<const void*>(clip.data()));

    // Another engine, or no "clone_asr" assets: nothing, and nothing said.
    OstrevaneTTSOptions kokoro = zipvoice_settings(clip, 16000, root.path());
    // Clip and recogniser folder are the same as above; the engine's name is the only thing that
    // rules the refinement out.
    kokoro.vocoder_engine = "kokoro";
    EXPECT_EQ(autotranscribe(kokoro, store, "en_us"), "");
    EXPECT_EQ(static_cast<const void*>(kokoro.files.entries.at("zipvoice/clone_audio").data),
              static_cast<const void*>(clip.data()));
    OstrevaneTTSOptions bare = zipvoice_settings(clip, 16000, TempDir("bare-root").path().string());
    EXPECT_EQ(autotranscribe(bare, store, "en_us"), "");
    EXPECT_TRUE(bare.zipvoice_clone_transcript.empty());
    // With no recogniser the clip keeps its rate and gets no transcript, and creation can go on
    // with it as given.
    EXPECT_EQ(bare.zipvoice_clone_sample_rate, 16000);
}

TEST(CloneTranscription, SilenceKeepsItsFirstSecondsWithoutText) {
    const std::vector<float> silence(6 * 16000, 0.0f);
    const CloneRoot root;
    OstrevaneTTSOptions settings = zipvoice_settings(silence, 16000, root.path());
    std::vector<uint8_t> store;
    EXPECT_EQ(autotranscribe(settings, store, "en"), "");
    // The default request keeps 4 s, so 64000 of the 96000 samples remain. The clip is shortened
    // even though no words were found to cut at.
    EXPECT_EQ(clip_of(settings).size(), 4u * 16000);
    EXPECT_TRUE(settings.zipvoice_clone_transcript.empty());
}

TEST(CloneTranscription, RefinementRefusals) {
    SpeechClip clip;
    // Fills the pointers with non-null garbage, so the null checks below prove that a refused call
    // still resets its output.
    std::memset(&clip, 0x5a, sizeof clip);
    EXPECT_EQ(refine_clip_with_asr({}, 0, 4.0f, 1.5f, &clip), OSTREVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(clip.samples, nullptr);
    EXPECT_EQ(clip.transcript, nullptr);
    EXPECT_EQ(refine_clip_with_asr({0.0f}, -1, 4.0f, 1.5f, &clip), OSTREVANE_ERROR_INVALID_ARGUMENT);
    // A negative handle is a bad argument, while 1 << 30 is a well-formed number that nothing is
    // registered under, and the two get different codes.
    EXPECT_EQ(refine_clip_with_asr({0.0f}, 1 << 30, 4.0f, 1.5f, &clip), OSTREVANE_ERROR_INVALID_HANDLE);

    // Option names match whatever their case, and with "-" for "_". The pairs that are understood
    // are taken out of the list, and the rest, here "voice", stay for whoever reads it next.
    OptionPairs pairs = {{"Clip-Duration-Seconds", "3"}, {"voice", "x"}, {"max_extension_seconds", "0.5"}};
    const CloneClipRequest request = take_clone_clip_request(pairs);
    EXPECT_EQ(request.clip_seconds, 3.0f);
    EXPECT_EQ(request.budget_seconds, 0.5f);
    EXPECT_EQ(pairs, (OptionPairs{{"voice", "x"}}));
    // Another name for the clip's length. A value that is not a number throws instead of falling
    // back to the default.
    OptionPairs bad = {{"requested_duration_seconds", "long"}};
    EXPECT_THROW(take_clone_clip_request(bad), std::runtime_error);
}

TEST(CloneTranscription, ManifestGroupsOfTheRecogniser) {
    DependencyManifest manifest;
    append_clone_asr_dependencies(manifest, "fr");
    // A language without a recogniser for the clone adds no group at all, rather than an empty
    // one.
    EXPECT_TRUE(manifest.empty());
    append_clone_asr_dependencies(manifest, "en_us");
    // front() on an empty manifest would be undefined, so the count has to stop the test; the file
    // count below guards files[2] likewise.
    ASSERT_EQ(manifest.size(), 1u);
    const DependencyGroup& group = manifest.front();
    EXPECT_EQ(group.role, "clone_asr");
    EXPECT_EQ(group.base_url, model_base_url() + "/medium-streaming-en/quantized_26_11_02");
    ASSERT_EQ(group.files.size(), 9u);
    EXPECT_EQ(group.files.front().name, "clone_asr/adapter.ort");
    EXPECT_EQ(group.files.back().name, "clone_asr/decoder_kv_with_attention.ort");
    // The "clone_asr/" prefix belongs to the local name only; the address joins the group's base
    // and the bare file name.
    EXPECT_EQ(group.files.back().url, group.base_url + "/decoder_kv_with_attention.ort");
    EXPECT_EQ(group.files[2].size, 147137432);
}

}  // namespace
}  // namespace ostrevane_api

namespace ostrevane_api {
namespace {

TEST(CloneTranscription, CreatorsTakeTheClipLengthsThemselves) {
    const std::string root = std::string(OSTREVANE_FIXTURE_DIR) + "/onnx/quavel_small";
    // The options hold pointers into root, which must stay alive until the calls are done. The
    // voice is not a ZipVoice one, and the clip lengths must be accepted all the same.
    const ApiOption options[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"},
                                 {"Clip-Duration-Seconds", "3"}, {"max_extension_seconds", "0.5"}};
    const int32_t handle = ostrevane_create_tts_synthesizer_from_files("en_us", nullptr, 0, options, 4, OSTREVANE_VERSION);
    EXPECT_GE(handle, 0);
    ostrevane_free_tts_synthesizer(handle);
    const ApiOption bad[] = {{"tts_root", root.c_str()}, {"voice", "quavel_tarvo"}, {"max_extension_seconds", "x"}};
    ::testing::internal::CaptureStderr();
    // The length is parsed for this voice too, so "x" makes the whole creation fail with -1 and a
    // logged reason.
    EXPECT_EQ(ostrevane_create_tts_synthesizer_from_files("en_us", nullptr, 0, bad, 3, OSTREVANE_VERSION), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to create TTS synthesizer: "), std::string::npos);
}

}  // namespace
}  // namespace ostrevane_api
