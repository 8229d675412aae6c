#pragma once

// Text tests the engines share: language keys and white space.

#include <string>
#include <string_view>

namespace ostrevane_tts {

// ASCII white space trimmed at both ends, ' ' and '-' as '_', ASCII lower case.
std::string normalize_language_key(std::string_view language);

// ASCII white space, or Unicode Zs, Zl and Zp from U+0080 on.
bool is_kokoro_whitespace(char32_t code_point);

}  // namespace ostrevane_tts
