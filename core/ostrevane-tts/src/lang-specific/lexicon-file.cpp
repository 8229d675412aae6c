#include "core/ostrevane-tts/src/lang-specific/lexicon-file.h"

#include <stdexcept>
#include <string>

#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"

namespace ostrevane_tts {

std::ifstream open_language_lexicon(const std::filesystem::path& path, std::string_view language) {
    const std::string name(language);
    if (!regular_file_exists(path)) throw std::runtime_error(name + " G2P: lexicon not found at " + path.string());
    return open_lexicon_file(path, name + " G2P: cannot open ");
}

}  // namespace ostrevane_tts
