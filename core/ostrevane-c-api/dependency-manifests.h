#pragma once

// Dependency manifests over the model catalogue: which files a model needs,
// under which folder URL, with the size and checksum of each where the
// library knows them. The library fetches nothing; a downloader outside it
// reads these manifests.

#include "core/ostrevane-c-api/dependency-json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane_api {

struct KnownFileInfo {
    int64_t size = -1;  // bytes; -1 for none
    std::string checksum;
    std::string checksum_type;
};

// One row of the table of published files.
struct KnownFileRow {
    const char* path;  // under the model base URL, beginning with "/"
    int64_t size;
    const char* checksum;
    const char* checksum_type;
};

// Every row, sorted by path in ascending byte order.
std::span<const KnownFileRow> known_files();
// The row whose full URL (model base URL + path) equals the url exactly, or
// size -1 and empty texts.
KnownFileInfo lookup_known_file(std::string_view url);

// The file of that name and URL, with what the table knows of the URL.
DependencyFile known_dependency_file(std::string name, std::string url);

// One group: each name's URL is base_url + "/" + name; role empty.
DependencyGroup make_dependency_group(const std::string& base_url, const std::vector<std::string>& names);

// The recognition model of the language (code or English name, any case) with
// the given architecture, or its default; then the spelling model when asked
// for and published for the language. None when the catalogue cannot serve.
std::optional<DependencyManifest> stt_dependency_groups(std::string_view language,
                                                        std::optional<int32_t> model_arch, bool include_spelling,
                                                        bool word_timestamps);
DependencyManifest diarization_dependency_groups();
// By exact model name; an empty variant is the model's default. None for an
// unknown model or variant.
std::optional<DependencyManifest> embedding_dependency_groups(std::string_view model_name,
                                                              std::string_view variant);

}  // namespace ostrevane_api
