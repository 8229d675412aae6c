#pragma once

// Text helpers of the Korean, Vietnamese, Hindi and Japanese converters and
// the classifiers' tokenizer: the canonical decomposition for reading marks
// apart from their letters (Korean IPA marks, Vietnamese tone marks), the
// canonical composition, the compatibility composition that folds half-width
// kana, and the joining of word pieces. The forms take time linear in the
// text, however long its runs of combining marks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane_tts {

// Unicode NFD through utf8proc (stable); empty when utf8proc refuses the text.
std::optional<std::string> nfd_form(std::string_view text);
// Unicode NFC through utf8proc (stable); empty when utf8proc refuses the text.
std::optional<std::string> nfc_form(std::string_view text);
// Unicode NFKC through utf8proc; empty when utf8proc refuses the text.
std::optional<std::string> nfkc_form(std::string_view text);

// The pieces with the separator between each two ("" for none).
std::string join_with(const std::vector<std::string>& pieces, std::string_view separator);

}  // namespace ostrevane_tts
