/*
 * Exercises the KVO1 voice reader, the list of built-in voice ids and the table of voice levels. A
 * helper builds voice buffers in memory and the tests hand them to read_kokoro_voice, which throws
 * on a refused buffer and otherwise fills the caller's data, rows and cols. The tables are checked
 * against each other: the ids with a level must be the built-in ids less three prefixes, and the
 * factors must follow from the levels. Adding or removing a voice therefore changes several counts
 * here together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-voices.h"
#include "tests/support/error_of.h"

namespace ostrevane_tts {
namespace {

using ostrevane::testing::error_of;

// The layout is four magic bytes, rows and cols as little-endian 32-bit numbers at offsets 4 and
// 8, then floats from offset 12. The buffer starts with at least 12 bytes so that the header
// writes stay in bounds when a smaller size is asked for, and is cut to size at the end.
std::vector<uint8_t> kvo1(uint32_t rows, uint32_t cols, size_t size) {
    std::vector<uint8_t> bytes(std::max<size_t>(size, 12), 0);
    std::memcpy(bytes.data(), "KVO1", 4);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = static_cast<uint8_t>(rows >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(cols >> (8 * i));
    }
    // Whole floats are written, counting 0, 1, 2 and so on. Size 35 holds five of them and three
    // zero bytes; size 41 holds seven and one zero byte.
    for (size_t i = 12; i + 4 <= size; i += 4) {
        const float value = static_cast<float>((i - 12) / 4);
        std::memcpy(bytes.data() + i, &value, 4);
    }
    bytes.resize(size);
    return bytes;
}

TEST(KokoroVoices, ReadsKvo1AndRefusesBadBuffers) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // The size and the header fit a 2 x 3 voice, so the changed fourth byte is the one reason to
    // refuse it.
    std::vector<uint8_t> bad_magic = kvo1(2, 3, 36);
    bad_magic[3] = '2';
    const std::vector<Case> cases = {
        {std::vector<uint8_t>(11, 0), "OstrevaneTTS: voice buffer too small (lbl)"},
        {kvo1(0, 3, 12), "OstrevaneTTS: invalid voice header (lbl)"},
        {kvo1(2, 0, 12), "OstrevaneTTS: invalid voice header (lbl)"},
        {bad_magic, "OstrevaneTTS: bad magic (lbl) (expected KVO1)"},
        {kvo1(2, 3, 35), "OstrevaneTTS: truncated voice data (lbl)"},
        // rows x cols x 4 wraps to 0 in 64 bits: still truncated, nothing allocated
        {kvo1(0x80000000u, 0x80000000u, 16), "OstrevaneTTS: truncated voice data (lbl)"},
        {kvo1(0xFFFFFFFFu, 0xFFFFFFFFu, 12), "OstrevaneTTS: truncated voice data (lbl)"},
    };
    for (const Case& c : cases) {
        // The 7 and the 9s are marks: a refused call must leave the caller's rows and its single
        // data element in place.
        std::vector<float> data{7.0f};
        uint32_t rows = 9, cols = 9;
        EXPECT_EQ(error_of([&] { read_kokoro_voice(c.bytes.data(), c.bytes.size(), "lbl", data, rows, cols); }),
                  c.error);
        EXPECT_EQ(rows, 9u);
        EXPECT_EQ(data.size(), 1u);
    }
    // 40 bytes would be enough for a header, so the null pointer alone causes this refusal.
    EXPECT_EQ(error_of([] {
                  std::vector<float> data;
                  uint32_t rows, cols;
                  read_kokoro_voice(nullptr, 40, "null", data, rows, cols);
              }),
              "OstrevaneTTS: voice buffer too small (null)");
    // 2 x 3 floats need 12 + 24 = 36 bytes. The 41-byte buffer has five bytes over, which the
    // reader ignores.
    for (size_t size : {36u, 41u}) {
        const std::vector<uint8_t> bytes = kvo1(2, 3, size);
        std::vector<float> data;
        uint32_t rows = 0, cols = 0;
        read_kokoro_voice(bytes.data(), bytes.size(), "ok", data, rows, cols);
        EXPECT_EQ(rows, 2u);
        EXPECT_EQ(cols, 3u);
        EXPECT_EQ(data, (std::vector<float>{0, 1, 2, 3, 4, 5}));
    }
    EXPECT_EQ(error_of([] {
                  std::vector<float> data;
                  uint32_t rows, cols;
                  read_kokoro_voice_file("/nonexistent/x.kokorovoice", data, rows, cols);
              }),
              "OstrevaneTTS: cannot open voice file /nonexistent/x.kokorovoice");
}

TEST(KokoroVoices, BuiltInIdsAndPrefixes) {
    const std::vector<std::string>& ids = kokoro_builtin_voices();
    ASSERT_EQ(ids.size(), 54u);
    // The binary search below depends on this order.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    std::map<std::string, int> counts;
    for (const std::string& id : ids) ++counts[id.substr(0, 3)];
    const std::map<std::string, int> expected = {
        {"af_", 11}, {"am_", 9}, {"bf_", 4}, {"bm_", 4}, {"ef_", 1}, {"em_", 2}, {"ff_", 1}, {"hf_", 2}, {"hm_", 2},
        {"if_", 1},  {"im_", 1}, {"jf_", 4}, {"jm_", 1}, {"pf_", 1}, {"pm_", 2}, {"zf_", 4}, {"zm_", 4}};
    EXPECT_EQ(counts, expected);
    EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), "af_heart"));

    // The letter a accepts am_ and rejects ef_. For f the first letter is not enough, since fm_ is
    // rejected, while x accepts even an id without a prefix.
    EXPECT_TRUE(kokoro_voice_matches_language('a', "am_adam"));
    EXPECT_FALSE(kokoro_voice_matches_language('a', "ef_dora"));
    EXPECT_TRUE(kokoro_voice_matches_language('f', "ff_siwis"));
    EXPECT_FALSE(kokoro_voice_matches_language('f', "fm_x"));
    EXPECT_TRUE(kokoro_voice_matches_language('x', "anything"));
    EXPECT_EQ(kokoro_voice_path("/v", "af_heart"), std::filesystem::path("/v/af_heart.kokorovoice"));

    FileInformationMap files;
    static const uint8_t byte = 1;
    // A voice filed in memory under its key counts as available although the folder does not
    // exist. Without the map the same id is not found.
    files.add(kokoro_voice_key("af_mem"), &byte, 1);
    EXPECT_TRUE(kokoro_voice_available("af_mem", "/nonexistent", &files, ""));
    EXPECT_FALSE(kokoro_voice_available("af_mem", "/nonexistent", nullptr, ""));
}

TEST(KokoroVoices, LevelTable) {
    const std::vector<std::string> ids = kokoro_voice_level_ids();
    // The 54 built-in ids less one each for ff_, if_ and im_.
    ASSERT_EQ(ids.size(), 51u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    std::vector<std::string> expected;
    for (const std::string& id : kokoro_builtin_voices())
        if (id.rfind("ff_", 0) != 0 && id.rfind("if_", 0) != 0 && id.rfind("im_", 0) != 0) expected.push_back(id);
    EXPECT_EQ(ids, expected);
    std::vector<float> levels;
    for (const std::string& id : ids) levels.push_back(kokoro_voice_level(id));
    std::sort(levels.begin(), levels.end());
    EXPECT_GT(levels.front(), 0.0f);
    EXPECT_FLOAT_EQ(levels.front(), 0.4052f);
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 1.0f), 10);
    EXPECT_FLOAT_EQ(levels.back(), 1.0f);
    EXPECT_FLOAT_EQ(kokoro_voice_level_median(), 0.7563f);
    EXPECT_FLOAT_EQ(kokoro_voice_level("af_heart"), 0.7047f);
    // 0 marks an id without a level. The smallest listed level is above 0, so the two cannot be
    // confused.
    EXPECT_EQ(kokoro_voice_level("ff_siwis"), 0.0f);

    // The factor is 0.95 divided by the level, here about 1.348. Ids without a level, the empty
    // one included, divide by the median instead and get about 1.256.
    EXPECT_FLOAT_EQ(kokoro_voice_factor("af_heart"), 0.95f / 0.7047f);
    EXPECT_FLOAT_EQ(kokoro_voice_factor("xx_none"), 0.95f / 0.7563f);
    EXPECT_FLOAT_EQ(kokoro_voice_factor(""), 0.95f / 0.7563f);
    for (const std::string& id : ids)
        if (kokoro_voice_level(id) == 1.0f) {
            EXPECT_FLOAT_EQ(kokoro_voice_factor(id), 0.95f);
        }
}

}  // namespace
}  // namespace ostrevane_tts
