#pragma once

// UTF-8 text held in ordinary byte strings, as every language converter, the
// phoneme fix-ups and the synthesis engines see it. Positions are byte
// offsets (find_code_point_span counts code points). Decoding is the
// library's strict one (core/ostrevane-utils/utf8-decoder.h): nothing here
// fails on malformed input, and each ill-formed sequence (an overlong form, a
// surrogate, a value above U+10FFFF, a cut sequence or a stray byte) reads
// as one U+FFFD. Every converter and fix-up first passes its text through
// clean_utf8_text, so what it writes is well-formed UTF-8 without NUL.
//
// All functions are stateless and safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-utils/utf8-decoder.h"

namespace ostrevane_tts {

// The text with each ill-formed sequence written as U+FFFD and every NUL byte
// left out; a text that is already so comes back as it is.
std::string clean_utf8_text(std::string text);

// Calls visit(code_point, offset, length) for each code point of the text, in
// order, as decode_utf8_at reads them.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit);

// Reads the code point at the byte offset. False (outputs untouched) when the
// offset is at or past the end; otherwise true, with a well-formed sequence
// decoded, and an ill-formed one given as U+FFFD with the length of its
// maximal subpart (1-3 bytes). ASCII, two-byte sequences and most
// three-byte ones, nearly all of what the converters read, are decoded here
// without a call.
inline bool decode_utf8_at(std::string_view text, size_t offset, uint32_t& code_point, size_t& length) {
    if (offset >= text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead < 0x80) {
        code_point = lead;
        length = 1;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF && offset + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[offset + 1]);
        if ((next & 0xC0) == 0x80) {
            code_point = (static_cast<uint32_t>(lead & 0x1F) << 6) | (next & 0x3F);
            length = 2;
            return true;
        }
    }
    // Three bytes whose second byte may take any continuation value: Han,
    // kana, Hangul and the fullwidth forms.
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && offset + 2 < text.size()) {
        const auto second = static_cast<unsigned char>(text[offset + 1]);
        const auto third = static_cast<unsigned char>(text[offset + 2]);
        if ((second & 0xC0) == 0x80 && (third & 0xC0) == 0x80) {
            code_point = (static_cast<uint32_t>(lead & 0x0F) << 12) | (static_cast<uint32_t>(second & 0x3F) << 6) |
                         (third & 0x3F);
            length = 3;
            return true;
        }
    }
    const Utf8Sequence sequence = decode_utf8_sequence(text, offset);
    code_point = sequence.code_point;
    length = sequence.length;
    return true;
}

// The code point starting at the offset; empty at or past the end.
std::optional<uint32_t> code_point_at(std::string_view text, size_t offset);
// The code point ending right before the offset (found by stepping back over
// continuation bytes); empty at offset 0 or past the end.
std::optional<uint32_t> code_point_before(std::string_view text, size_t offset);

// Where the code point that ends right before `offset` (> 0) starts: back
// over continuation bytes, at most to 0.
size_t utf8_step_back(std::string_view text, size_t offset);

// Appends 1 to 4 bytes; a surrogate or a value above U+10FFFF appends U+FFFD.
inline void append_utf8(std::string& text, uint32_t code_point) {
    if (code_point < 0x80) {
        text.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        const char bytes[2] = {static_cast<char>(0xC0 | (code_point >> 6)), static_cast<char>(0x80 | (code_point & 0x3F))};
        text.append(bytes, 2);
    } else if (code_point < 0x10000 && (code_point < 0xD800 || code_point > 0xDFFF)) {
        // Han and kana, most of what the Chinese and Japanese taggers write.
        const char bytes[3] = {static_cast<char>(0xE0 | (code_point >> 12)),
                               static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (code_point & 0x3F))};
        text.append(bytes, 3);
    } else {
        append_utf8_code_point(text, code_point);
    }
}

// One unit per decoded code point; every byte belongs to exactly one unit.
std::u32string utf8_to_utf32(std::string_view text);

// The text cut into pieces, one per code point as decode_utf8_at reads them
// (an ill-formed sequence is a piece of its own bytes). The pieces always join
// back to the text.
std::vector<std::string> utf8_code_points(std::string_view text);

// A range of code-point indices, end exclusive.
struct CodePointSpan {
    int32_t begin = 0;
    int32_t end = 0;
};

// The first occurrence of the needle's code points in the haystack at or after
// the start index (a negative start counts as 0); when there is none after
// the start, the first occurrence from the beginning. Empty for an empty
// needle or when nothing matches.
std::optional<CodePointSpan> find_code_point_span(std::string_view haystack, std::string_view needle, int32_t start);

// Letters and digits of the scripts the converters split words in: ASCII
// digits, letters and "_", Latin-1 from U+00AA (without U+00D7 and U+00F7),
// Latin Extended-A/B, Cyrillic (and Supplement, Extended-A), Hiragana,
// Katakana, CJK ideographs (and Extension A), Hangul syllables.
bool is_word_codepoint(uint32_t code_point);

// True when the byte range [begin, end) is not glued to a word code point on
// either side; the range itself is not looked at.
bool is_whole_word_at(std::string_view text, size_t begin, size_t end);

// Without leading and trailing spaces and bytes 9-13.
std::string trim_blanks(std::string_view text);
// The same as a view into `text`.
std::string_view trim_blanks_view(std::string_view text);

// Whether `piece` stands in the letters from index `at` on (false when `at`
// is past the end).
inline bool letters_match_at(std::u32string_view letters, size_t at, std::u32string_view piece) {
    return at <= letters.size() && letters.substr(at).starts_with(piece);
}

template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
    uint32_t code_point = 0;
    size_t length = 0;
    for (size_t offset = 0; decode_utf8_at(text, offset, code_point, length); offset += length)
        visit(code_point, offset, length);
}

}  // namespace ostrevane_tts
