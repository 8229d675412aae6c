/*
 * Helpers for listing synthesis assets: they split the caller's language text, merge name lists
 * and build the download group from the merged names.
 */
#include "core/ostrevane-c-api/language-lists.h"

#include "core/ostrevane-c-api/dependency-manifests.h"
#include "core/ostrevane-utils/string-utils.h"

#include <algorithm>

namespace ostrevane_api {

const std::string& tts_base_url() {
    static const std::string url = std::string(OSTREVANE_DOWNLOAD_SERVICE) + "/tts/";
    return url;
}

std::vector<std::string> split_language_list(const char* languages) {
    std::vector<std::string> list;
    if (languages == nullptr) return list;
    const std::string text = languages;
    size_t begin = 0;
    // With "<=" the loop also visits the empty piece after a trailing comma, then ends because
    // begin becomes size + 1. For "en, de,," the pieces are "en", "de" and two empty ones, which
    // are dropped.
    while (begin <= text.size()) {
        size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        std::string piece = trim(text.substr(begin, end - begin), " \t");
        if (!piece.empty()) list.push_back(std::move(piece));
        begin = end + 1;
    }
    return list;
}

void append_unique(std::vector<std::string>& list, const std::vector<std::string>& more) {
    for (const std::string& name : more)
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

DependencyGroup make_tts_dependency_group(const std::vector<std::string>& names) {
    DependencyGroup group{tts_base_url(), {}, {}};
    // The base already ends in "/", so no separator is added here, unlike in
    // make_dependency_group.
    for (const std::string& name : names) group.files.push_back(known_dependency_file(name, tts_base_url() + name));
    return group;
}

}  // namespace ostrevane_api
