#include "app/common/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/common/system_text.h"

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

constexpr int kMostHops = 40;  // the kernel's limit of links in one walk

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool write_whole(int fd, std::string_view text, std::string& why) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = system_error_text(errno);
            return false;
        }
        if (n == 0) {
            why = "the system took no more bytes";
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool replace_file(const fs::path& from, const fs::path& to, std::string& why) {
    // rename(2) replaces the target atomically on one file system; the
    // temporary file always sits beside its target.
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (ec == std::errc::cross_device_link && fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
        fs::remove(from, ec);
        return true;
    }
    why = ec.message();
    return false;
}

NewFile write_new_file(const fs::path& path, std::string_view text, std::optional<fs::perms> perms,
                       std::string& why, const std::function<bool(std::string& why)>& finish) {
    const mode_t mode = perms ? static_cast<mode_t>(*perms & fs::perms::all) : 0666;
    // O_EXCL refuses any name that is there, a dangling link included, so a
    // planted link, hard link or pipe is never opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EEXIST) return NewFile::name_taken;
        why = system_error_text(errno);
        return NewFile::failed;
    }
    // The lock says the file is being written. A clean-up of abandoned parts
    // that locked it first, between the making and the lock, removes it: its
    // name is then given up like a taken one.
    struct stat made {};
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
        (::fstat(fd, &made) == 0 && made.st_nlink == 0)) {
        ::close(fd);
        return NewFile::name_taken;
    }
    // The umask may have narrowed the old file's bits at creation; they are
    // widened back to those bits and never past them.
    if (perms && (made.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
    bool whole = write_whole(fd, text, why);
    // A second descriptor keeps the lock (which belongs to the open file, not
    // the descriptor) through `finish`, while the first one's close reports
    // a write the file system failed late.
    const int held = ::dup(fd);
    if (::close(fd) != 0 && whole) {
        why = system_error_text(errno);
        whole = false;
    }
    if (whole && finish && !finish(why)) whole = false;
    if (!whole) ::unlink(path.c_str());
    if (held >= 0) ::close(held);
    return whole ? NewFile::written : NewFile::failed;
}

bool remove_abandoned_part(const fs::path& part) {
    struct stat seen {};
    if (::lstat(part.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
    // Any open file can take the lock; a write-only part is opened for
    // writing, which changes nothing in it.
    int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(part.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held {}, now {};
    // A lock no one holds means its writer is gone: the system lets go of a
    // process's locks when it ends, however it ends. The name must still be
    // the file locked, or another file would go in its place.
    if (::fstat(fd, &held) == 0 && same_file(held, seen) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(part.c_str(), &now) == 0 && same_file(now, held))
        removed = ::unlink(part.c_str()) == 0;
    ::close(fd);
    return removed;
}

std::optional<fs::path> file_behind_links(const fs::path& target, std::string& why) {
    // setfsuid with an invalid id changes nothing and tells the current one:
    // the user the kernel checks file access against.
    const auto follower = static_cast<std::uint32_t>(::setfsuid(static_cast<uid_t>(-1)));
    fs::path p = target;
    bool through_shared = false;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(p.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (hops == kMostHops) {
            why = system_error_text(ELOOP);
            return std::nullopt;
        }
        const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
        struct stat holder {};
        if (::stat(folder.c_str(), &holder) != 0) {
            why = system_error_text(errno);
            return std::nullopt;
        }
        const LinkOwnership facts{follower, link.st_uid, holder.st_uid, holder.st_mode & 07777u};
        if (!may_follow_link(facts)) {
            why = (hops == 0 ? std::string("it is a link") : "the link " + p.string() + " on its way is one") +
                  " of another user in a folder where everyone may make files";
            return std::nullopt;
        }
        through_shared = through_shared || shared_folder(facts.folder_mode);
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) {
            why = ec.message();
            return std::nullopt;
        }
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    struct stat end {};
    if (::lstat(p.c_str(), &end) == 0 || errno != ENOENT || p == target) return p;
    // The system reaches something the link's text does not name: a link
    // under /proc to an open file ("pipe:[…]"). Its own walk is the one.
    if (::stat(target.c_str(), &end) == 0) return target;
    // A file made through it would go wherever the link's maker chose.
    if (through_shared) {
        why = "it is a link to nothing in a folder where everyone may make files, and nothing is made through it";
        return std::nullopt;
    }
    return p;
}

bool write_through(const fs::path& path, std::string_view text, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = system_error_text(errno);
        return false;
    }
    bool whole = write_whole(fd, text, why);
    if (::close(fd) != 0 && whole) {
        why = system_error_text(errno);
        whole = false;
    }
    return whole;
}

}  // namespace ostrevane
