#include "core/ostrevane-utils/folder-listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/in_folder.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::InFolder;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> out;
    for (const FolderEntry& e : entries) out.push_back(e.path.filename().string());
    return out;
}

TEST(FolderListing, GivesEachEntryOnceWithItsTypeInNameOrder) {
    TempDir dir;
    write_file(dir / "b.txt", "b");
    write_file(dir / "a.onnx", "a");
    fs::create_directories(dir / "c" / "inner");
    std::error_code error;
    const std::vector<FolderEntry> entries = list_folder(dir.path(), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(names(entries), (std::vector<std::string>{"a.onnx", "b.txt", "c"}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, dir / "a.onnx");
    EXPECT_TRUE(entries[0].is_regular_file());
    EXPECT_TRUE(entries[1].is_regular_file());
    EXPECT_TRUE(entries[2].is_directory());

    fs::create_directory(dir / "empty");
    EXPECT_TRUE(list_folder(dir / "empty", error).empty());
    EXPECT_FALSE(error) << error.message();
}

TEST(FolderListing, AFolderThatCannotBeListedIsAnError) {
    TempDir dir;
    write_file(dir / "file.txt", "x");
    const struct {
        fs::path folder;
        std::errc expected;
    } cases[] = {
        {dir / "missing", std::errc::no_such_file_or_directory},
        {dir / "missing" / "deeper", std::errc::no_such_file_or_directory},
        {dir / "file.txt", std::errc::not_a_directory},
        {fs::path(), std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        std::error_code error;
        EXPECT_TRUE(list_folder(c.folder, error).empty()) << c.folder;
        EXPECT_EQ(error, c.expected) << c.folder << ": " << error.message();
        try {
            list_folder(c.folder);
            ADD_FAILURE() << c.folder << " listed";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.path1(), c.folder);
            EXPECT_EQ(e.code(), c.expected);
        }
    }
}

// The C runtime's listing on Windows gives the working folder's entries for
// a folder past 260 characters; here the working folder holds a decoy.
TEST(FolderListing, AFolderPast260CharactersListsItself) {
    TempDir dir;
    const fs::path deep = testing::make_long_folder(dir / "deep", 300);
    ASSERT_GE(fs::absolute(deep).native().size(), 300u);
    write_file(deep / "tarvo.safetensors", "v");
    fs::create_directory(deep / "sub");
    write_file(dir / "work" / "decoy.safetensors", "d");

    InFolder work(dir / "work");
    for (const fs::path& folder : {deep, fs::absolute(deep)}) {
        std::error_code error;
        const std::vector<FolderEntry> entries = list_folder(folder, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_EQ(names(entries), (std::vector<std::string>{"sub", "tarvo.safetensors"}));
        for (const FolderEntry& e : entries) EXPECT_EQ(e.path.parent_path(), folder);
    }
    // A relative name past 260 characters with the working folder before it.
    const fs::path relative = fs::path("..") / deep.lexically_relative(dir.path());
    std::error_code error;
    EXPECT_EQ(names(list_folder(relative, error)), (std::vector<std::string>{"sub", "tarvo.safetensors"}));
    EXPECT_FALSE(error) << error.message();
}

}  // namespace
}  // namespace ostrevane
