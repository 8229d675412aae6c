#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "ostrevane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A folder under `base` whose full name is at least `length` characters long,
// made with the folders above it (each name well under the system's limit of
// 255 for one name).
std::filesystem::path make_long_folder(const std::filesystem::path& base, std::size_t length);

// Removes `path` and, when it is a folder, everything in it, at any length
// of name; a link is removed, never what it leads to. Quiet about failures.
void remove_tree(const std::filesystem::path& path);

// A path in double quotes with its quotes and backslashes escaped, as the
// program writes a quoted path (on Windows every separator is doubled).
std::string quoted_path(const std::filesystem::path& path);

// Whole-file helpers for tests.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
void append_file(const std::filesystem::path& path, std::string_view bytes);

// Every entry under the folder, in any depth, whose name ends with ".part":
// what a write left beside its file.
std::vector<std::filesystem::path> part_files(const std::filesystem::path& folder);

}  // namespace ostrevane::testing
