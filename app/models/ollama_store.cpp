/*
 * Finds a model's weights by reading Ollama's folders directly, without asking the server. The
 * model name gives a name and a tag, these lead to a manifest, the manifest gives a digest, and
 * the digest names the file under "blobs". Name, tag and digest are checked before they become
 * part of a path. A step that fails yields an empty path, on which ollama_blob_path moves to the
 * next store.
 */
#include "app/models/ollama_store.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/common/system_text.h"

namespace ostrevane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRegistry = "registry.ollama.ai";
// The closing quote belongs to the match: it keeps out media types that merely begin this way and
// go on.
constexpr std::string_view kModelLayer = "image.model\"";
constexpr std::string_view kDigestAlgorithm = "sha256:";

// The name and the tag become folder names, so only plain names get that far.
bool plain_component(std::string_view part) {
    // Refuses the empty tag of "name:" as well. Slashes fail the loop below, so a name with a
    // folder of its own is not looked up.
    if (part.empty() || part.find("..") != std::string_view::npos) return false;
    for (char c : part) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool plain_digest(std::string_view digest) {
    // A SHA-256 digest is 64 hex digits, so with the 7 characters of the prefix exactly 71 are
    // accepted.
    if (digest.size() != kDigestAlgorithm.size() + 64 || digest.substr(0, kDigestAlgorithm.size()) != kDigestAlgorithm) {
        return false;
    }
    for (char c : digest.substr(kDigestAlgorithm.size())) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool read_whole(const fs::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char block[4096];
    // The last, short block makes read fail but still has a count. A file of 5000 bytes gives
    // 4096, then 904, then a count of 0 that ends the loop.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
    }
    return !in.bad();
}

// Whether path, with its links resolved, still lies inside folder.
bool lies_inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path inner = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path outer = fs::weakly_canonical(folder, error);
    if (error) return false;
    auto o = outer.begin();
    auto i = inner.begin();
    // Compares whole path components, so "/a/store2" does not pass as lying inside "/a/store".
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

void add_store(std::vector<fs::path>& stores, const fs::path& store) {
    for (const fs::path& known : stores) {
        if (known == store) return;
    }
    stores.push_back(store);
}

void add_home_store(std::vector<fs::path>& stores, const char* variable, const fs::path& below) {
    const std::string home = environment_value(variable).value_or(std::string());
    // An empty home would leave a relative path, and the search would depend on the current
    // folder.
    if (!home.empty()) add_store(stores, utf8_path(home) / below);
}

}  // namespace

std::vector<fs::path> ollama_store_dirs() {
    std::vector<fs::path> stores;
    const fs::path below = fs::path(".ollama") / "models";
    add_home_store(stores, "USERPROFILE", below);
#ifndef _WIN32
    add_home_store(stores, "HOME", below);
    add_store(stores, fs::path("/usr/share/ollama") / below);
#endif
    return stores;
}

fs::path ollama_blob_path_in(const fs::path& store, std::string_view model) {
    std::string_view name = model;
    std::string_view tag = "latest";
    // Splits at the first colon: "gemma4:12b" gives "gemma4" and "12b". A second colon stays in
    // the tag, where plain_component refuses it.
    if (const auto colon = model.find(':'); colon != std::string_view::npos) {
        name = model.substr(0, colon);
        tag = model.substr(colon + 1);
    }
    if (!plain_component(name) || !plain_component(tag)) return {};

    const fs::path manifest =
        store / "manifests" / std::string(kRegistry) / "library" / std::string(name) / std::string(tag);
    std::error_code error;
    if (!fs::exists(manifest, error)) return {};
    std::string text;
    if (!read_whole(manifest, text)) return {};

    if (text.size() < 12) return {};
    const auto layer = text.find(kModelLayer);
    if (layer == std::string::npos) return {};
    // Searched from the layer's media type onwards, because the manifest's config entry has a
    // digest too and stands earlier.
    const auto digest_at = text.find(kDigestAlgorithm, layer);
    if (digest_at == std::string::npos) return {};
    const auto quote = text.find('"', digest_at);
    if (quote == std::string::npos) return {};
    std::string digest = text.substr(digest_at, quote - digest_at);
    if (!plain_digest(digest)) return {};
    // Blob files are named with a dash where the manifest has a colon: "sha256:ab..." becomes
    // "sha256-ab...".
    digest[kDigestAlgorithm.size() - 1] = '-';

    const fs::path blobs = store / "blobs";
    const fs::path blob = blobs / digest;
    if (!fs::exists(blob, error)) return {};
    if (!lies_inside(blob, store)) return {};
    return blob;
}

fs::path ollama_blob_path(std::string_view model) {
    for (const fs::path& store : ollama_store_dirs()) {
        fs::path blob = ollama_blob_path_in(store, model);
        if (!blob.empty()) return blob;
    }
    return {};
}

}  // namespace ostrevane
