#pragma once

// The cache of lines already spoken, one Opus file per line. This build has
// no voice: opening a PhraseCache throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrevane {

// What PhraseCache::store wrote.
struct StoredPhrase {
    std::filesystem::path path;
    uint64_t bytes = 0;
};

class PhraseCache {
public:
    // Throws std::runtime_error with a sentence for the user.
    explicit PhraseCache(const std::filesystem::path& folder);

    // Stores the line's samples under actor and text; throws on failure.
    StoredPhrase store(std::string_view actor, std::string_view text, const int16_t* samples,
                       std::size_t count, int sample_rate);
    uint64_t count() const { return count_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    uint64_t count_ = 0;
};

// How many times smaller a file of these bytes is than 16 kHz 16-bit PCM of
// the same duration; 0 when any input is 0.
double compression_ratio(uint64_t file_bytes, std::size_t samples, int sample_rate);

}  // namespace ostrevane
