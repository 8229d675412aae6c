// The app's WAV files: the header's limits, what the reader refuses, and
// writing by rename.

#include "app/common/wav.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/error_of.h"
#ifndef _WIN32
#include "tests/support/file_size_limit.h"
#endif
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Lowest byte first: le(0x1234, 2) gives 34 12. Expected files are built with this and not with
// the writer's own helper, so a byte-order mistake there shows up.
std::string le(uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}
// The stated length is separate from the body, so a case can claim more bytes than it holds. No
// pad byte is added; a caller with an odd body appends it.
std::string chunk(const std::string& id, const std::string& body, uint32_t stated) {
    return id + le(stated, 4) + body;
}
// The 16-byte body of a PCM format chunk. For 2 channels at 48000 the byte rate is 192000 and the
// block align 4.
std::string format(uint16_t channels, uint32_t rate) {
    return le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * 2 * channels, 4) + le(2 * channels, 2) + le(16, 2);
}
// The size field counts the WAVE tag and the chunks, but not the 8 bytes up to its own end.
std::string riff(const std::string& chunks) { return "RIFF" + le(static_cast<uint32_t>(chunks.size() + 4), 4) + "WAVE" + chunks; }

TEST(WavHeader, StatesTheSizesAndRefusesWhatWouldWrap) {
    // Every byte, the ones no reader of ours looks at (byte rate, block
    // align) as much as the sizes.
    const std::string expected("RIFF\x2a\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0"
                               "\xc0\x5d\0\0\x80\xbb\0\0\x02\0\x10\0data\x06\0\0\0",
                               kWavHeaderBytes);
    // Three frames are 6 data bytes, so the RIFF size is 36 + 6 = 42, or 0x2a. The rate 24000 is
    // 0x5dc0 and the byte rate 48000 is 0xbb80.
    EXPECT_EQ(wav_header(24000, 3), expected);
    TempDir dir;
    write_wav_file(dir / "three.wav", {1, -2, 0x1234}, 24000);
    // The explicit length of 6 is needed because the samples contain a zero byte, which would end
    // a plain C string.
    EXPECT_EQ(read_file(dir / "three.wav"), expected + std::string("\x01\0\xfe\xff\x34\x12", 6));
    // The largest count allowed brings the RIFF size to 0xFFFFFFFE; one more frame adds 2 and
    // would wrap it to 0.
    EXPECT_EQ(wav_header(16000, kMaxWavDataBytes / 2).substr(4, 4), le(0xFFFFFFFEu, 4));
    EXPECT_THROW(wav_header(16000, kMaxWavDataBytes / 2 + 1), std::runtime_error);
    // Doubled and cut to 32 bits, this count would give a data size of 0, so the limit has to be
    // tested on the 64-bit value.
    EXPECT_THROW(wav_header(16000, uint64_t{1} << 40), std::runtime_error);
    EXPECT_THROW(wav_header(0, 1), std::runtime_error);
}

TEST(ParseWav, ReadsTheFormatAndDataAndRefusesBrokenFrames) {
    const std::string fmt = chunk("fmt ", format(2, 48000), 16);
    std::string why;
    // An odd-sized chunk before the data is padded to an even length.
    auto wav = parse_wav(riff(chunk("LIST", "abc", 3) + std::string(1, '\0') + fmt + chunk("data", le(7, 2) + le(0xFFFF, 2), 4)), why);
    ASSERT_TRUE(wav) << why;
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->rate, 48000u);
    EXPECT_EQ(wav->bits, 16);
    // Samples are counted across channels: four stereo bytes are one frame but two entries. The
    // bytes FF FF read as -1, since samples are signed.
    EXPECT_EQ(wav->samples, (std::vector<int16_t>{7, -1}));

    const struct {
        std::string bytes;
        const char* why;
    } cases[] = {
        {"RIFF", "is not a WAV file"},
        {"RIFX" + le(4, 4) + "WAVE", "is not a WAV file"},
        {riff(chunk("fmt ", "short", 5)), "has a cut format chunk"},
        {riff(chunk("data", "ab", 2) + fmt), "has its data before its format"},
        {riff(fmt + chunk("data", "ab", 4000)), "is cut short: its data chunk runs past the end of the file"},
        {riff(chunk("LIST", "ab", 0xFFFFFFF0u)), "is cut short: a chunk runs past the end of the file"},
        {riff(fmt), "has no data chunk"},
        {riff(""), "has no format chunk"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_wav(c.bytes, why)) << c.why;
        EXPECT_EQ(why, c.why);
    }
}

TEST(WavFile, WritesByRenameAndReadsOnlyRegularFiles) {
    TempDir dir;
    const fs::path path = dir / "a" / "b.wav";
    // The folder "a" does not exist yet, so the write has to create it.
    write_wav_file(path, {1, -2, 3}, 24000);
    EXPECT_FALSE(fs::exists(dir / "a" / "b.wav.part"));
    std::string why;
    auto wav = read_wav_file(path, why, 1 << 20);
    ASSERT_TRUE(wav) << why;
    EXPECT_EQ(wav->rate, 24000u);
    EXPECT_EQ(wav->samples, (std::vector<int16_t>{1, -2, 3}));
    // The file is 44 + 6 = 50 bytes, over the limit of 40. The message shows whole MiB rounded
    // down, hence 0.
    EXPECT_FALSE(read_wav_file(path, why, 40));
    EXPECT_EQ(why, "is too large: more than 0 MiB");

#ifndef _WIN32
    // A write that fails partway (past a file-size limit, as on a full disk):
    // the old file stays as it was, with no part beside it.
    write_file(dir / "c.wav", "old");
    {
        // One sample makes a file of 46 bytes, which does not fit. The block ends the limit
        // object's life before the later writes.
        const testing::FileSizeLimit limit(40);
        EXPECT_THROW(write_wav_file(dir / "c.wav", {1}, 24000), std::runtime_error);
    }
    EXPECT_EQ(read_file(dir / "c.wav"), "old");
    EXPECT_TRUE(testing::part_files(dir.path()).empty());
#endif
    EXPECT_THROW(write_wav_file(dir / "d.wav", {}, 24000), std::runtime_error);
    fs::create_directories(dir / "e.wav");
    EXPECT_EQ(testing::error_of([&] { write_wav_file(dir / "e.wav", {1}, 24000); }),
              "cannot write " + (dir / "e.wav").string() + ": it is a folder");
    // The refused write must not leave anything inside the folder either.
    EXPECT_TRUE(fs::is_empty(dir / "e.wav"));

    std::vector<fs::path> not_files = {dir.path()};
#ifndef _WIN32
    // Windows has no named pipe in the file system.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Nothing writes to this pipe, so a reader that opened it in blocking mode would hang the
    // test.
    not_files.push_back(dir / "fifo");
#endif
    for (const fs::path& p : not_files) {
        EXPECT_FALSE(read_wav_file(p, why, 1 << 20)) << p;
        EXPECT_EQ(why, "is not a regular file");
    }
    EXPECT_FALSE(read_wav_file(dir / "missing.wav", why, 1 << 20));
    EXPECT_EQ(why, "cannot be read");
}

}  // namespace
}  // namespace ostrevane
