/*
 * Turns an asset into a pointer and a length, taken from a caller's buffer or from a file read on
 * first demand, and keeps such assets in a map by key. The fields data and size serve both as the
 * borrowed buffer and as a view into file_bytes; a non-empty file_bytes tells which of the two it
 * is, and copying, moving, loading and releasing all decide by it. The map's filling methods
 * replace whole entries, which ends pointers handed out earlier from an entry's cache. Nothing
 * here locks, although a first load writes to the entry.
 */
#include "core/ostrevane-utils/file-information.h"

#include <fstream>
#include <stdexcept>

#include "core/ostrevane-utils/path-text.h"

FileInformation::FileInformation(std::filesystem::path path, const void* data, size_t size)
    : path(std::move(path)), data(static_cast<const uint8_t*>(data)), size(size) {}

FileInformation::FileInformation(const FileInformation& other)
    : path(other.path), data(other.data), size(other.size), file_bytes(other.file_bytes) {
    // The copied vector has storage of its own, so the pointer taken from other must be moved over
    // to it, or it would dangle once other releases its bytes. A borrowed buffer stays shared by
    // both copies.
    if (!file_bytes.empty()) {
        data = file_bytes.data();
        size = file_bytes.size();
    }
}

FileInformation& FileInformation::operator=(const FileInformation& other) {
    if (this == &other) return *this;
    path = other.path;
    file_bytes = other.file_bytes;
    if (!file_bytes.empty()) {
        data = file_bytes.data();
        size = file_bytes.size();
    } else {
        data = other.data;
        size = other.size;
    }
    return *this;
}

FileInformation::FileInformation(FileInformation&& other) noexcept
    : path(std::move(other.path)), data(other.data), size(other.size), file_bytes(std::move(other.file_bytes)) {
    // The members are already initialised, so this looks at the cache just taken over. Without
    // one, data is the caller's buffer and the source keeps pointing at it too.
    if (!file_bytes.empty()) {
        other.data = nullptr;
        other.size = 0;
    }
    other.file_bytes.clear();
}

FileInformation& FileInformation::operator=(FileInformation&& other) noexcept {
    // Moving an asset onto itself would otherwise end with its cache cleared below.
    if (this == &other) return *this;
    path = std::move(other.path);
    data = other.data;
    size = other.size;
    file_bytes = std::move(other.file_bytes);
    if (!file_bytes.empty()) {
        other.data = nullptr;
        other.size = 0;
    }
    // Whether a vector is empty after a move assignment is not promised in general, and the other
    // methods read a meaning into its emptiness.
    other.file_bytes.clear();
    return *this;
}

void FileInformation::load(const uint8_t** out_data, size_t* out_size) {
    if (out_data == nullptr || out_size == nullptr)
        throw std::runtime_error("FileInformation::load: null output pointer");
    // A borrowed buffer wins over the path. A buffer of size 0 does not count as one, so the load
    // goes on to the file.
    if (data != nullptr && size > 0 && file_bytes.empty()) {
        *out_data = data;
        *out_size = size;
        return;
    }
    if (!file_bytes.empty()) {
        *out_data = file_bytes.data();
        *out_size = file_bytes.size();
        return;
    }
    if (path.empty()) throw std::runtime_error("FileInformation::load: empty path and no memory buffer");

    std::ifstream in(path, std::ios::binary);
    // A folder opens on Linux, but has no size to read.
    std::error_code error;
    if (!in || std::filesystem::is_directory(path, error))
        throw std::runtime_error("FileInformation::load: cannot open " + ostrevane::path_to_utf8(path));
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) throw std::runtime_error("FileInformation::load: cannot size " + ostrevane::path_to_utf8(path));
    in.seekg(0, std::ios::beg);
    file_bytes.assign(static_cast<size_t>(end), 0);
    // A short read sets the stream's fail state, which the next test catches. An empty file skips
    // the read and succeeds with null and 0.
    if (end > 0) in.read(reinterpret_cast<char*>(file_bytes.data()), end);
    if (!in) {
        // A cache left filled after a failed read would be handed out as complete by the next
        // load.
        file_bytes.clear();
        file_bytes.shrink_to_fit();
        throw std::runtime_error("FileInformation::load: failed reading " + ostrevane::path_to_utf8(path));
    }
    data = file_bytes.empty() ? nullptr : file_bytes.data();
    size = file_bytes.size();
    *out_data = data;
    *out_size = size;
}

void FileInformation::release() {
    // With no cache, data can only be the caller's buffer, which is not this asset's to drop.
    if (file_bytes.empty()) return;
    file_bytes.clear();
    // Clearing alone keeps the capacity; this asks for the memory back. The path stays, so a later
    // load reads the file again.
    file_bytes.shrink_to_fit();
    data = nullptr;
    size = 0;
}

void FileInformationMap::set_path(std::string_view key, std::filesystem::path path) {
    entries[std::string(key)] = FileInformation(std::move(path), nullptr, 0);
}

void FileInformationMap::add(std::string_view key, const void* data, size_t size, std::filesystem::path path) {
    if (path.empty()) path = ostrevane::path_from_utf8(key);
    entries[std::string(key)] = FileInformation(std::move(path), data, size);
}

void FileInformationMap::load(const std::string& key, const uint8_t** out_data, size_t* out_size) {
    // A lookup with the index operator would insert an empty asset for an unknown key.
    auto found = entries.find(key);
    if (found == entries.end()) throw std::runtime_error("FileInformationMap::load: missing key '" + key + "'");
    found->second.load(out_data, out_size);
}

void FileInformationMap::parse_file_list(const std::vector<std::pair<std::string, std::string>>* key_list,
                                         const std::vector<const uint8_t*>* memory_list,
                                         const std::vector<size_t>* memory_sizes,
                                         const std::filesystem::path& base_dir) {
    if (key_list == nullptr) throw std::runtime_error("FileInformationMap::parse_file_list: key_list is null");
    // One memory list without the other counts as none, and its length is then not checked.
    const bool with_memory = memory_list != nullptr && memory_sizes != nullptr;
    // Checked before the first entry is written, so a mismatch leaves the map as it was.
    if (with_memory && (memory_list->size() != key_list->size() || memory_sizes->size() != key_list->size()))
        throw std::runtime_error("FileInformationMap::parse_file_list: memory vector sizes must match key_list");
    for (size_t i = 0; i < key_list->size(); ++i) {
        const auto& [key, file_name] = (*key_list)[i];
        const uint8_t* bytes = with_memory ? (*memory_list)[i] : nullptr;
        const size_t count = with_memory ? (*memory_sizes)[i] : 0;
        // A repeated key keeps its last pair, and entries under other keys stay. An absolute file
        // name replaces base_dir altogether.
        entries[key] = FileInformation(base_dir / ostrevane::path_from_utf8(file_name), bytes, count);
    }
}
