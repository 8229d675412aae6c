#include "app/voice/phrase_cache.h"

#include <stdexcept>

namespace ostrevane {

PhraseCache::PhraseCache(const std::filesystem::path& folder) : folder_(folder) {
    throw std::runtime_error("this build has no voice");
}

StoredPhrase PhraseCache::store(std::string_view, std::string_view, const int16_t*, std::size_t, int) {
    throw std::runtime_error("this build has no voice");
}

double compression_ratio(uint64_t file_bytes, std::size_t samples, int sample_rate) {
    if (file_bytes == 0 || samples == 0 || sample_rate < 1) return 0.0;
    const double pcm_bytes = static_cast<double>(samples) / sample_rate * 16000.0 * 2.0;
    return pcm_bytes / static_cast<double>(file_bytes);
}

}  // namespace ostrevane
