#pragma once

// The records of dependency manifests and voice checks, and the small JSON
// writers the exported interface shares. Everything is written on one line
// with no blanks between tokens, members in a fixed order, and strings
// escaped byte by byte (UTF-8 passes through as it is).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrevane_api {

// One file of a manifest.
struct DependencyFile {
    std::string name;  // relative to its group's folder, as given (may hold "/")
    std::string url;
    int64_t size = -1;          // bytes; -1 when unknown
    std::string checksum;       // empty when unknown
    std::string checksum_type;  // empty when unknown
};

// One folder of a manifest with its files.
struct DependencyGroup {
    std::string base_url;
    std::vector<DependencyFile> files;
    std::string role;  // written only when not empty ("clone_asr")
};

using DependencyManifest = std::vector<DependencyGroup>;

// Whether one file or voice that a caller checked for is there.
struct DependencyState {
    std::string id;
    bool found = false;
};

// A JSON string literal, quotation marks included.
std::string json_escape(std::string_view text);
std::string write_string_array(const std::vector<std::string>& strings);
std::string write_dependency_file(const DependencyFile& file);
// {"groups":[...]}
std::string write_dependency_manifest(const DependencyManifest& manifest);
// {"id":...,"state":"found"|"missing"}
std::string write_dependency_states(const DependencyState& state);
std::string write_dependency_state_list(const std::vector<DependencyState>& states);
// An object mapping each key, in the given order, to its state list; a key
// given twice is written twice.
std::string write_dependency_state_map(
    const std::vector<std::pair<std::string, std::vector<DependencyState>>>& entries);

}  // namespace ostrevane_api
