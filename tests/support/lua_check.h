#pragma once

// Whether the mod's Lua reads as Lua: the host's luac5.1 compiles the chunk.
// A Windows test program cannot start a program of the host it runs on
// (Wine passes it neither the exit code nor the output), so there the check
// is not made: the test is marked skipped with that reason, and its other
// checks still count.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace ostrevane::testing {

inline bool lua_check_available() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

// True when luac5.1 accepts the text as a Lua chunk (always, where the check
// cannot be made).
inline bool lua_valid(const std::string& lua) {
    if (!lua_check_available()) {
        [] { GTEST_SKIP() << "the Lua is not compiled: a Windows test program cannot run the host's luac5.1"; }();
        return true;
    }
    TempDir dir("ostrevane-lua");
    const auto file = dir / "chunk.lua";
    write_file(file, lua);
    const std::string command = "luac5.1 -p -o /dev/null '" + file.string() + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace ostrevane::testing
