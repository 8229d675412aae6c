#include "app/common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ostrevane {

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename(2) replaces the target atomically on one file system; the
    // temporary file always sits beside its target.
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link) return false;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec))
        return false;
    std::filesystem::remove(from, ec);
    return true;
}

NewFile write_new_file(const std::filesystem::path& path, std::string_view text,
                       std::optional<std::filesystem::perms> perms) {
    const mode_t mode = perms ? static_cast<mode_t>(*perms & std::filesystem::perms::all) : 0666;
    // O_EXCL refuses any name that is there, a dangling link included, so a
    // planted link, hard link or pipe is never opened.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno == EEXIST ? NewFile::name_taken : NewFile::failed;
    // The umask may have narrowed the old file's bits at creation; they are
    // widened back to those bits and never past them.
    struct stat made {};
    if (perms && ::fstat(fd, &made) == 0 && (made.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
    bool whole = true;
    while (whole && !text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) whole = false;
        else text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) whole = false;
    if (whole) return NewFile::written;
    ::unlink(path.c_str());
    return NewFile::failed;
}

}  // namespace ostrevane
