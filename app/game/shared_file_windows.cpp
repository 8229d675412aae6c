/*
 * Opens a file through CreateFileW to set the sharing mode, then wraps the handle in a descriptor
 * and the descriptor in a stdio stream. Seeking and telling use the 64-bit calls.
 */
#include "app/game/shared_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace ostrevane {

SharedFile open_shared_file(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // The descriptor owns the handle from here on, and the stream the
    // descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    // A failed call has not taken the handle over, so it must be closed here.
    if (fd == -1) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    // Closing the descriptor also closes its handle. An empty SharedFile never runs its closer.
    if (file == nullptr) _close(fd);
    return SharedFile(file);
}

bool seek_file(std::FILE* file, int64_t offset, int whence) { return _fseeki64(file, offset, whence) == 0; }

int64_t tell_file(std::FILE* file) { return _ftelli64(file); }

}  // namespace ostrevane
