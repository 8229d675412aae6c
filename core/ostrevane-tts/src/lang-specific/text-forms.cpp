#include "core/ostrevane-tts/src/lang-specific/text-forms.h"

#include <utf8proc.h>

#include <cstdlib>

namespace ostrevane_tts {

namespace {

std::optional<std::string> utf8proc_form(std::string_view text, utf8proc_option_t options) {
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                                 static_cast<utf8proc_ssize_t>(text.size()), &out, options);
    if (length < 0) {
        std::free(out);
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
    std::free(out);
    return result;
}

}  // namespace

std::optional<std::string> nfd_form(std::string_view text) {
    return utf8proc_form(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
}

std::optional<std::string> nfkc_form(std::string_view text) {
    return utf8proc_form(text, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
}

std::string join_with(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace ostrevane_tts
