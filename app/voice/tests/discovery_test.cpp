/*
 * Checks how a speech-to-text model folder is found from a name or a path, and how a spoken line
 * becomes the key that names its lip files. The model folders are built in a temporary directory,
 * and the search root is pointed at it through the environment before the first search runs.
 */
#include "app/voice/discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/voice/lip.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

using testing::TempDir;
using testing::write_file;

void make_stt_model(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    // Empty files are enough here, because the search goes by which files a folder holds;
    // tokenizer.bin alone does not make one.
    write_file(dir / "tokenizer.bin", "");
    write_file(dir / "encoder_model.ort", "");
}

TEST(FindSttModel, LooksUnderTheRootsOnlyForBareNames) {
    TempDir dir;
    make_stt_model(dir / "root" / "medium-streaming-en" / "quantized");
    make_stt_model(dir / "root" / "tiny-en");
    testing::ScopedEnv root("OSTREVANE_STT_ROOT", (dir / "root").string());

    const std::filesystem::path found = find_stt_model("");
    EXPECT_EQ(found, std::filesystem::weakly_canonical(dir / "root" / "medium-streaming-en" / "quantized"));
    EXPECT_EQ(stt_model_name(found), "medium-streaming-en");
    EXPECT_EQ(find_stt_model("tiny-en"), std::filesystem::weakly_canonical(dir / "root" / "tiny-en"));
    EXPECT_EQ(find_stt_model("./tiny-en"), std::filesystem::weakly_canonical(dir / "root" / "tiny-en"));
    // A name with a folder part is not tried under the root, although tiny-en is there; a leading
    // ./ still counts as bare.
    EXPECT_EQ(find_stt_model("models/tiny-en"), std::filesystem::path());
    EXPECT_EQ(find_stt_model(dir / "root" / "tiny-en"), dir / "root" / "tiny-en");

    std::filesystem::create_directories(dir / "lonely");
    write_file(dir / "lonely" / "tokenizer.bin", "");
    EXPECT_FALSE(is_stt_model_folder(dir / "lonely"));
}

TEST(LineKey, CountsRunsOfWhiteSpaceAsOneSpace) {
    const uint32_t key = line_key("npc", "Good day to you.");
    EXPECT_EQ(line_key("npc", " \tGood  day\nto you.\r\n"), key);
    EXPECT_NE(line_key("zezaz", "Good day to you."), key);
    EXPECT_LT(key, 524287u);
    EXPECT_EQ(lip_file_name(key, 2), "lip_" + std::to_string(key) + "_2.txt");
}

}  // namespace
}  // namespace ostrevane
