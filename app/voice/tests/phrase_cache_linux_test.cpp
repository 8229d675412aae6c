/*
 * Checks that a phrase cache which cannot write reports the reason and keeps what it had. The
 * fixture stores one line, the test locks the folder and tries a new line and a replacement, then
 * unlocks it and compares files, index and count with their earlier state.
 */
#include "app/voice/phrase_cache.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app/voice/tests/phrase_cache_fixture.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace ostrevane {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_file;
using testing::StoredLineTest;

// Makes a folder refuse new files for as long as it lives: read-only for
// ordinary users, immutable for root.
class Unwritable {
public:
    // Root is not held back by permission bits, so for root the folder gets the immutable flag,
    // added to the flags it already has. Not every file system supports that, so check ok() before
    // relying on the lock.
    explicit Unwritable(const fs::path& dir) : dir_(dir) {
        if (geteuid() != 0) {
            ok_ = ::chmod(dir.c_str(), 0555) == 0;
            return;
        }
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            ok_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    // The lock must go before the folder's owner deletes it, since entries of an immutable folder
    // cannot be removed. An open descriptor tells which kind of lock to undo.
    ~Unwritable() {
        if (fd_ >= 0) {
            int flags = 0;
            if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd_);
        } else {
            ::chmod(dir_.c_str(), 0755);
        }
    }
    bool ok() const { return ok_; }
    // The system's reason a new file is refused there.
    std::string reason() const { return std::generic_category().message(fd_ >= 0 ? EPERM : EACCES); }

private:
    fs::path dir_;
    int fd_ = -1;
    bool ok_ = false;
};

TEST_F(StoredLineTest, FailedWriteLeavesTheCacheAsItWas) {
    const std::string kept_index = read_file(dir_ / "index.tsv");
    {
        Unwritable lock(dir_.path());
        if (!lock.ok()) GTEST_SKIP() << "this file system cannot lock a folder";
        const fs::path wanted = dir_ / (phrase_key("tarvo", "Farewell.") + ".opus");
        EXPECT_EQ(error_of([&] { cache_.store("tarvo", "Farewell.", line_.data(), line_.size(), 16000); }),
                  "phrase cache: cannot write " + wanted.string() + ": " + lock.reason());
        // The lock bars new files but not writing into an existing one, so this refusal shows that
        // a replacement also starts as a new file and the old audio is not overwritten in place.
        EXPECT_EQ(error_of([&] { cache_.store("tarvo", "Hello there.", half_.data(), half_.size(), 16000); }),
                  "phrase cache: cannot write " + kept_.path.string() + ": " + lock.reason());
    }
    EXPECT_EQ(read_file(kept_.path), kept_bytes_);
    EXPECT_EQ(read_file(dir_ / "index.tsv"), kept_index);
    EXPECT_EQ(cache_.count(), 1u);
    // Two entries, the stored line and the index: the failed writes left no partial file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace ostrevane
