#pragma once

// Model assets: a file on disk or a caller's memory buffer, handed out as
// bytes on demand.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One asset. A caller's buffer (data not null, size above 0, nothing read) is
// handed out as it is and never copied: the caller keeps it alive and
// unchanged while the asset may hand it out. Bytes read from the path are
// cached in file_bytes and stay valid until release, reassignment or
// destruction.
struct FileInformation {
    std::filesystem::path path;
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> file_bytes;

    FileInformation() = default;
    FileInformation(std::filesystem::path path, const void* data, size_t size);
    FileInformation(const FileInformation& other);
    FileInformation& operator=(const FileInformation& other);
    // The moved vector keeps its storage, so data and size stay valid; a
    // moved-from asset that cached bytes is left empty.
    FileInformation(FileInformation&& other) noexcept;
    FileInformation& operator=(FileInformation&& other) noexcept;

    // True when the asset is a caller's buffer.
    bool in_memory() const { return data != nullptr && size > 0 && file_bytes.empty(); }

    // Hands out the bytes, reading the file at most once. Throws
    // std::runtime_error; the outputs are untouched on failure.
    void load(const uint8_t** out_data, size_t* out_size);

    // Drops the bytes read from the file; a caller's buffer stays.
    void release();
};

// The assets of a model by file name relative to the model folder ("/" for
// sub-folders, as in "kokoro/model.ort").
struct FileInformationMap {
    std::map<std::string, FileInformation> entries;

    // The entry becomes the file at the path, with no buffer and no cache.
    void set_path(std::string_view key, std::filesystem::path path);

    // The entry becomes the caller's buffer; an empty path means the key is
    // the path.
    void add(std::string_view key, const void* data, size_t size, std::filesystem::path path = {});

    // Loads the entry under the key, caching the file's bytes in the entry.
    void load(const std::string& key, const uint8_t** out_data, size_t* out_size);

    // Fills the map from (key, file name) pairs, file names taken relative to
    // base_dir; the memory lists, when both are given, hold a buffer per pair.
    void parse_file_list(const std::vector<std::pair<std::string, std::string>>* key_list,
                         const std::vector<const uint8_t*>* memory_list, const std::vector<size_t>* memory_sizes,
                         const std::filesystem::path& base_dir);
};
