/*
 * Walks UTF-8 byte strings one code point at a time to clean, convert, cut, search and trim them.
 * The forward walks advance by the length the decoder reports and end when it reports the end of
 * the text; looking backwards goes through utf8_step_back and then decodes forwards from there.
 * Nothing is kept between calls. Texts are taken as views, so the caller's bytes must stay alive
 * for the length of the call, and for as long as a trimmed view is used.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// Continuation bytes have the form 10xxxxxx, that is 80 to BF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_blank(unsigned char byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }

// Well formed and without NUL; ASCII and two-byte sequences checked here.
bool is_clean_utf8(std::string_view text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (lead == 0) return false;
            ++i;
            continue;
        }
        // Leads C0 and C1 are left out because they could only begin overlong forms. They and a
        // pair cut short fall through to the library decoder, which judges them.
        if (lead >= 0xC2 && lead <= 0xDF && i + 1 < n && is_continuation(static_cast<unsigned char>(text[i + 1]))) {
            i += 2;
            continue;
        }
        const Utf8Sequence sequence = decode_utf8_sequence(text, i);
        if (!sequence.well_formed) return false;
        i += sequence.length;
    }
    return true;
}

}  // namespace

// The offset must be above 0, or the subtraction wraps. In "a\xC3\xA9" an offset of 3 starts at
// the A9 in byte 2 and goes back to the C3 in byte 1.
size_t utf8_step_back(std::string_view text, size_t offset) {
    size_t pos = offset - 1;
    while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
    return pos;
}

std::string clean_utf8_text(std::string text) {
    // Text that is already clean is handed back without being rebuilt.
    if (is_clean_utf8(text)) return text;
    std::string clean = to_well_formed_utf8(text);
    std::erase(clean, '\0');
    return clean;
}

std::optional<uint32_t> code_point_at(std::string_view text, size_t offset) {
    uint32_t cp = 0;
    size_t length = 0;
    if (!decode_utf8_at(text, offset, cp, length)) return std::nullopt;
    return cp;
}

std::optional<uint32_t> code_point_before(std::string_view text, size_t offset) {
    if (offset == 0 || offset > text.size()) return std::nullopt;
    return code_point_at(text, utf8_step_back(text, offset));
}

std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound and the string
    // never has to grow.
    out.reserve(text.size());
    uint32_t cp = 0;
    size_t length = 0;
    for (size_t i = 0; decode_utf8_at(text, i, cp, length); i += length) out.push_back(static_cast<char32_t>(cp));
    return out;
}

std::vector<std::string> utf8_code_points(std::string_view text) {
    std::vector<std::string> pieces;
    pieces.reserve(text.size());
    uint32_t cp = 0;
    size_t length = 0;
    size_t i = 0;
    while (decode_utf8_at(text, i, cp, length)) {
        // The source bytes are copied instead of the decoded value, which for an ill-formed
        // sequence would be U+FFFD and would not join back to the text.
        pieces.emplace_back(text.substr(i, length));
        i += length;
    }
    return pieces;
}

std::optional<CodePointSpan> find_code_point_span(std::string_view haystack, std::string_view needle, int32_t start) {
    const std::vector<std::string> h = utf8_code_points(haystack);
    const std::vector<std::string> n = utf8_code_points(needle);
    // Turning away a needle longer than the haystack also keeps the subtraction below from
    // wrapping.
    if (n.empty() || n.size() > h.size()) return std::nullopt;
    const size_t last = h.size() - n.size();
    // Pieces are compared by their bytes, so a stray 80 in the needle does not match a real U+FFFD
    // in the haystack.
    const auto matches_at = [&](size_t p) {
        for (size_t k = 0; k < n.size(); ++k)
            if (h[p + k] != n[k]) return false;
        return true;
    };
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    // A start beyond the last possible place leaves this loop empty, and the one below searches
    // from index 0.
    for (size_t p = from; p <= last; ++p)
        if (matches_at(p)) return CodePointSpan{static_cast<int32_t>(p), static_cast<int32_t>(p + n.size())};
    for (size_t p = 0; p <= last; ++p)
        if (matches_at(p)) return CodePointSpan{static_cast<int32_t>(p), static_cast<int32_t>(p + n.size())};
    return std::nullopt;
}

bool is_word_codepoint(uint32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
    // D7 and F7 are the multiplication and division signs, which stand among the Latin-1 letters.
    if (c >= 0xAA && c <= 0xFF) return c != 0xD7 && c != 0xF7;
    return (c >= 0x100 && c <= 0x24F) || (c >= 0x400 && c <= 0x52F) || (c >= 0x2DE0 && c <= 0x2DFF) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_whole_word_at(std::string_view text, size_t begin, size_t end) {
    uint32_t cp = 0;
    size_t length = 0;
    // At offset 0 there is no neighbour to look at, and the step back needs an offset above 0.
    if (begin != 0 && begin <= text.size()) {
        if (decode_utf8_at(text, utf8_step_back(text, begin), cp, length) && is_word_codepoint(cp)) return false;
    }
    if (end >= text.size()) return true;
    if (!decode_utf8_at(text, end, cp, length)) return true;
    return !is_word_codepoint(cp);
}

std::string trim_blanks(std::string_view text) { return std::string(trim_blanks_view(text)); }

std::string_view trim_blanks_view(std::string_view text) {
    // For a text of blanks only, b runs up to e and the second loop does not start, so the view is
    // empty.
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_blank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && is_blank(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

}  // namespace ostrevane_tts
