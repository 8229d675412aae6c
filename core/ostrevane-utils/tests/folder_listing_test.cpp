#include "core/ostrevane-utils/folder-listing.h"

#include <gtest/gtest.h>

#include <map>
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

// The names are made out of their order and differ in case, so that no file
// system gives them back sorted: not one that lists in the order of making
// or its reverse, not one that lists by a hash, not one that ignores case.
TEST(FolderListing, GivesEachEntryOnceWithItsTypeInNameOrder) {
    TempDir dir;
    const struct {
        const char* name;
        bool folder;
    } made[] = {{"b.txt", false}, {"D.wav", false}, {"a.onnx", false}, {"c", true},
                {"f.json", false}, {"E", true},    {"h", false},      {"G.bin", false}};
    std::map<std::string, bool> is_folder;
    for (const auto& m : made) {
        is_folder[m.name] = m.folder;
        if (m.folder) {
            fs::create_directories(dir / m.name / "inner");
        } else {
            write_file(dir / m.name, m.name);
        }
    }
    const std::vector<std::string> sorted = {"D.wav", "E", "G.bin", "a.onnx", "b.txt", "c", "f.json", "h"};
    std::error_code error;
    ASSERT_NE(names(system_folder_listing(dir.path(), error)), sorted)
        << "the file system gave the names in order, so an unsorted listing would pass";

    const std::vector<FolderEntry> entries = list_folder(dir.path(), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(names(entries), sorted);
    for (const FolderEntry& e : entries) {
        EXPECT_EQ(e.path, dir.path() / e.path.filename());
        const std::string name = e.path.filename().string();
        EXPECT_EQ(e.is_directory(), is_folder[name]) << name;
        EXPECT_EQ(e.is_regular_file(), !is_folder[name]) << name;
    }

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
