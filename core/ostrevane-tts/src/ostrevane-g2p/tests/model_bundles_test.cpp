/*
 * Checks when files or memory buffers make a complete model bundle, how the names of its parts are
 * formed, how Git LFS pointer stubs are recognized and how file reading reports errors. The
 * BundleTest cases add one piece at a time and ask again after it, so each expectation depends on
 * the pieces added before it in the same test.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/model-bundles.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace ostrevane_tts {
namespace {

namespace fs = std::filesystem;
using ostrevane::testing::TempDir;
using ostrevane::testing::write_file;

constexpr const char* kBundle = "ja/roberta_japanese_char_luw_upos_onnx";
const std::string kLfsLine = "version https://git-lfs.github.com/spec/v1";

TEST(ModelBundles, NamesAndKeys) {
    EXPECT_EQ(join_with_slash(kBundle, "meta.json"), "ja/roberta_japanese_char_luw_upos_onnx/meta.json");
    EXPECT_EQ(join_with_slash("x/", "y"), "x//y");
    // The slash is added whatever the parts look like, so an empty first part gives a leading
    // slash.
    EXPECT_EQ(join_with_slash("", "y"), "/y");
    EXPECT_EQ(split_model_ort_name("model.ort"), "model.model.ort");
    EXPECT_EQ(split_weights_ort_name("model.ort"), "model.weights.ort");
    // The part name goes before the last ".ort" only, so "m.int8.ort" keeps its "int8". A name
    // without that ending gets it added.
    EXPECT_EQ(split_model_ort_name("m.int8.ort"), "m.int8.model.ort");
    EXPECT_EQ(split_weights_ort_name("model"), "model.weights.ort");
}

class BundleTest : public ::testing::Test {
protected:
    TempDir dir_{"g2p-bundle"};
    OstrevaneG2POptions options_;
    // The temporary folder itself is the bundle folder, so files go straight into it; kBundle
    // serves as the prefix of the buffer keys.
    bool complete() const { return classifier_bundle_complete(options_, kBundle, dir_.path()); }
};

TEST_F(BundleTest, SplitPairOnDiskWithDefaultName) {
    EXPECT_FALSE(complete());
    write_file(dir_ / "meta.json", "{}");
    EXPECT_TRUE(bundle_has_meta_json(options_, kBundle, dir_.path()));
    write_file(dir_ / "model.model.ort", "g");
    EXPECT_FALSE(complete());  // half a pair does not count
    write_file(dir_ / "model.weights.ort", "w");
    EXPECT_TRUE(complete());
}

TEST_F(BundleTest, OnnxNameFindsTheOrtFile) {
    // The .onnx name is looked up with the ending .ort, so model.onnx on disk does not complete
    // the bundle.
    write_file(dir_ / "meta.json", R"({"onnx_model_file": "model.onnx"})");
    write_file(dir_ / "model.onnx", "x");
    EXPECT_FALSE(complete());
    write_file(dir_ / "model.ort", "x");
    EXPECT_TRUE(complete());
}

TEST_F(BundleTest, BuffersWithoutAFolder) {
    static const char kMeta[] = "{}";
    static const char kModel[] = "ort";
    options_.files.add(std::string(kBundle) + "/meta.json", kMeta, 2);
    // One half of a split pair, which is not enough in memory either; the single model.ort added
    // below is.
    options_.files.add(std::string(kBundle) + "/model.model.ort", kModel, 3);
    const fs::path nowhere = dir_ / "missing";
    EXPECT_FALSE(classifier_bundle_complete(options_, kBundle, nowhere));
    options_.files.add(std::string(kBundle) + "/model.ort", kModel, 3);
    EXPECT_TRUE(classifier_bundle_complete(options_, kBundle, nowhere));
}

TEST_F(BundleTest, BadMetaJsonIsIncompleteNotAnError) {
    // The model is in place first, so meta.json alone can make the bundle incomplete.
    write_file(dir_ / "model.ort", "x");
    for (const char* meta : {"null", "[1, 2]", "{broken", R"({"onnx_model_file": 7})", ""}) {
        write_file(dir_ / "meta.json", meta);
        EXPECT_FALSE(complete()) << meta;
    }
}

TEST(GitLfsPointer, TextAndFile) {
    EXPECT_TRUE(is_git_lfs_pointer_text(kLfsLine + "\noid sha256:abc\nsize 12\n"));
    EXPECT_TRUE(is_git_lfs_pointer_text(kLfsLine + "\r\n"));
    // The full line has 42 characters, so 41 leave off only the final "1".
    EXPECT_FALSE(is_git_lfs_pointer_text(kLfsLine.substr(0, 41)));
    EXPECT_FALSE(is_git_lfs_pointer_text("{\"uses_oov_model\": true}"));

    TempDir dir("g2p-lfs");
    write_file(dir / "stub", kLfsLine + "\r\noid sha256:abc\n");
    write_file(dir / "short", kLfsLine.substr(0, 41) + "\n");
    write_file(dir / "empty", "");
    EXPECT_TRUE(is_git_lfs_pointer_file(dir / "stub"));
    EXPECT_FALSE(is_git_lfs_pointer_file(dir / "short"));
    EXPECT_FALSE(is_git_lfs_pointer_file(dir / "empty"));
    // A missing file and a folder answer false instead of throwing.
    EXPECT_FALSE(is_git_lfs_pointer_file(dir / "absent"));
    EXPECT_FALSE(is_git_lfs_pointer_file(dir.path()));
}

TEST(ReadFileContents, BytesUnchangedAndErrorsNamed) {
    TempDir dir("g2p-read");
    write_file(dir / "crlf", "\r\n");
    // Line ends must survive as they are, without translation to "\n".
    EXPECT_EQ(read_file_contents(dir / "crlf"), "\r\n");
    write_file(dir / "empty", "");
    EXPECT_EQ(read_file_contents(dir / "empty"), "");
    // /proc/self/mem opens, but reading its first page fails (nothing is mapped
    // there): a read error after opening, not an empty text.
    for (const fs::path& bad : {dir / "absent", dir.path(), fs::path("/proc/self/mem")}) {
        try {
            read_file_contents(bad);
            FAIL() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to read file: " + bad.generic_string());
        }
    }
}

}  // namespace
}  // namespace ostrevane_tts
