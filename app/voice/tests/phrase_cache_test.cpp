/*
 * Drives the phrase cache through temporary folders: store encodes speech to an .opus file named
 * after a hash and rewrites index.tsv, and lookup decodes it again. The byte helpers read header
 * fields straight from a file's bytes, or overwrite them to forge damaged files for decode_phrase.
 * Failures are checked by exact message: store and decode_phrase throw, while lookup reports on
 * standard error and misses. Several tests build on what earlier stores left in the same folder,
 * so the order of calls inside a test matters.
 */
#include "app/voice/phrase_cache.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <sstream>

#include "app/voice/sha256.h"
#include "app/voice/tests/phrase_cache_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::kPhraseLine;
using testing::error_of;
using testing::read_file;
using testing::speech_at;
using testing::StoredLineTest;
using testing::TempDir;
using testing::write_file;

// Little-endian: bytes 0x40 0x01 give 0x40 | 0x01 << 8 = 320. The casts to uint8_t are needed
// because plain char may be signed, and a byte such as 0x80 would then sign-extend and set all the
// upper bits. The string must reach at least to at + 1.
uint16_t u16_at(const std::string& b, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// The low half stands first. Both halves are widened to uint32_t before the shift, since a
// uint16_t promotes to int and a high half of 0x8000 or more, shifted by 16, would not fit one.
uint32_t u32_at(const std::string& b, std::size_t at) {
    return uint32_t{u16_at(b, at)} | uint32_t{u16_at(b, at + 2)} << 16;
}
void set_u16(std::string& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
// Overwrites four bytes in place, so the file keeps its length and a damaged copy differs in the
// chosen field alone. 100001 is 0x000186A1 and is written as A1 86 01 00.
void set_u32(std::string& b, std::size_t at, uint32_t v) {
    set_u16(b, at, static_cast<uint16_t>(v & 0xFFFF));
    set_u16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Asks libopus for the delay instead of fixing numbers in the test. The lookahead depends on the
// rate and on the application mode, so the mode here has to agree with the one the cache encodes
// with.
int encoder_lookahead(int rate) {
    int error = 0;
    OpusEncoder* e = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &error);
    opus_int32 lookahead = 0;
    opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(e);
    return lookahead;
}

// std::getline drops the newline but keeps a carriage return, so a CRLF ending left in the index
// would show up as a mismatch in the comparisons.
std::vector<std::string> index_lines(const fs::path& folder) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(folder / "index.tsv"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Standard error while `f` runs.
std::string stderr_of(const std::function<void()>& f) {
    // Catches what is written through std::cerr by swapping its buffer; output that goes to the
    // file descriptor by another way is not seen.
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    f();
    std::cerr.rdbuf(old);
    return captured.str();
}

// Has to match the first line of the index character for character, because the tests compare
// whole lines.
constexpr const char* kHeader = "# hash, actor, words. Opus at 16 kbit/s beside this file, one line each.";

TEST(PhraseCache, StoresAndFindsLinesAtEveryRate) {
    TempDir dir;
    PhraseCache cache(dir / "phrases");
    for (int rate : testing::kPhraseRates) {
        SCOPED_TRACE(rate);
        const std::vector<int16_t>& line = speech_at(rate);
        ASSERT_GT(line.size(), static_cast<std::size_t>(rate));
        // The rate is made part of the actor so that every round gets its own key. With one actor,
        // each store would replace the line before it and the count at the end would be one.
        const std::string actor = "mirel" + std::to_string(rate);
        const StoredPhrase stored = cache.store(actor, kPhraseLine, line.data(), line.size(), rate);

        EXPECT_EQ(stored.path, dir / "phrases" / (sha256_hex(actor + "\n" + kPhraseLine) + ".opus"));
        const std::string bytes = read_file(stored.path);
        EXPECT_EQ(stored.bytes, bytes.size());
        ASSERT_GE(bytes.size(), 24u);
        // Header layout as read here: magic at 0, version at 4, rate at 6, sample count at 10,
        // frame size at 14, pre-skip at 16, kbit/s at 18 and packet count at 20. Packets start at
        // byte 24.
        EXPECT_EQ(bytes.substr(0, 4), "OVOP");
        EXPECT_EQ(u16_at(bytes, 4), 1);
        EXPECT_EQ(u32_at(bytes, 6), static_cast<uint32_t>(rate));
        EXPECT_EQ(u32_at(bytes, 10), line.size());
        const uint32_t frame = u16_at(bytes, 14);
        EXPECT_EQ(frame, static_cast<uint32_t>(rate / 50));
        const uint32_t pre_skip = u16_at(bytes, 16);
        EXPECT_EQ(pre_skip, static_cast<uint32_t>(encoder_lookahead(rate)));
        EXPECT_EQ(u16_at(bytes, 18), 16);
        const uint32_t packets = u32_at(bytes, 20);
        // Rounds up, since the encoder's delay has to be flushed out as well as the line. At 16
        // kHz, 1000 samples with a pre-skip of 104 would need (1000 + 104 + 319) / 320 = 4
        // packets.
        EXPECT_EQ(packets, (line.size() + pre_skip + frame - 1) / frame);
        // The file is the header and the packets, nothing more.
        std::size_t at = 24;
        // Steps over a two-byte length and then that many bytes of packet.
        for (uint32_t p = 0; p < packets; ++p) at += 2 + u16_at(bytes, at);
        EXPECT_EQ(at, bytes.size());
        // 16 kbit/s constant bitrate: 40 bytes a packet, about 15 times less
        // than 16 kHz PCM.
        EXPECT_NEAR(static_cast<double>(bytes.size() - 24) / packets, 42.0, 2.0);
        EXPECT_GT(compression_ratio(stored.bytes, line.size(), rate), 13.0);

        const std::optional<PhraseAudio> found = cache.lookup(actor, kPhraseLine);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->sample_rate, static_cast<uint32_t>(rate));
        // The exact count shows that both the pre-skip at the front and the padding of the last
        // frame were cut off.
        ASSERT_EQ(found->samples.size(), line.size());
        // The decoded line is the same speech: aligned, and of the same loudness.
        double dot = 0, in_energy = 0, out_energy = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const double in = line[i], out = found->samples[i];
            dot += in * out;
            in_energy += in * in;
            out_energy += out * out;
        }
        // Correlation scaled to lie between -1 and 1. Opus is lossy, so the samples differ, but a
        // shift from a pre-skip left in place would pull the value down.
        EXPECT_GT(dot / std::sqrt(in_energy * out_energy), 0.5);
        EXPECT_NEAR(out_energy / in_energy, 1.0, 0.5);
    }
    EXPECT_EQ(cache.count(), 5u);
    const std::vector<std::string> lines = index_lines(dir / "phrases");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], kHeader);
    EXPECT_EQ(lines[5], phrase_key("mirel48000", kPhraseLine) + "\tmirel48000\t" + kPhraseLine);
    // A fresh object on the same folder gives the same count, so the count comes from disk and not
    // from the stores made through one object.
    EXPECT_EQ(PhraseCache(dir / "phrases").count(), 5u);
}

TEST(PhraseCache, SameWordsWithOtherSpacingAreOneLine) {
    TempDir dir;
    PhraseCache cache(dir.path());
    const std::vector<int16_t>& line = speech_at(16000);
    const StoredPhrase first = cache.store("tarvo", "Good day to you.", line.data(), line.size(), 16000);
    const StoredPhrase again = cache.store("tarvo", "  Good  day\tto\r\nyou.\n", line.data(), line.size(), 16000);
    EXPECT_EQ(first.path, again.path);
    EXPECT_EQ(cache.count(), 1u);
    // The second store replaced the entry, and the index holds the words in normalised form, with
    // runs of blanks made one space and the ends trimmed.
    EXPECT_EQ(index_lines(dir.path()),
              (std::vector<std::string>{kHeader, phrase_key("tarvo", "Good day to you.") + "\ttarvo\tGood day to you."}));
    EXPECT_TRUE(cache.lookup("tarvo", "Good day to you.\n"));
    EXPECT_FALSE(cache.lookup("mirel", "Good day to you."));
    EXPECT_NE(phrase_key("mirel", "Good day to you."), phrase_key("tarvo", "Good day to you."));
    // The key hashes the actor, a newline and the normalised words, so the same words from two
    // actors never share an entry.
    EXPECT_EQ(phrase_key("tarvo", "Good  day to you.\n"), sha256_hex("tarvo\nGood day to you."));

    // Another line moves to the end of the index; storing the first again
    // moves its line after it and keeps every other line.
    cache.store("tarvo", "Farewell.", line.data(), line.size(), 16000);
    cache.store("tarvo", "Good day to you.", line.data(), line.size(), 16000);
    const std::vector<std::string> lines = index_lines(dir.path());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], phrase_key("tarvo", "Farewell.") + "\ttarvo\tFarewell.");
    EXPECT_EQ(lines[2], phrase_key("tarvo", "Good day to you.") + "\ttarvo\tGood day to you.");
    EXPECT_EQ(cache.count(), 2u);
}

TEST(PhraseCache, RewritesTheIndexWithoutCommentsOrBlankPhraseLines) {
    TempDir dir;
    // The entry for abc has no .opus file beside it, yet it must survive: the rewrite keeps
    // entries as text and drops comments, blank lines and carriage returns.
    write_file(dir / "index.tsv", "# an old header\r\n\nabc\tmirel\tHello.\r\n# note\n");
    PhraseCache cache(dir.path());
    const std::vector<int16_t>& line = speech_at(24000);
    cache.store("mirel", "Farewell.", line.data(), line.size(), 24000);
    EXPECT_EQ(index_lines(dir.path()), (std::vector<std::string>{kHeader, "abc\tmirel\tHello.",
                                                                 phrase_key("mirel", "Farewell.") + "\tmirel\tFarewell."}));
    EXPECT_FALSE(fs::exists(dir / "index.tsv.part"));
}

TEST(PhraseCache, OneSampleLineComesBackAsOneSample) {
    const int16_t one = 1234;
    const std::string bytes = encode_phrase(&one, 1, 24000);
    const uint32_t pre_skip = u16_at(bytes, 16);
    // A single sample still pays for the whole pre-skip, so the packet count follows from 1 +
    // pre_skip rounded up to frames of 480.
    EXPECT_EQ(u32_at(bytes, 20), (1 + pre_skip + 479) / 480);
    const PhraseAudio audio = decode_phrase(bytes);
    EXPECT_EQ(audio.samples.size(), 1u);
    EXPECT_EQ(audio.sample_rate, 24000u);
}

TEST(PhraseCache, RefusesWhatItCannotStore) {
    TempDir dir;
    PhraseCache cache(dir.path());
    // 22050 / 50 is 441 samples, which would be a whole 20 ms frame, but 22050 Hz is not among the
    // rates Opus codes.
    const std::vector<int16_t> line(22050, 100);
    EXPECT_EQ(error_of([&] { cache.store("tarvo", "Hello.", line.data(), line.size(), 22050); }),
              "phrase cache: Opus has no 20 ms frame at 22050 Hz");
    EXPECT_EQ(error_of([&] { cache.store("tarvo", " \t\n", line.data(), line.size(), 16000); }),
              "phrase cache: nothing to store");
    EXPECT_EQ(error_of([&] { cache.store("tarvo", "Hello.", line.data(), 0, 16000); }), "phrase cache: nothing to encode");
    // A rate of zero gets the message for empty input, so that check comes before the one for a 20
    // ms frame.
    EXPECT_EQ(error_of([&] { cache.store("tarvo", "Hello.", line.data(), line.size(), 0); }),
              "phrase cache: nothing to encode");
    PhraseCache none;
    EXPECT_EQ(error_of([&] { none.store("tarvo", "Hello.", line.data(), line.size(), 16000); }),
              "phrase cache: no directory");
    // Without a folder, store throws but lookup simply misses.
    EXPECT_FALSE(none.lookup("tarvo", "Hello."));
    EXPECT_EQ(cache.count(), 0u);
    // The refusals come before anything is written: neither an index nor a partial file is left.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(opus_frame_samples(44100), 0u);
}

// A file that the cache did not write, or one that was cut or tampered with.
TEST(PhraseCache, RefusesCraftedFiles) {
    const std::vector<int16_t>& line = speech_at(16000);
    const std::string good = encode_phrase(line.data(), line.size(), 16000);
    const uint32_t packets = u32_at(good, 20);
    auto with = [&](auto change) {
        std::string b = good;
        change(b);
        return b;
    };
    // The byte where packet n's length stands.
    auto packet_at = [&](uint32_t n) {
        // Walks the lengths of the undamaged file, so the offset holds for a copy whose header was
        // changed but not its packets.
        std::size_t at = 24;
        for (uint32_t p = 0; p < n; ++p) at += 2 + u16_at(good, at);
        return at;
    };
    // Each case breaks one rule and names the check that must catch it. A rate of 48000
    // contradicts the stored frame of 320, since 20 ms would be 960. Claiming 320 samples leaves
    // far more packets than needed. The two cuts at packet 3 leave one byte of its length, then
    // the length and three bytes of its body.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"three bytes", "OVO", "phrase cache: not a cache file"},
        {"other magic", with([](std::string& b) { b[0] = 'X'; }), "phrase cache: not a cache file"},
        {"magic and ten bytes", good.substr(0, 10), "phrase cache: truncated header"},
        {"version 2", with([](std::string& b) { set_u16(b, 4, 2); }), "phrase cache: truncated header"},
        {"no packets", with([](std::string& b) { set_u32(b, 20, 0); }), "phrase cache: header out of range"},
        {"100001 packets", with([](std::string& b) { set_u32(b, 20, 100001); }), "phrase cache: header out of range"},
        {"rate 0", with([](std::string& b) { set_u32(b, 6, 0); }), "phrase cache: header out of range"},
        {"rate 22050", with([](std::string& b) { set_u32(b, 6, 22050); }), "phrase cache: header out of range"},
        {"rate of another frame", with([](std::string& b) { set_u32(b, 6, 48000); }), "phrase cache: header out of range"},
        {"frame of another rate", with([](std::string& b) { set_u16(b, 14, 480); }), "phrase cache: header out of range"},
        {"no samples", with([](std::string& b) { set_u32(b, 10, 0); }), "phrase cache: header out of range"},
        {"more packets than the line needs", with([](std::string& b) { set_u32(b, 10, 320); }),
         "phrase cache: header out of range"},
        {"cut in a length", good.substr(0, packet_at(3) + 1), "phrase cache: truncated packet"},
        {"cut in a packet", good.substr(0, packet_at(3) + 5), "phrase cache: truncated packet"},
        {"zero length", with([&](std::string& b) { set_u16(b, packet_at(2), 0); }), "phrase cache: truncated packet"},
        {"fewer packets than the line needs", with([&](std::string& b) { set_u32(b, 20, packets - 1); }),
         "phrase cache: decoded short of the line"},
        // Four billion samples claimed by one packet: refused as short after
        // decoding one frame, with nothing sized by the claim.
        {"a huge sample count",
         with([&](std::string& b) {
             set_u32(b, 10, 0xFFFFFFFFu);
             set_u32(b, 20, 1);
         }),
         "phrase cache: decoded short of the line"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { decode_phrase(c.bytes); }), c.message) << c.name;
    // Reading stops after the packet count given in the header, so later bytes are never looked
    // at.
    EXPECT_NO_THROW(decode_phrase(good + "trailing bytes are ignored"));
}

TEST_F(StoredLineTest, DamagedFileIsReportedAndMissed) {
    write_file(kept_.path, kept_bytes_.substr(0, kept_bytes_.size() / 2));
    std::optional<PhraseAudio> found;
    const std::string report = stderr_of([&] { found = cache_.lookup("tarvo", "Hello there."); });
    EXPECT_FALSE(found);
    EXPECT_EQ(report, "voice: phrase cache: truncated packet (" + kept_.path.string() + ")\n");

    // An empty file is a silent miss, like a line that was never stored; half a file, above, is
    // worth a report.
    write_file(kept_.path, "");
    EXPECT_EQ(stderr_of([&] { found = cache_.lookup("tarvo", "Hello there."); }), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(stderr_of([&] { found = cache_.lookup("tarvo", "Never said."); }), "");
    EXPECT_FALSE(found);
    EXPECT_FALSE(cache_.lookup("tarvo", "  "));
}

TEST(PhraseCache, CountsOpusEntriesOfTheFolderOnly) {
    TempDir dir;
    write_file(dir / "a.opus", "x");
    write_file(dir / "b.opus", "x");
    write_file(dir / "index.tsv", "");
    // Counting goes by the extension of the direct entries, so this folder counts along with
    // a.opus and b.opus, while deeper/d.opus does not.
    fs::create_directories(dir / "c.opus");
    fs::create_directories(dir / "deeper");
    write_file(dir / "deeper" / "d.opus", "x");
    PhraseCache cache;
    EXPECT_TRUE(cache.open(dir.path()));
    EXPECT_EQ(cache.count(), 3u);
    // A failed open drops the former folder too: the count falls from 3 to 0, and folder() then
    // names the path that was asked for.
    EXPECT_FALSE(cache.open(dir / "a.opus"));
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_FALSE(cache.open(dir / "missing"));
    EXPECT_EQ(cache.folder(), dir / "missing");
}

TEST_F(StoredLineTest, IndexThatCannotBeWrittenTakesNoFileWithIt) {
    fs::remove(dir_ / "index.tsv");
    // A folder that holds something cannot be replaced by renaming a file over it, so the index
    // write is sure to fail. The index file has to be removed first, or the folder could not be
    // created under its name.
    fs::create_directories(dir_ / "index.tsv" / "in the way");

    const std::string refusal = "phrase cache: cannot write " + (dir_ / "index.tsv").string() + ": it is a folder";
    EXPECT_EQ(error_of([&] { cache_.store("tarvo", "Farewell.", line_.data(), line_.size(), 16000); }), refusal);
    EXPECT_FALSE(fs::exists(dir_ / (phrase_key("tarvo", "Farewell.") + ".opus")));
    // Storing over a line that exists must fail without loss: the former bytes of the .opus file
    // stay, whereas the new line above leaves no file at all.
    EXPECT_EQ(error_of([&] { cache_.store("tarvo", "Hello there.", half_.data(), half_.size(), 16000); }), refusal);
    EXPECT_EQ(read_file(kept_.path), kept_bytes_);
    EXPECT_EQ(cache_.count(), 1u);
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST(PhraseCache, NormalisesWordsAndReadsFiles) {
    // Space, tab, carriage return and newline count as blanks; the vertical tab does not and stays
    // in the words.
    EXPECT_EQ(normalize_words("\t Good \r\n day\v to  you. \n"), "Good day\v to you.");
    EXPECT_EQ(normalize_words(" \t\r\n"), "");
    TempDir dir;
    // The length is given because a string built from the bare literal would end at the zero byte.
    write_file(dir / "f.bin", std::string("a\0b", 3));
    EXPECT_EQ(read_file_bytes(dir / "f.bin"), std::string("a\0b", 3));
    EXPECT_EQ(read_file_bytes(dir / "missing"), "");
    // Zero stored bytes give 0 instead of a division by zero. Below, 16000 samples of two bytes
    // are 32000 bytes, and 32000 / 3200 = 10.
    EXPECT_EQ(compression_ratio(0, 16000, 16000), 0.0);
    EXPECT_DOUBLE_EQ(compression_ratio(3200, 16000, 16000), 10.0);
}

}  // namespace
}  // namespace ostrevane
