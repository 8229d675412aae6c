/*
 * Decodes, checks, repairs and encodes UTF-8. decode_utf8_sequence holds the rules for reading;
 * the checking and repairing functions walk a text by adding up the lengths it returns, and the
 * repair writes its marks through append_utf8_code_point.
 */
#include "core/ostrevane-utils/utf8-decoder.h"

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Sequence decode_utf8_sequence(std::string_view text, size_t offset) {
    const size_t n = text.size();
    if (offset >= n) return Utf8Sequence{};
    // The cast matters where char is signed: byte C3 would otherwise be negative and miss each of
    // the lead ranges below.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[offset + k]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return Utf8Sequence{lead, 1, true};
    size_t length = 0;
    uint32_t value = 0;
    // The range of the second byte, which rules out overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 A0 80 is U+0800, the first value that needs three bytes, and ED 9F BF is U+D7FF, the
        // last one before the surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return Utf8Sequence{kReplacementCharacter, 1, false};
    }
    for (size_t k = 1; k < length; ++k) {
        const bool fits = offset + k < n && (k == 1 ? at(k) >= low && at(k) <= high : is_continuation(at(k)));
        // The k bytes before this one fitted and form the ill-formed part. The byte that did not
        // fit is not taken, so the next call can read it as a start.
        if (!fits) return Utf8Sequence{kReplacementCharacter, k, false};
        // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (at(k) & 0x3F);
    }
    return Utf8Sequence{value, length, true};
}

bool is_well_formed_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence s = decode_utf8_sequence(text, i);
        if (!s.well_formed) return false;
        // Below the end the length is at least 1, so the loop always moves on.
        i += s.length;
    }
    return true;
}

std::string to_well_formed_utf8(std::string_view text) {
    std::string out;
    // A first guess only: a mark takes three bytes and may replace a single one, so the result can
    // be longer than the text.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence s = decode_utf8_sequence(text, i);
        if (s.well_formed) {
            out.append(text.substr(i, s.length));
        } else {
            append_utf8_code_point(out, kReplacementCharacter);
        }
        i += s.length;
    }
    return out;
}

void append_utf8_code_point(std::string& text, uint32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
    if (c <= 0x7F) {
        text.push_back(static_cast<char>(c));
    } else if (c <= 0x7FF) {
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c <= 0xFFFF) {
        text.push_back(static_cast<char>(0xE0 | (c >> 12)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // U+1F600 splits into 0, 0x1F, 0x18 and 0, giving F0 9F 98 80.
        text.push_back(static_cast<char>(0xF0 | (c >> 18)));
        text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
