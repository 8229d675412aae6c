#pragma once

// Opening a lexicon file given by path, for the converters whose messages
// read "<Language> G2P: lexicon not found at <path>" and "<Language> G2P:
// cannot open <path>".

#include <filesystem>
#include <fstream>
#include <string_view>

namespace ostrevane_tts {

// The opened file. Throws std::runtime_error "<language> G2P: lexicon not
// found at <path>" when the path names no regular file (a failing status
// query other than absence throws its std::filesystem::filesystem_error), and
// "<language> G2P: cannot open <path>" when it cannot be read.
std::ifstream open_language_lexicon(const std::filesystem::path& path, std::string_view language);

}  // namespace ostrevane_tts
