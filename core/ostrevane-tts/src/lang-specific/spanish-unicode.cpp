// The Unicode 13.0 tables of the Spanish converter: white space, word
// characters, the full lower-case mapping and the diacritic folding. The
// tables are generated at build time from the system's Unicode data (see
// tools/spanish_unicode_tables.py); Hangul syllables decompose by formula.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/ostrevane-tts/src/lang-specific/spanish-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// Looks up the properties and mappings of single code points and applies them to whole UTF-8
// strings. The string functions decode a text one code point at a time, append each one's mapping,
// and encode the result again. Code points below 256 are answered from small arrays, each built
// from the generated tables on first use and only read afterwards; the rest go to binary searches.
// The table readers ending in `_from_tables` never consult those arrays, so the arrays can be
// filled from them without circular initialization.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// One entry maps a code point to a slice of a shared array, so mappings of different lengths need
// no padding. Entries must be sorted by code_point, because find_mapping uses a binary search.
struct CodePointMapping {
    char32_t code_point;
    uint32_t offset;  // into the table's code points
    uint32_t length;
};

#include "spanish-unicode-tables.inc"

template <size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], uint32_t c) {
    const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                     [](uint32_t value, const CodePointRange& r) { return value < r.first; });
    // The range before the first one starting above c is the only candidate, given sorted ranges
    // that do not overlap. With 41-5A and 61-7A (hex), 5B selects the first range and fails its
    // inclusive end. When c lies below every range there is no previous element, so the begin test
    // must come first.
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

template <size_t N>
const CodePointMapping* find_mapping(const CodePointMapping (&table)[N], uint32_t c) {
    const auto it = std::lower_bound(std::begin(table), std::end(table), c,
                                     [](const CodePointMapping& m, uint32_t value) { return m.code_point < value; });
    return it != std::end(table) && it->code_point == c ? &*it : nullptr;
}

// Returns false and leaves `out` untouched when c has no entry, which lets callers supply their
// own fallback.
template <size_t N, size_t M>
bool append_mapped(std::u32string& out, const CodePointMapping (&table)[N], const char32_t (&code_points)[M],
                   uint32_t c) {
    const CodePointMapping* m = find_mapping(table, c);
    if (m == nullptr) return false;
    out.append(code_points + m->offset, m->length);
    return true;
}

constexpr uint32_t kHangulFirst = 0xAC00;
constexpr uint32_t kHangulCount = 11172;
// Also the number of syllables sharing one leading consonant; 19 leads x 588 give the 11172 above.
constexpr uint32_t kHangulVowelTrailCount = 588;  // 21 vowels x 28 trails
constexpr uint32_t kHangulTrailCount = 28;

template <class Map>
std::string map_utf8(std::string_view text, Map&& map) {
    std::u32string mapped;
    // Only a size hint: a mapping may produce more code points than it reads, and the string then
    // grows.
    mapped.reserve(text.size());
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(text, i, cp, length)) {
        map(mapped, cp);
        i += length;
    }
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : mapped) append_utf8(out, c);
    return out;
}

// The mapping of every code point below U+0100 (most of any Spanish text),
// made once from the tables themselves; a longer one than three code points
// is left to the tables.
struct SmallMapping {
    char32_t code_points[3];
    uint8_t length;
    // Tells a mapping to nothing (held, length 0) from one too long to store (not held, also
    // length 0), so test it before using length.
    bool held;
};

template <class Map>
std::array<SmallMapping, 256> latin1_mappings(Map&& map) {
    std::array<SmallMapping, 256> out{};
    for (uint32_t c = 0; c < 256; ++c) {
        std::u32string mapped;
        map(mapped, c);
        out[c].held = mapped.size() <= 3;
        out[c].length = static_cast<uint8_t>(out[c].held ? mapped.size() : 0);
        for (size_t k = 0; k < out[c].length; ++k) out[c].code_points[k] = mapped[k];
    }
    return out;
}

void append_small(std::u32string& out, const SmallMapping& m) { out.append(m.code_points, m.length); }

void append_lower_from_tables(std::u32string& out, uint32_t c) {
    if (!append_mapped(out, kLowerCase, kLowerCaseCodePoints, c)) out.push_back(static_cast<char32_t>(c));
}

void append_stripped_from_tables(std::u32string& out, uint32_t c) {
    // Must precede the fallback at the end, which would otherwise copy a mark through unchanged.
    if (in_ranges(kNonspacingRanges, c)) return;
    if (c >= kHangulFirst && c < kHangulFirst + kHangulCount) {
        // For U+D55C the index is 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0
        // gives U+1161, and 10588 % 28 = 4 gives U+11AB.
        const uint32_t index = c - kHangulFirst;
        out.push_back(static_cast<char32_t>(0x1100 + index / kHangulVowelTrailCount));
        out.push_back(static_cast<char32_t>(0x1161 + index % kHangulVowelTrailCount / kHangulTrailCount));
        // Remainder 0 means the syllable has no trailing consonant, so U+AC00 yields two code
        // points.
        if (index % kHangulTrailCount != 0) out.push_back(static_cast<char32_t>(0x11A7 + index % kHangulTrailCount));
        return;
    }
    if (!append_mapped(out, kFolded, kFoldedCodePoints, c)) out.push_back(static_cast<char32_t>(c));
}

const std::array<SmallMapping, 256>& latin1_lower() {
    // Initialization of a local static is thread-safe, so concurrent first calls build the table
    // once.
    static const std::array<SmallMapping, 256> table = latin1_mappings(append_lower_from_tables);
    return table;
}

const std::array<SmallMapping, 256>& latin1_stripped() {
    static const std::array<SmallMapping, 256> table = latin1_mappings(append_stripped_from_tables);
    return table;
}

// lower case, then stripped, of every code point below U+0100.
const std::array<SmallMapping, 256>& latin1_folded() {
    static const std::array<SmallMapping, 256> table = latin1_mappings([](std::u32string& out, uint32_t c) {
        std::u32string lower;
        // Building this table first builds the lower-case and stripped ones through these calls;
        // neither of them refers back to this one.
        SpanishRuleG2p::append_lower(lower, c);
        for (const char32_t l : lower) SpanishRuleG2p::append_stripped(out, l);
    });
    return table;
}

const std::array<bool, 256>& latin1_word_chars() {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> out{};
        for (uint32_t c = 0; c < 256; ++c) out[c] = c == '_' || in_ranges(kWordRanges, c);
        return out;
    }();
    return table;
}

}  // namespace

bool SpanishRuleG2p::is_space_char(uint32_t c) {
    // The range from 1C takes in the four ASCII separator controls as well as the space. U+200B,
    // the zero width space, lies just past 200A and is not white space here.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool SpanishRuleG2p::is_word_char(uint32_t c) {
    if (c < 256) return latin1_word_chars()[c];
    // The underscore needs no test here, since it is below 256 and already answered by the array.
    return in_ranges(kWordRanges, c);
}

void SpanishRuleG2p::append_lower(std::u32string& out, uint32_t c) {
    if (c < 256 && latin1_lower()[c].held) {
        append_small(out, latin1_lower()[c]);
        return;
    }
    append_lower_from_tables(out, c);
}

std::string SpanishRuleG2p::unicode_lower(std::string_view text) {
    return map_utf8(text, [](std::u32string& out, uint32_t c) { append_lower(out, c); });
}

void SpanishRuleG2p::append_stripped(std::u32string& out, uint32_t c) {
    if (c < 256 && latin1_stripped()[c].held) {
        append_small(out, latin1_stripped()[c]);
        return;
    }
    append_stripped_from_tables(out, c);
}

std::string SpanishRuleG2p::strip_diacritics(std::string_view text) {
    return map_utf8(text, [](std::u32string& out, uint32_t c) { append_stripped(out, c); });
}

std::string SpanishRuleG2p::fold_key(std::string_view text) {
    const std::array<SmallMapping, 256>& folded = latin1_folded();
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    uint32_t c = 0;
    size_t length = 0;
    std::u32string mapped;
    while (decode_utf8_at(text, i, c, length)) {
        // Advance before the branch, because the `continue` below would otherwise decode the same
        // code point forever.
        i += length;
        if (c < 256 && folded[c].held) {
            for (uint8_t k = 0; k < folded[c].length; ++k) append_utf8(out, folded[c].code_points[k]);
            continue;
        }
        // The buffer is reused between code points; without clearing, earlier output would be
        // written again.
        mapped.clear();
        std::u32string lower;
        append_lower(lower, c);
        // Stripping follows lower-casing because lower-casing can itself produce a mark: U+0130
        // becomes i and U+0307, and only i remains.
        for (const char32_t l : lower) append_stripped(mapped, l);
        for (const char32_t m : mapped) append_utf8(out, m);
    }
    return out;
}

uint32_t SpanishRuleG2p::lower_code_point(uint32_t code_point) {
    if (code_point < 256 && latin1_lower()[code_point].held) {
        const SmallMapping& m = latin1_lower()[code_point];
        // Keeps just the first code point of a longer mapping, and the input itself if the mapping
        // is empty, so there is always one result.
        return m.length == 0 ? code_point : m.code_points[0];
    }
    std::u32string lower;
    append_lower(lower, code_point);
    return lower.empty() ? code_point : lower[0];
}

uint32_t SpanishRuleG2p::base_vowel(uint32_t c) {
    if (c < 256 && latin1_stripped()[c].held) {
        const SmallMapping& m = latin1_stripped()[c];
        // Only a one-to-one folding is accepted: á gives a and ü gives u. It is not limited to
        // vowels, so ñ gives n.
        return m.length == 1 ? m.code_points[0] : c;
    }
    std::u32string stripped;
    append_stripped(stripped, c);
    // A lone combining mark strips to nothing and a Hangul syllable to two or three code points;
    // both come back unchanged.
    return stripped.size() == 1 ? stripped[0] : c;
}

}  // namespace ostrevane_tts
