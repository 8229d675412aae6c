#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// Blocks common to both forms: no canonical decomposition at all.
bool in_plain_blocks(char32_t c) {
    // General punctuation leaves out the spaces (two of them canonical
    // singletons), the format controls and the separators.
    return c < 0x80 || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
           (c >= 0x3000 && c <= 0x3029) || (c >= 0x3030 && c <= 0x303F) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFFEE);
}

}  // namespace

bool nfc_keeps(char32_t c) {
    if (in_plain_blocks(c)) return true;
    // Latin-1, Arabic letters (the hamza and madda forms are their own
    // composition), Arabic punctuation and digits, kana (the voiced ones
    // likewise; the combining sound marks U+3099 and U+309A are left out).
    return (c >= 0xA0 && c <= 0xFF) || (c >= 0x0621 && c <= 0x064A) || (c >= 0x0660 && c <= 0x066D) ||
           c == 0x060C || c == 0x061B || c == 0x061F || (c >= 0x3041 && c <= 0x3096) ||
           (c >= 0x309B && c <= 0x30FF);
}

bool nfd_keeps(char32_t c) { return in_plain_blocks(c); }

bool nfkc_keeps(char32_t c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0x3001 && c <= 0x3029) || (c >= 0x3030 && c <= 0x3035) || (c >= 0x3041 && c <= 0x3096) ||
           (c >= 0x309D && c <= 0x309E) || (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FE) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF);
}

bool nfc_keeps_all(std::u32string_view text) {
    for (const char32_t c : text)
        if (!nfc_keeps(c)) return false;
    return true;
}

bool nfd_keeps_all(std::u32string_view text) {
    for (const char32_t c : text)
        if (!nfd_keeps(c)) return false;
    return true;
}

bool nfkc_keeps_all_utf8(std::string_view text) {
    uint32_t c = 0;
    size_t length = 0;
    for (size_t offset = 0; offset < text.size(); offset += length)
        if (!decode_utf8_at(text, offset, c, length) || !nfkc_keeps(c)) return false;
    return true;
}

bool nfc_keeps_all_utf8(std::string_view text) {
    size_t offset = 0;
    while (offset < text.size()) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            if (byte == 0) return false;
            ++offset;
            continue;
        }
        uint32_t c = 0;
        size_t length = 0;
        if (!decode_utf8_at(text, offset, c, length) || !nfc_keeps(c)) return false;
        offset += length;
    }
    return true;
}

bool nfc_by_ordering_harakat(std::u32string& text) {
    // Their combining classes, 27 to 34, rise with the code point.
    const auto is_haraka = [](char32_t c) { return c >= 0x064B && c <= 0x0652; };
    for (const char32_t c : text)
        if (!is_haraka(c) && !nfc_keeps(c)) return false;
    for (size_t i = 0; i < text.size();) {
        if (!is_haraka(text[i])) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && is_haraka(text[j])) ++j;
        if (j - i > 1) std::sort(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
    }
    return true;
}

}  // namespace ostrevane_tts
