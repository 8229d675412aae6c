// What whole-file replacement does with a name that is not a plain file: a
// symbolic link, a pipe, a private file; with what others plant beside it or
// a killed write left there; and what it says when it fails. Windows has no
// pipe in the file system, and Wine makes no symbolic links.

#include "app/common/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/file_size_limit.h"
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

// What stands at a new file's name is never opened, followed or truncated:
// the file a link names, a name a dangling link leads to and a hard link's
// other name keep what they were, and a pipe gets no byte.
TEST(AtomicFile, ANewFileLeavesWhatStandsAtItsNameAlone) {
    const struct {
        const char* kind;
        std::function<void(const fs::path& victim, const fs::path& name)> plant;
    } cases[] = {
        {"symbolic link", [](const fs::path& victim, const fs::path& name) { fs::create_symlink(victim, name); }},
        {"dangling link",
         [](const fs::path& victim, const fs::path& name) {
             fs::create_symlink(victim.parent_path() / "made.txt", name);
         }},
        {"hard link", [](const fs::path& victim, const fs::path& name) { fs::create_hard_link(victim, name); }},
        {"pipe", [](const fs::path&, const fs::path& name) { ASSERT_EQ(mkfifo(name.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        write_file(dir / "victim.txt", "precious");
        fs::permissions(dir / "victim.txt", fs::perms(0600));
        const fs::path name = dir / "take.wav.fixed000.part";
        c.plant(dir / "victim.txt", name);
        // A reader on the pipe that never blocks, so a write into it shows
        // as bytes read rather than as a hang.
        const int reader = c.kind == std::string("pipe") ? ::open(name.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        std::string why;
        EXPECT_EQ(write_new_file(name, "the new take", fs::perms(0644), why), NewFile::name_taken) << why;
        EXPECT_EQ(read_file(dir / "victim.txt"), "precious");
        EXPECT_EQ(fs::status(dir / "victim.txt").permissions(), fs::perms(0600));
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "made.txt")));
        EXPECT_TRUE(fs::exists(fs::symlink_status(name)));
        if (reader >= 0) {
            char got[16];
            EXPECT_LE(::read(reader, got, sizeof got), 0);
            ::close(reader);
        }
    }
}

// The random number behind each part name, from a script: a name that is
// taken is given up and the next number drawn.
class ScriptedDraw {
public:
    explicit ScriptedDraw(std::vector<std::uint64_t> numbers) : numbers_(std::move(numbers)) {}
    std::uint64_t operator()() { return numbers_[std::min(calls_++, numbers_.size() - 1)]; }
    std::size_t calls() const { return calls_; }

private:
    std::vector<std::uint64_t> numbers_;
    std::size_t calls_ = 0;
};

// Something planted at the very part name drawn first is left alone, and the
// write goes through the second.
TEST(AtomicFile, WhatIsPlantedAtThePartNameIsLeftAlone) {
    TempDir dir;
    write_file(dir / "victim.txt", "precious");
    const fs::path take = dir / "take.wav";
    write_file(take, "old");
    const fs::path planted = part_beside(take, 7);
    fs::create_symlink(dir / "victim.txt", planted);
    ScriptedDraw draw({7, 8});
    const WriteResult written = write_atomically(take, "the new take", std::ref(draw));
    ASSERT_TRUE(written) << written.why;
    EXPECT_EQ(draw.calls(), 2u);
    EXPECT_EQ(read_file(take), "the new take");
    EXPECT_EQ(read_file(dir / "victim.txt"), "precious");
    EXPECT_EQ(testing::part_files(dir.path()), std::vector<fs::path>{planted});

    // Every name drawn taken: the write gives up after its hundredth and
    // says so, leaving NAME as it was.
    ScriptedDraw same({7});
    const WriteResult refused = write_atomically(take, "another take", std::ref(same));
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.why, "each of the 100 names drawn for its part file was taken");
    EXPECT_EQ(same.calls(), 100u);
    EXPECT_EQ(read_file(take), "the new take");
}

// A killed write leaves its part; the next write of the same file removes
// it, but not the part of a write still under way (which holds its lock),
// another file's part, or what only looks like a part.
TEST(AtomicFile, TheNextWriteRemovesWhatAKilledWriteLeft) {
    TempDir dir;
    const fs::path take = dir / "take.wav";
    write_file(take, "old");
    const fs::path killed = part_beside(take, 1), running = part_beside(take, 2), folder = part_beside(take, 3);
    const fs::path other = part_beside(dir / "other.wav", 1), link = part_beside(take, 4);
    for (const fs::path& part : {killed, running, other}) write_file(part, "half a take");
    fs::create_directory(folder);
    fs::create_symlink(take, link);
    const int writer = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

    ASSERT_TRUE(write_atomically(take, "new"));
    ::close(writer);
    EXPECT_EQ(read_file(take), "new");
    EXPECT_FALSE(fs::exists(killed));
    for (const fs::path& kept : {running, other, folder, link})
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept.filename();
}

// The writer's own part is held against that clean-up from its making until
// it has been renamed.
TEST(AtomicFile, APartBeingWrittenIsNeverTakenForAbandoned) {
    TempDir dir;
    const fs::path part = dir / "take.wav.inflight.part";
    bool removed = true;
    std::string why;
    ASSERT_EQ(write_new_file(part, "a take", std::nullopt, why,
                             [&](std::string&) {
                                 removed = remove_abandoned_part(part);
                                 return true;
                             }),
              NewFile::written)
        << why;
    EXPECT_FALSE(removed);
    EXPECT_EQ(read_file(part), "a take");
    EXPECT_TRUE(remove_abandoned_part(part));
    EXPECT_FALSE(fs::exists(part));
}

// The reason a write failed is the system's, as "cannot write NAME: " shows
// it, and nothing is left behind.
TEST(AtomicFile, AFailedWriteSaysWhy) {
    TempDir dir;
    write_file(dir / "plain.txt", "a file");
    fs::create_directory(dir / "folder.wav");
    fs::path deep = dir.path();
    while (deep.native().size() <= 4096) deep /= std::string(200, 'd');
    const struct {
        fs::path target;
        std::string why;
    } cases[] = {
        {dir / std::string(256, 'n'), "File name too long"},
        {deep / "x.wav", "File name too long"},
        {dir / "plain.txt" / "x.wav", "Not a directory"},
        {dir / "folder.wav", "it is a folder"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& c : cases) {
        const WriteResult written = write_atomically(c.target, "some bytes");
        EXPECT_FALSE(written) << c.target;
        EXPECT_EQ(written.why, c.why) << c.target;
    }
    {
        const testing::FileSizeLimit limit(4);
        const WriteResult written = write_atomically(dir / "big.wav", "more than four bytes");
        EXPECT_FALSE(written);
        EXPECT_EQ(written.why, "File too large");
    }
    EXPECT_TRUE(testing::part_files(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir / "big.wav"));
}

// The kernel's rule for links in shared folders, over its facts alone.
TEST(AtomicFile, ALinkIsFollowedAsTheKernelWouldFollowIt) {
    constexpr std::uint32_t me = 1000, other = 1001, root = 0;
    const struct {
        LinkOwnership facts;
        bool follows;
    } cases[] = {
        {{me, me, root, 01777}, true},       // my own link in /tmp
        {{me, other, root, 01777}, false},   // another's link in /tmp
        {{me, root, root, 01777}, true},     // the folder owner's
        {{me, other, other, 01777}, true},   // in another's shared folder, theirs
        {{me, other, root, 0777}, true},     // not sticky
        {{me, other, root, 01775}, true},    // sticky, not writable by all
        {{root, other, root, 01777}, false}, // root is held to it too
        {{me, other, me, 01777}, false},     // my shared folder, another's link
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_follow_link(c.facts), c.follows)
            << c.facts.follower << " " << c.facts.link_owner << " " << c.facts.folder_owner << " " << std::oct
            << c.facts.folder_mode;
}

// Another user's link in a sticky world-writable folder (the system's
// temporary folder) is not followed to the file it names, and a dangling
// link there makes nothing; links the rule allows are followed still.
TEST(AtomicFile, ALinkPlantedInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
    constexpr uid_t kNobody = 65534, kSomeone = 65533;
    TempDir dir;
    const fs::path shared = dir / "tmp";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path victim = dir / "bashrc";
    const auto plant = [&](const fs::path& link, const fs::path& to, uid_t owner) {
        fs::create_symlink(to, link);
        ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    };

    write_file(victim, "precious");
    plant(shared / "line.wav", victim, kNobody);
    WriteResult written = write_atomically(shared / "line.wav", "a WAV");
    EXPECT_FALSE(written);
    EXPECT_EQ(written.why, "it is a link of another user in a folder where everyone may make files");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(shared / "line.wav"));

    // Reached through a link of one's own elsewhere, it is refused the same.
    fs::create_symlink(shared / "line.wav", dir / "mine.wav");
    written = write_atomically(dir / "mine.wav", "a WAV");
    EXPECT_EQ(written.why, "the link " + (shared / "line.wav").string() +
                               " on its way is one of another user in a folder where everyone may make files");
    EXPECT_EQ(read_file(victim), "precious");

    // A dangling link there makes nothing where its text points, whoever
    // made it.
    plant(shared / "later.wav", dir / "made.wav", 0);
    written = write_atomically(shared / "later.wav", "a WAV");
    EXPECT_EQ(written.why,
              "it is a link to nothing in a folder where everyone may make files, and nothing is made through it");
    EXPECT_FALSE(fs::exists(dir / "made.wav"));

    // One's own link there, and a link of the folder's owner in a shared
    // folder of another user, are followed; another's there is not.
    plant(shared / "own.wav", victim, 0);
    written = write_atomically(shared / "own.wav", "mine");
    EXPECT_TRUE(written) << written.why;
    EXPECT_EQ(read_file(victim), "mine");
    ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
    plant(shared / "owners.wav", victim, kNobody);
    EXPECT_TRUE(write_atomically(shared / "owners.wav", "the owner's"));
    EXPECT_EQ(read_file(victim), "the owner's");
    plant(shared / "someone.wav", victim, kSomeone);
    EXPECT_FALSE(write_atomically(shared / "someone.wav", "someone's"));
    EXPECT_EQ(read_file(victim), "the owner's");
    EXPECT_TRUE(testing::part_files(dir.path()).empty());
}

// The follower is the user the process acts as: a process of another user
// follows its own link in a shared folder of root's, and not one of a third
// user.
TEST(AtomicFile, ALinkIsWeighedForTheUserThatWrites) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kNobody = 65534, kSomeone = 65533;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path shared = dir / "tmp";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(shared / "take.wav", "old");
    ASSERT_EQ(::chown((shared / "take.wav").c_str(), kNobody, kNobody), 0);
    for (const auto& [name, owner] : {std::pair{"own.wav", kNobody}, std::pair{"third.wav", kSomeone}}) {
        fs::create_symlink(shared / "take.wav", shared / name);
        ASSERT_EQ(::lchown((shared / name).c_str(), owner, owner), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
        if (!write_atomically(shared / "own.wav", "followed")) failures |= 1;
        if (write_atomically(shared / "third.wav", "refused")) failures |= 2;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: its own link was refused, 2: a third user's link was followed";
    EXPECT_EQ(read_file(shared / "take.wav"), "followed");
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
