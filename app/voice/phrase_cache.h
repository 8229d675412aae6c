#pragma once

// The cache of lines already spoken: one phrase file (phrase_file.h) per
// actor and line in one folder, named by phrase_key + ".opus", with
// "index.tsv" beside them listing key, actor and words, one line each.
//
// The cache holds no lock: the voice only looks lines up, the bake mode only
// stores, each through its own object. Two writers on one folder are not
// coordinated.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/voice/phrase_file.h"

namespace ostrevane {

// What PhraseCache::store wrote.
struct StoredPhrase {
    std::filesystem::path path;
    uint64_t bytes = 0;
};

class PhraseCache {
public:
    // No folder: every lookup misses and store throws.
    PhraseCache() = default;
    // Sets the folder and counts its phrase files (open).
    explicit PhraseCache(const std::filesystem::path& folder);

    // Takes the folder and counts the ".opus" entries directly in it. False
    // (and a count of 0) when it is not a folder or cannot be listed; a
    // failure while walking it throws std::filesystem::filesystem_error.
    bool open(const std::filesystem::path& folder);

    // The line stored for actor and the words of text. A missing file is a
    // quiet miss; a damaged one is reported on standard error and misses.
    std::optional<PhraseAudio> lookup(std::string_view actor, std::string_view text) const;

    // Encodes the line and stores it under actor and the words of text,
    // replacing an earlier file of the same key, and moves its index line to
    // the end. Each file is written beside its target and renamed over it; on
    // failure the cache is left as it was. Throws std::runtime_error
    // ("phrase cache: ...") or std::filesystem::filesystem_error.
    StoredPhrase store(std::string_view actor, std::string_view text, const int16_t* samples, std::size_t count,
                       int sample_rate);

    uint64_t count() const { return count_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    uint64_t count_ = 0;
};

// Blanks, tabs, CR and LF: runs become one blank, none at either end.
std::string normalize_words(std::string_view text);

// 64 lowercase hex digits: SHA-256 of actor + "\n" + normalize_words(text).
std::string phrase_key(std::string_view actor, std::string_view text);

// How many times smaller a file of these bytes is than 16 kHz 16-bit PCM of
// the same duration; 0 when any input is 0.
double compression_ratio(uint64_t file_bytes, std::size_t samples, int sample_rate);

// The whole file; empty when it cannot be opened or read.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace ostrevane
