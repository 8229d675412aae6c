// What whole-file replacement does with a name that is not a plain file: a
// symbolic link, a pipe, a private file. Windows has no pipe in the file
// system, and Wine makes no symbolic links.

#include "app/common/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(AtomicFile, ALinkKeepsPointingAtTheFileItNames) {
    TempDir dir;
    fs::create_directories(dir / "shared");
    fs::create_directories(dir / "mine");
    write_file(dir / "shared/line.wav", "old");
    fs::create_symlink("../shared/line.wav", dir / "mine/line.wav");
    ASSERT_TRUE(write_atomically(dir / "mine/line.wav", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "mine/line.wav"));
    EXPECT_EQ(read_file(dir / "shared/line.wav"), "new");
    EXPECT_FALSE(fs::exists(dir / "mine/line.wav.part"));
    EXPECT_FALSE(fs::exists(dir / "shared/line.wav.part"));

    // A link to a name not there yet makes the file it names, through a
    // second link.
    fs::create_symlink(dir / "shared/later.wav", dir / "mine/later.wav");
    fs::create_symlink("later.wav", dir / "mine/alias.wav");
    ASSERT_TRUE(write_atomically(dir / "mine/alias.wav", "made"));
    EXPECT_TRUE(fs::is_symlink(dir / "mine/alias.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "mine/later.wav"));
    EXPECT_EQ(read_file(dir / "shared/later.wav"), "made");

    // A link to a folder is refused like the folder.
    fs::create_directory_symlink(dir / "shared", dir / "mine/folder.wav");
    EXPECT_FALSE(write_atomically(dir / "mine/folder.wav", "x"));
    EXPECT_FALSE(write_atomically(dir / "shared", "x"));
    EXPECT_TRUE(fs::is_symlink(dir / "mine/folder.wav"));
    EXPECT_FALSE(fs::exists(dir / "shared.part"));
}

TEST(AtomicFile, APipeIsWrittenThroughAndStaysAPipe) {
    TempDir dir;
    const fs::path fifo = dir / "speech.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that is open before the write and never blocks, so a write
    // that waited on it would show as a hang and a rename as an empty read.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_atomically(fifo, "through the pipe"));
    char got[64] = {};
    const ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(dir / "speech.wav.part"));
}

TEST(AtomicFile, TheReplacedFileKeepsItsPermissions) {
    TempDir dir;
    for (const fs::perms bits : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read}) {
        const fs::path file = dir / "private.txt";
        write_file(file, "old");
        fs::permissions(file, bits);
        ASSERT_TRUE(write_atomically(file, "new"));
        EXPECT_EQ(read_file(file), "new");
        EXPECT_EQ(fs::status(file).permissions(), bits);
    }
}

}  // namespace
}  // namespace ostrevane
