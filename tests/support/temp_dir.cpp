/*
 * Makes and clears the folders tests work in, and reads, writes and searches files there. A
 * TempDir claims its folder on construction and hands it to remove_tree on destruction. The file
 * helpers throw on failure, while removal swallows its errors, since it runs in a destructor.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/ostrevane-utils/folder-listing.h"

namespace ostrevane::testing {

TempDir::TempDir(std::string_view prefix) {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         (std::string(prefix) + "-" + std::to_string(gen()));
        std::error_code ec;
        // True only when this call made the folder, so a name already taken leads to another try
        // and is never shared.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() { remove_tree(path_); }

std::filesystem::path make_long_folder(const std::filesystem::path& base, std::size_t length) {
    std::filesystem::path folder = base;
    // Each round adds a separator and 50 letters: from 20 characters with length 100, it goes to
    // 71, then 122, and stops.
    for (char letter = 'a'; std::filesystem::absolute(folder).native().size() < length; ++letter)
        folder /= std::string(50, letter);
    std::filesystem::create_directories(folder);
    return folder;
}

// std::filesystem::remove_all lists folders with the C runtime's listing,
// which on Windows cannot open a folder past 260 characters.
void remove_tree(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a linked folder is not entered. Children go first
    // because remove takes only an empty folder.
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::directory)
        for (const FolderEntry& entry : list_folder(path, ec)) remove_tree(entry.path);
    std::filesystem::remove(path, ec);
}

std::string quoted_path(const std::filesystem::path& path) {
    std::ostringstream out;
    out << std::quoted(path.string());
    return out.str();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // An empty file sets the fail bit on out, but str() still returns an empty string.
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // A bare file name has no parent to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Creates a missing file but, unlike write_file, not its folders.
void append_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot append to " + path.string());
}

std::vector<std::filesystem::path> part_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".part") found.push_back(entry.path());
    return found;
}

}  // namespace ostrevane::testing
