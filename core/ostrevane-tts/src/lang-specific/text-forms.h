#pragma once

// The canonical decomposition used by the converters that read marks apart
// from their letters (Korean IPA marks, Vietnamese tone marks).

#include <optional>
#include <string>
#include <string_view>

namespace ostrevane_tts {

// Unicode NFD through utf8proc (stable); empty when utf8proc refuses the text.
std::optional<std::string> nfd_form(std::string_view text);

}  // namespace ostrevane_tts
