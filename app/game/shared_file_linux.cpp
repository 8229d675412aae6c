#include "app/game/shared_file.h"

#include <sys/types.h>

namespace ostrevane {

SharedFile open_shared_file(const std::filesystem::path& path) { return SharedFile(std::fopen(path.c_str(), "rb")); }

bool seek_file(std::FILE* file, int64_t offset, int whence) {
    return ::fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

int64_t tell_file(std::FILE* file) { return static_cast<int64_t>(::ftello(file)); }

}  // namespace ostrevane
