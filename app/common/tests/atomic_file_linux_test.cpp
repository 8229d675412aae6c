// What whole-file replacement does with a name that is not a plain file: a
// symbolic link, a pipe, a private file, and with what others plant beside it. Windows has no pipe in the file
// system, and Wine makes no symbolic links.

#include "app/common/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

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

// Sets the process's file mode mask for as long as it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Also under a mask narrower than the file's own bits, which must not narrow
// the replacement; set-user-ID and set-group-ID do not come back.
TEST(AtomicFile, TheReplacedFileKeepsItsPermissions) {
    TempDir dir;
    const ScopedUmask mask(077);
    const struct {
        fs::perms before;
        fs::perms after;
    } cases[] = {
        {fs::perms(0600), fs::perms(0600)},
        {fs::perms(0744), fs::perms(0744)},
        {fs::perms(06744), fs::perms(0744)},
    };
    for (const auto& c : cases) {
        const fs::path file = dir / "private.txt";
        write_file(file, "old");
        fs::permissions(file, c.before);
        ASSERT_EQ(fs::status(file).permissions(), c.before);
        ASSERT_TRUE(write_atomically(file, "new"));
        EXPECT_EQ(read_file(file), "new");
        EXPECT_EQ(fs::status(file).permissions(), c.after) << std::oct << static_cast<int>(c.before);
    }
}

// What someone who can make files in the target's folder plants at the part
// name of old, NAME.part, is never opened: the thing a link names keeps its
// bytes and mode, a pipe does not stall the write, and NAME becomes a plain
// file with the whole text.
TEST(AtomicFile, WhatIsPlantedAtThePartNameIsLeftAlone) {
    const struct {
        const char* kind;
        std::function<void(const fs::path& victim, const fs::path& part)> plant;
    } cases[] = {
        {"symbolic link", [](const fs::path& victim, const fs::path& part) { fs::create_symlink(victim, part); }},
        {"hard link", [](const fs::path& victim, const fs::path& part) { fs::create_hard_link(victim, part); }},
        {"pipe", [](const fs::path&, const fs::path& part) { ASSERT_EQ(mkfifo(part.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        write_file(dir / "victim.txt", "precious");
        fs::permissions(dir / "victim.txt", fs::perms(0600));
        const fs::path take = dir / "take.wav";
        const fs::path part = dir / "take.wav.part";
        write_file(take, "old");
        c.plant(dir / "victim.txt", part);
        // A reader on the pipe that never blocks, so a write into it shows
        // as a pipe at NAME rather than as a hang.
        const int reader = c.kind == std::string("pipe") ? ::open(part.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_TRUE(write_atomically(take, "the new take"));
        ASSERT_EQ(fs::symlink_status(take).type(), fs::file_type::regular);  // a pipe there would stall the read
        EXPECT_EQ(read_file(take), "the new take");
        EXPECT_EQ(read_file(dir / "victim.txt"), "precious");
        EXPECT_EQ(fs::status(dir / "victim.txt").permissions(), fs::perms(0600));
        EXPECT_TRUE(fs::exists(fs::symlink_status(part)));
        if (reader >= 0) {
            char got[16];
            EXPECT_LE(::read(reader, got, sizeof got), 0);
            ::close(reader);
        }
        fs::remove(part);
        EXPECT_TRUE(testing::part_files(dir.path()).empty());
    }
}

// NAME.part of a 251-byte NAME would pass the 255-byte limit of a name.
TEST(AtomicFile, ANameUpToTheLongestIsWritten) {
    TempDir dir;
    for (const std::size_t length : {251u, 255u}) {
        const fs::path file = dir / (std::string(length - 4, 'a') + ".wav");
        ASSERT_TRUE(write_atomically(file, "long")) << length;
        EXPECT_EQ(read_file(file), "long");
    }
    EXPECT_TRUE(testing::part_files(dir.path()).empty());
}

// The part of a private file is made private: a reader of another user finds
// no moment between its making and its renaming when it was open to them.
// The watch sees every change of its mode.
TEST(AtomicFile, APrivateFilesPartIsNeverOpenToOthers) {
    TempDir dir;
    const ScopedUmask mask(022);
    const fs::path secret = dir / "secret.wav";
    write_file(secret, "old");
    fs::permissions(secret, fs::perms(0600));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_FROM), 0);
    ASSERT_TRUE(write_atomically(secret, "the secret take"));
    std::vector<std::string> made, changed, moved;
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char* p = events; p < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            const std::string name = e->len > 0 ? e->name : "";
            if (e->mask & IN_CREATE) made.push_back(name);
            if (e->mask & IN_ATTRIB) changed.push_back(name);
            if (e->mask & IN_MOVED_FROM) moved.push_back(name);
            p += sizeof(inotify_event) + e->len;
        }
    }
    ::close(watch);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(moved, made);  // the part made is the file renamed
    EXPECT_TRUE(changed.empty()) << changed.front();
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms(0600));
    EXPECT_EQ(read_file(secret), "the secret take");
}

}  // namespace
}  // namespace ostrevane
