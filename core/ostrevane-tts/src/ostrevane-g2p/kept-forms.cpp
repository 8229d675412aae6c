#include "core/ostrevane-tts/src/ostrevane-g2p/kept-forms.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// Whether a composition can take the code point as its second part.
bool composes_onto_another(const utf8proc_property_t* property) {
    return property->comb_index != UINT16_MAX && property->comb_index >= 0x8000;
}

bool left_out(char32_t c) {
    return (c >= 0x0900 && c <= 0x1CFF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) ||
           (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFD;
}

// Whether the form (utf8proc's options) keeps a starter that nothing
// composes onto: it decomposes to itself, or, for a composing form, its form
// alone is itself and its decomposition opens with such a starter.
bool form_keeps(utf8proc_int32_t c, int form) {
    const auto options = static_cast<utf8proc_option_t>(form);
    utf8proc_int32_t parts[32];
    int boundclass = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(c, parts, 32, options, &boundclass);
    if (n == 1 && parts[0] == c) return true;
    if ((form & UTF8PROC_COMPOSE) == 0 || n < 1 || n > 32) return false;
    const utf8proc_property_t* first = utf8proc_get_property(parts[0]);
    if (first->combining_class != 0 || composes_onto_another(first)) return false;
    utf8proc_uint8_t bytes[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(c, bytes);
    utf8proc_uint8_t* mapped = nullptr;
    const bool same = utf8proc_map(bytes, length, &mapped, options) == length && std::equal(bytes, bytes + length, mapped);
    std::free(mapped);
    return same;
}

// Sets the code point's bit in each plane whose question it answers yes.
void answer(char32_t c, std::array<std::array<uint64_t, KeptFormTable::kEnd / 64>, 4>& planes) {
    if (left_out(c)) return;
    const auto code_point = static_cast<utf8proc_int32_t>(c);
    const utf8proc_property_t* property = utf8proc_get_property(code_point);
    // An unassigned code point, which the tokenizer drops, counts as changed:
    // the converters take a kept ideograph for one token.
    if (property->category == UTF8PROC_CATEGORY_CN) return;
    if (property->combining_class != 0 || composes_onto_another(property)) return;
    const auto set = [&](KeptForm form) { planes[static_cast<size_t>(form)][c >> 6] |= uint64_t{1} << (c & 63); };
    if (form_keeps(code_point, UTF8PROC_STABLE | UTF8PROC_COMPOSE)) set(KeptForm::nfc);
    if (form_keeps(code_point, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE)) {
        set(KeptForm::nfd);
        if (property->category != UTF8PROC_CATEGORY_MN) set(KeptForm::nfd_unmarked);
    }
    if (form_keeps(code_point, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT)) set(KeptForm::nfkc);
}

}  // namespace

KeptFormTable::KeptFormTable() {
    for (char32_t c = 0; c < kEnd; ++c) answer(c, planes_);
}

bool utf8_form_keeps_all(std::string_view text, KeptForm form) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == n) return true;
    const KeptFormTable& table = kept_form_table();
    uint32_t c = 0;
    size_t length = 0;
    for (; i < n; i += length)
        if (!decode_utf8_at(text, i, c, length) || !table.keeps(form, c)) return false;
    return true;
}

}  // namespace ostrevane_tts
