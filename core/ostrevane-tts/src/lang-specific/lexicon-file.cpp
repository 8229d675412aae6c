/*
 * Opens a lexicon in binary mode and hands the stream to the caller. The regular-file test comes
 * before the open, so a missing lexicon and one that cannot be opened fail with different
 * messages.
 */
#include "core/ostrevane-tts/src/lang-specific/lexicon-file.h"

#include <stdexcept>
#include <string>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

std::ifstream open_language_lexicon(const std::filesystem::path& path, std::string_view language) {
    const std::string name(language);
    if (!regular_file_exists(path))
        throw std::runtime_error(name + " G2P: lexicon not found at " + ostrevane::path_to_utf8(path));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(name + " G2P: cannot open " + ostrevane::path_to_utf8(path));
    return in;
}

}  // namespace ostrevane_tts
