/*
 * Covers the path from a voice name or file to the latents in the engine: reading one safetensors
 * file, reading the voice catalogue, and choosing between the sources a caller can give. The
 * reader is tested on small files built in memory and on prepared broken ones, and the choice is
 * tested by constructing engines. The tarvo and mira voices have 3 and 5 frames, so voice_frames
 * alone shows which source won. A broken voice file raises an error, whereas a broken catalogue
 * just counts as empty.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-voices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/quavel-tts/quavel-tts-impl.h"
#include "core/ostrevane-tts/src/quavel-tts/quavel-tts.h"
#include "core/ostrevane-tts/src/quavel-tts/tests/quavel_fixture.h"
#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

using testing::broken_file;
using testing::error_of;
using testing::quavel_file;
using testing::quavel_root;
using testing::small_quavel_options;
using ostrevane::testing::read_file;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Builds a minimal safetensors file: the header length as 8 bytes, the JSON header, then the raw
// floats. The header is not checked, so tests can pass one that disagrees with the data.
std::vector<uint8_t> safetensors(const std::string& header, const std::vector<float>& values) {
    std::vector<uint8_t> out(8);
    const uint64_t n = header.size();
    // Lowest byte first: a header of 300 bytes, 0x012C, is written as 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    out.insert(out.end(), header.begin(), header.end());
    const size_t at = out.size();
    out.resize(at + values.size() * 4);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(out.data() + at, values.data(), values.size() * 4);
    return out;
}

// A value at channel * frames + frame in the file ends up at frame * channels + channel. The 5 is
// in channel 1, frame 1, so it moves from index 1 * 3 + 1 = 4 to index 1 * 2 + 1 = 3.
TEST(QuavelVoiceFile, TransposesToFrameMajor) {
    // Channel-major [1, 2, 3]: channel 0 = 1 2 3, channel 1 = 4 5 6.
    const std::vector<uint8_t> file = safetensors(
        R"({"speaker_wavs":{"dtype":"F32","shape":[1,2,3],"data_offsets":[0,24]}})", {1, 2, 3, 4, 5, 6});
    int32_t frames = 0;
    EXPECT_EQ(read_quavel_voice_file(file, 2, frames), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(frames, 3);
}

TEST(QuavelVoiceFile, RefusesBrokenFiles) {
    const std::string truncated = "QuavelTTS: speaker_wavs data is truncated";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"too_short", "QuavelTTS: voice file is too short"},
        {"header_past_end", "QuavelTTS: voice file header is truncated"},
        {"f16", "QuavelTTS: speaker_wavs must be float32"},
        {"wrong_shape", "QuavelTTS: speaker_wavs must have shape [1, 8, frames]"},
        {"short_data", truncated},
        {"begin_after_end", truncated},
        {"offsets_near_2_64", truncated},
        {"no_tensor", "QuavelTTS: voice file has no speaker_wavs tensor"},
    };
    for (const auto& [name, message] : cases) {
        const std::vector<uint8_t> file = bytes_of(read_file(broken_file(name + ".safetensors")));
        // A marker that no valid file would give, to show that a failed read leaves the output
        // parameter untouched.
        int32_t frames = -7;
        EXPECT_EQ(error_of([&] { read_quavel_voice_file(file, 8, frames); }), message) << name;
        EXPECT_EQ(frames, -7);
    }
    int32_t frames = 0;
    // Wraps one tensor description around a fixed 8 bytes of data, which is exactly one frame of
    // two channels.
    auto header = [&](const std::string& tensor) {
        return error_of([&] { read_quavel_voice_file(safetensors(R"({"speaker_wavs":)" + tensor + "}", {0, 0}), 2, frames); });
    };
    EXPECT_EQ(header(R"({"shape":[1,2,1],"data_offsets":[0,8]})"), "QuavelTTS: speaker_wavs must be float32");
    EXPECT_EQ(header(R"({"dtype":"F32","shape":7,"data_offsets":[0,8]})"),
              "[json.exception.type_error.302] type must be array, but is number");
    EXPECT_EQ(header(R"({"dtype":"F32","shape":[1,2,0],"data_offsets":[0,0]})"),
              "QuavelTTS: speaker_wavs must have shape [1, 2, frames]");
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1 frame, which fits the 8 bytes, so the
    // count has to be checked at full width.
    EXPECT_EQ(header(R"({"dtype":"F32","shape":[1,2,4294967297],"data_offsets":[0,8]})"),
              "QuavelTTS: speaker_wavs must have shape [1, 2, frames]");
    EXPECT_EQ(header(R"({"dtype":"F32","shape":[1,2,1],"data_offsets":[0,8,9]})"), "QuavelTTS: speaker_wavs data is truncated");
    // The range is 8 bytes long as expected, so the length alone would not reveal the negative
    // start.
    EXPECT_EQ(header(R"({"dtype":"F32","shape":[1,2,1],"data_offsets":[-8,0]})"), "QuavelTTS: speaker_wavs data is truncated");
    // The correct description passes, which shows that the rows above fail because of their one
    // change.
    EXPECT_EQ(header(R"({"dtype":"F32","shape":[1,2,1],"data_offsets":[0,8]})"), "no error");
    EXPECT_NE(error_of([&] { read_quavel_voice_file(safetensors("{nope", {}), 2, frames); }).find("parse_error"),
              std::string::npos);
}

TEST(QuavelVoiceCatalog, ReadsBothShapesAndDropsBadEntries) {
    OstrevaneG2POptions g2p;
    g2p.g2p_root = quavel_root();
    FileInformationMap files;
    const std::vector<QuavelVoiceInfo> voices = read_quavel_voice_catalog(g2p, files);
    ASSERT_EQ(voices.size(), 3u);  // tarvo, the duplicate tarvo, ghost
    EXPECT_EQ(voices[0].id, "tarvo");
    EXPECT_EQ(voices[0].locale, "en-US");
    EXPECT_EQ(voices[0].file, "voices/tarvo.safetensors");
    EXPECT_EQ(voices[2].id, "ghost");

    files.set_path("quavel/voices.json", "voices_array.json");
    ASSERT_EQ(read_quavel_voice_catalog(g2p, files).size(), 1u);

    TempDir dir;
    // Broken or empty catalogues give an empty list and do not throw, and so do a missing file and
    // a directory in place of a file below.
    const std::vector<std::string> empty = {R"({"voices": []})", "[]", "not json", R"({"voices": 5})", ""};
    for (const std::string& text : empty) {
        write_file(dir / "voices.json", text);
        files.set_path("quavel/voices.json", dir / "voices.json");
        EXPECT_TRUE(read_quavel_voice_catalog(g2p, files).empty()) << text;
    }
    files.set_path("quavel/voices.json", dir / "missing.json");
    EXPECT_TRUE(read_quavel_voice_catalog(g2p, files).empty());
    files.set_path("quavel/voices.json", dir.path());
    EXPECT_TRUE(read_quavel_voice_catalog(g2p, files).empty());

    // In this shape the id comes from inside the entry and not from its key, so the result is x
    // and not a. Entry b has no file and is dropped.
    const std::string object = R"({"a": {"id": "x", "file": "x.safetensors"}, "b": {"id": "y"}})";
    // Removes the path set earlier under the same key, leaving the bytes as the only source.
    files.entries.clear();
    files.add("quavel/voices.json", object.data(), object.size());
    const std::vector<QuavelVoiceInfo> from_memory = read_quavel_voice_catalog(g2p, files);
    ASSERT_EQ(from_memory.size(), 1u);
    EXPECT_EQ(from_memory[0].id, "x");
}

TEST(QuavelVoiceChoice, FollowsTheOrderOfSources) {
    // The catalogue's first "tarvo" (3 frames) wins over the duplicate.
    EXPECT_EQ(QuavelTTS(small_quavel_options("tarvo")).impl().voice_frames, 3);
    // Not in the catalogue: the voice folder.
    EXPECT_EQ(QuavelTTS(small_quavel_options("mira")).impl().voice_frames, 5);

    // A voice file by path is used only without a voice id.
    QuavelTTSOptions options = small_quavel_options("tarvo");
    options.files.set_path("quavel/voice", quavel_file("voices/mira.safetensors"));
    EXPECT_EQ(QuavelTTS(options).impl().voice_frames, 3);
    options.voice.clear();
    EXPECT_EQ(QuavelTTS(options).impl().voice_frames, 5);

    // A voice file in memory wins over a voice id.
    const std::string mira = read_file(quavel_file("voices/mira.safetensors"));
    options = small_quavel_options("tarvo");
    options.files.add("quavel/voice", mira.data(), mira.size());
    EXPECT_EQ(QuavelTTS(options).impl().voice_frames, 5);

    options = small_quavel_options("tarvo");
    // 16 floats are 2 frames of 8. Latents given directly win over the voice id, which alone would
    // give 3 frames.
    options.voice_latents.assign(16, 0.5f);
    options.voice_frames = 2;
    EXPECT_EQ(QuavelTTS(options).impl().voice_frames, 2);
    // Neither 0 * 8 nor 3 * 8 equals 16. A count of 0 is an error too and does not make the engine
    // ignore the latents.
    for (int32_t frames : {0, 3}) {
        options.voice_frames = frames;
        EXPECT_EQ(error_of([&] { QuavelTTS engine(options); }), "QuavelTTS: voice_latents must hold voice_frames * 8 floats");
    }
}

TEST(QuavelVoiceChoice, ReportsMissingVoices) {
    EXPECT_EQ(error_of([] { QuavelTTS engine(small_quavel_options("nobody")); }), "QuavelTTS: unknown voice 'nobody'");
#ifndef _WIN32
    // Windows finds a file whatever the case of its name.
    EXPECT_EQ(error_of([] { QuavelTTS engine(small_quavel_options("Tarvo")); }), "QuavelTTS: unknown voice 'Tarvo'");
#endif
    EXPECT_EQ(error_of([] { QuavelTTS engine(small_quavel_options("")); }),
              "QuavelTTS: no voice supplied (set a catalog voice id or a voice file)");
    // The ghost voice is in the catalogue but its file does not exist, so the message names the
    // path and does not call the voice unknown.
    EXPECT_EQ(error_of([] { QuavelTTS engine(small_quavel_options("ghost")); }),
              "QuavelTTS: missing voice file " + quavel_file("voices/ghost.safetensors").string());
    QuavelTTSOptions options = small_quavel_options("");
    // The reader's own message reaches the caller of the constructor unchanged.
    options.files.set_path("quavel/voice", broken_file("offsets_near_2_64.safetensors"));
    EXPECT_EQ(error_of([&] { QuavelTTS engine(options); }), "QuavelTTS: speaker_wavs data is truncated");
}

}  // namespace
}  // namespace ostrevane_tts
