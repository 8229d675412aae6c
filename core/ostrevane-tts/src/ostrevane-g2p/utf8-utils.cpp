#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_blank(unsigned char byte) { return byte == ' ' || (byte >= 9 && byte <= 13); }

}  // namespace

size_t utf8_step_back(std::string_view text, size_t offset) {
    size_t pos = offset - 1;
    while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
    return pos;
}

bool decode_utf8_at(std::string_view text, size_t offset, uint32_t& code_point, size_t& length) {
    const size_t n = text.size();
    if (offset >= n) return false;
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char b0 = at(0);
    if (b0 < 0x80) {
        code_point = b0;
        length = 1;
        return true;
    }
    if ((b0 & 0xE0) == 0xC0 && offset + 1 < n && is_continuation(at(1))) {
        code_point = (uint32_t(b0 & 0x1F) << 6) | (at(1) & 0x3F);
        length = 2;
        return true;
    }
    if ((b0 & 0xF0) == 0xE0 && offset + 2 < n && is_continuation(at(1)) && is_continuation(at(2))) {
        code_point = (uint32_t(b0 & 0x0F) << 12) | (uint32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
        length = 3;
        return true;
    }
    if ((b0 & 0xF8) == 0xF0 && offset + 3 < n && is_continuation(at(1)) && is_continuation(at(2)) &&
        is_continuation(at(3))) {
        code_point = (uint32_t(b0 & 0x07) << 18) | (uint32_t(at(1) & 0x3F) << 12) | (uint32_t(at(2) & 0x3F) << 6) |
                     (at(3) & 0x3F);
        length = 4;
        return true;
    }
    code_point = b0;
    length = 1;
    return true;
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

void append_utf8(std::string& text, uint32_t c) {
    if (c <= 0x7F) {
        text.push_back(static_cast<char>(c));
    } else if (c <= 0x7FF) {
        text.push_back(static_cast<char>(0xC0 | ((c >> 6) & 0x1F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
        text.push_back(static_cast<char>(0xE0 | ((c >> 12) & 0x0F)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0x10FFFF) {
        text.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
        text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u32string utf8_to_utf32(std::string_view text) {
    std::u32string out;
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
        // A value above U+10FFFF has no UTF-8 form to write back; its bytes
        // go out one by one like any other malformed input.
        if (cp > 0x10FFFF) length = 1;
        pieces.emplace_back(text.substr(i, length));
        i += length;
    }
    return pieces;
}

std::optional<CodePointSpan> find_code_point_span(std::string_view haystack, std::string_view needle, int32_t start) {
    const std::vector<std::string> h = utf8_code_points(haystack);
    const std::vector<std::string> n = utf8_code_points(needle);
    if (n.empty() || n.size() > h.size()) return std::nullopt;
    const size_t last = h.size() - n.size();
    const auto matches_at = [&](size_t p) {
        for (size_t k = 0; k < n.size(); ++k)
            if (h[p + k] != n[k]) return false;
        return true;
    };
    const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
    for (size_t p = from; p <= last; ++p)
        if (matches_at(p)) return CodePointSpan{static_cast<int32_t>(p), static_cast<int32_t>(p + n.size())};
    for (size_t p = 0; p <= last; ++p)
        if (matches_at(p)) return CodePointSpan{static_cast<int32_t>(p), static_cast<int32_t>(p + n.size())};
    return std::nullopt;
}

bool is_word_codepoint(uint32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
    if (c >= 0xAA && c <= 0xFF) return c != 0xD7 && c != 0xF7;
    return (c >= 0x100 && c <= 0x24F) || (c >= 0x400 && c <= 0x52F) || (c >= 0x2DE0 && c <= 0x2DFF) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_whole_word_at(std::string_view text, size_t begin, size_t end) {
    uint32_t cp = 0;
    size_t length = 0;
    if (begin != 0 && begin <= text.size()) {
        if (decode_utf8_at(text, utf8_step_back(text, begin), cp, length) && is_word_codepoint(cp)) return false;
    }
    if (end >= text.size()) return true;
    if (!decode_utf8_at(text, end, cp, length)) return true;
    return !is_word_codepoint(cp);
}

std::string trim_blanks(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_blank(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && is_blank(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

}  // namespace ostrevane_tts
