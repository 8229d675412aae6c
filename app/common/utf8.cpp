#include "app/common/utf8.h"

namespace ostrevane {

namespace {

// A lead byte's length and the range its second byte must fall in; the
// later bytes are 0x80..0xBF. Length 0: the byte leads nothing.
struct Lead {
    std::size_t length;
    unsigned char low;
    unsigned char high;
};

Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1, 0, 0};
    if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
    if (c == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
    if (c == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
    if (c == 0xF0) return {4, 0x90, 0xBF};
    if (c == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
    if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
    return {0, 0, 0};
}

// How many bytes from the start follow the lead's rules (at most its length).
std::size_t fitting_bytes(std::string_view text, const Lead& lead) {
    std::size_t n = 1;
    while (n < lead.length && n < text.size()) {
        const auto c = static_cast<unsigned char>(text[n]);
        const unsigned char low = n == 1 ? lead.low : 0x80;
        const unsigned char high = n == 1 ? lead.high : 0xBF;
        if (c < low || c > high) break;
        ++n;
    }
    return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

Utf8Char decode_utf8(std::string_view text) {
    if (text.empty()) return {};
    const auto first = static_cast<unsigned char>(text[0]);
    const Lead lead = lead_of(first);
    if (lead.length == 1) return {first, 1, true};
    if (lead.length == 0) return {U'\uFFFD', 1, false};
    const std::size_t n = fitting_bytes(text, lead);
    if (n < lead.length) return {U'\uFFFD', n, false};
    char32_t value = first & (0x7F >> lead.length);
    for (std::size_t i = 1; i < n; ++i) value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return {value, n, true};
}

std::size_t cut_utf8_tail(std::string_view text) {
    // A sequence is at most four bytes: a cut one's lead is among the last three.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const std::string_view tail = text.substr(text.size() - back);
        const Lead lead = lead_of(static_cast<unsigned char>(tail[0]));
        if (lead.length == 0) continue;  // no lead here: look further back
        return lead.length > back && fitting_bytes(tail, lead) == back ? back : 0;
    }
    return 0;
}

std::string Utf8Pieces::take(std::string_view piece) {
    held_ += piece;
    const std::string_view text = held_;
    const std::size_t whole = text.size() - cut_utf8_tail(text);
    std::string out;
    out.reserve(whole);
    for (std::size_t at = 0; at < whole;) {
        const Utf8Char c = decode_utf8(text.substr(at, whole - at));
        if (c.valid)
            out.append(text.substr(at, c.length));
        else
            out += kReplacement;
        at += c.length;
    }
    held_.erase(0, whole);
    return out;
}

std::string Utf8Pieces::finish() {
    if (held_.empty()) return {};
    held_.clear();
    return std::string(kReplacement);
}

}  // namespace ostrevane
