#include "app/game/shared_file.h"

#include <sys/types.h>

#include "app/common/system_text.h"

namespace ostrevane {

// Linux shares every open file for reading, writing and deletion already.
SharedFile open_shared_file(const std::filesystem::path& path) { return SharedFile(open_file(path, "rb")); }

bool seek_file(std::FILE* file, int64_t offset, int whence) {
    return ::fseeko(file, static_cast<off_t>(offset), whence) == 0;
}

int64_t tell_file(std::FILE* file) { return static_cast<int64_t>(::ftello(file)); }

}  // namespace ostrevane
