// The log follower on a log that the input writes: each step is one byte of
// action and one byte of length, then that many bytes of data.
//   action % 4 == 0  append the data
//   action % 4 == 1  cut the file in place to nothing, then write the data
//   action % 4 == 2  put a new file holding the data in place of the old one
//   action % 4 == 3  read what is new
// The follower reads after every step whose action byte is odd, and at the end.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/game/log_follower.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
    static const ostrevane::testing::TempDir scratch("ostrevane-fuzz-log");
    return scratch.path();
}

void write(const fs::path& path, std::string_view bytes, std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path log = folder() / "kcd.log";
    const fs::path fresh = folder() / "kcd.log.new";
    std::error_code ignored;
    fs::remove(log, ignored);
    write(log, "<0> [Lua] BRIDGE said before\n", std::ios::trunc);
    ostrevane::LogFollower follower(log);
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t action = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const std::string_view bytes(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        switch (action % 4) {
            case 0: write(log, bytes, std::ios::app); break;
            case 1: write(log, bytes, std::ios::trunc); break;
            case 2:
                write(fresh, bytes, std::ios::trunc);
                fs::rename(fresh, log, ignored);
                break;
            default: break;
        }
        if (action % 2 == 1) follower.poll();
    }
    follower.take();
    return 0;
}
