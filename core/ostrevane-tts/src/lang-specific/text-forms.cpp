/*
 * Each normal form differs only in the utf8proc flags it hands to unicode_form, whose empty result
 * reaches the caller unchanged.
 */
#include "core/ostrevane-tts/src/lang-specific/text-forms.h"

#include <utf8proc.h>

#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace {

std::optional<std::string> utf8proc_form(std::string_view text, utf8proc_option_t options) {
    return unicode_form(text, static_cast<int>(options));
}

}  // namespace

std::optional<std::string> nfd_form(std::string_view text) {
    // OR of two enum flags yields an integer in C++, hence the cast back.
    return utf8proc_form(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
}

std::optional<std::string> nfc_form(std::string_view text) {
    return utf8proc_form(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
}

std::optional<std::string> nfkc_form(std::string_view text) {
    // COMPAT also folds what NFC keeps apart: U+FF76 U+FF9E becomes the single U+30AC.
    return utf8proc_form(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
}

std::string join_with(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // Empty pieces still get their separator: "a", "", "b" with "-" gives "a--b".
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace ostrevane_tts
