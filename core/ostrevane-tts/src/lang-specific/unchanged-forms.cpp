/*
 * Answers from one shared table whether a normal form would hand a whole text back unchanged, so
 * that a caller can skip the normaliser. The last function also repairs a text in place by sorting
 * runs of Arabic vowel marks.
 */
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"

#include <algorithm>
#include <cstddef>


namespace ostrevane_tts {

namespace {

bool form_keeps_all(std::u32string_view text, KeptForm form) {
    const KeptFormTable& table = kept_form_table();
    for (const char32_t c : text)
        if (c >= 0x80 && !table.keeps(form, c)) return false;
    return true;
}

}  // namespace

bool nfc_keeps_all(std::u32string_view text) { return form_keeps_all(text, KeptForm::nfc); }

bool nfd_keeps_all(std::u32string_view text) { return form_keeps_all(text, KeptForm::nfd_unmarked); }

bool nfkc_keeps_all_utf8(std::string_view text) { return utf8_form_keeps_all(text, KeptForm::nfkc); }

bool nfc_keeps_all_utf8(std::string_view text) {
    // nfc_normalize drops a NUL, which the form itself keeps.
    return text.find('\0') == std::string_view::npos && utf8_form_keeps_all(text, KeptForm::nfc);
}

bool nfc_by_ordering_harakat(std::u32string& text) {
    // Their combining classes, 27 to 34, rise with the code point.
    const auto is_haraka = [](char32_t c) { return c >= 0x064B && c <= 0x0652; };
    const KeptFormTable& table = kept_form_table();
    // The whole text is checked before any mark moves, so a refusal halfway through cannot leave
    // it partly sorted.
    for (const char32_t c : text)
        if (c >= 0x80 && !is_haraka(c) && !table.keeps(KeptForm::nfc, c)) return false;
    for (size_t i = 0; i < text.size();) {
        if (!is_haraka(text[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && is_haraka(text[j])) ++j;
        // Equal marks are interchangeable, so an unstable sort will do: U+0651 U+064E becomes
        // U+064E U+0651.
        if (j - i > 1) std::sort(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
    }
    return true;
}

}  // namespace ostrevane_tts
