/*
 * Makes language names comparable as keys and tells white space from other characters, ASCII by
 * direct comparison and the rest by utf8proc's category.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/engine-text.h"

#include <utf8proc.h>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

std::string normalize_language_key(std::string_view language) {
    // Trimming comes first, so " en-US " gives "en_us" and not "_en_us_".
    std::string key = trim_blanks(language);
    for (char& c : key) {
        if (c == ' ' || c == '-') {
            c = '_';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

bool is_kokoro_whitespace(char32_t code_point) {
    if (code_point < 128) return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
    if (code_point > 0x10FFFF) return false;
    // U+00A0 is Zs and counts; U+0085 is a control character and does not.
    const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(code_point));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace ostrevane_tts
