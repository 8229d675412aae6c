#pragma once

// A file read while another program goes on writing it: the game's log,
// which the game must stay free to cut, append to, delete or replace the
// whole time it is followed.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace ostrevane {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using SharedFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file for reading in binary, sharing reading, writing and
// deletion with every other program (on Windows a file opened without
// sharing deletion can be neither deleted nor renamed over). Null when it
// cannot be opened.
SharedFile open_shared_file(const std::filesystem::path& path);

// std::fseek and std::ftell with 64-bit offsets; -1 from tell on failure.
bool seek_file(std::FILE* file, int64_t offset, int whence);
int64_t tell_file(std::FILE* file);

}  // namespace ostrevane
