#include "app/common/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

#include "app/common/console_lines.h"

namespace ostrevane {

namespace fs = std::filesystem;

namespace {

bool stdout_closed = false;

// True when a hop of the link chain from `path` is this process's
// descriptor 1 in /proc; its own link is not read, since a closed standard
// output has none and an open one's may name no path ("pipe:[…]").
bool links_to_descriptor_one(const fs::path& path) {
    std::error_code ec;
    const fs::path own = fs::canonical("/proc/self/fd", ec);
    if (ec) return false;
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (p.filename() == "1") {
            const fs::path folder = fs::canonical(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
            if (!ec && folder == own) return true;
        }
        if (!fs::is_symlink(fs::symlink_status(p, ec))) return false;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return false;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return false;
}

}  // namespace

void use_utf8_console() {}

bool read_typed_line(std::string& line) {
    if (!std::getline(std::cin, line)) return false;
    if (::isatty(0)) typed_line_came();
    return true;
}

bool standard_streams_share_a_place() {
    struct stat out {}, err {};
    return ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool standard_stream_is_terminal(int number) { return ::isatty(number) == 1; }

void hold_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) stdout_closed = true;
        // The lowest free descriptor, so this one.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

bool standard_output_closed() { return stdout_closed; }

bool names_standard_output(const fs::path& path) {
    if (links_to_descriptor_one(path)) return true;
    if (stdout_closed) return false;  // the null device held in its place is no one's output
    struct stat named {}, out {};
    return ::stat(path.c_str(), &named) == 0 && ::fstat(1, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

bool write_standard_output(std::string_view bytes) {
    if (stdout_closed) return false;
    std::cout.flush();
    std::fflush(stdout);
    const std::unique_lock<std::mutex> lines = hold_console_lines();
    while (!bytes.empty()) {
        const ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace ostrevane
