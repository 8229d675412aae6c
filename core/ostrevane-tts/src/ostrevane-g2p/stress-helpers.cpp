/*
 * Moves stress marks by comparing UTF-8 bytes with two fixed tables. place_stress_before_vowel
 * finds the nearest mark, lets next_phone_end step over phones until a nucleus, a mark or white
 * space stops it, and writes the skipped phones before the mark. At a mark or nucleus
 * next_phone_end returns the position unchanged, and a caller that loops must treat that as a
 * stop.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"

#include <algorithm>
#include <iterator>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// Only a yes or no comes out of this table, so its order does not matter. A plain "n" is no
// nucleus; "n" followed by U+0329 is.
constexpr std::string_view kNuclei[] = {
    "a\xC9\xAA\xCC\xAF", "a\xCA\x8A\xCC\xAF", "\xC9\x94\xCA\x8F\xCC\xAF", "\xC9\x9B\xC9\xAA\xCC\xAF",  // aɪ̯ aʊ̯ ɔʏ̯ ɛɪ̯
    "i\xCB\x90", "e\xCB\x90", "a\xCB\x90", "o\xCB\x90", "u\xCB\x90", "y\xCB\x90", "\xC3\xB8\xCB\x90",   // iː eː aː oː uː yː øː
    "\xC5\x8B\xCC\xA9", "n\xCC\xA9", "m\xCC\xA9", "l\xCC\xA9", "r\xCC\xA9",                             // ŋ̩ n̩ m̩ l̩ r̩
    "\xC9\x99", "\xC9\x9B", "\xC9\x9C", "\xC9\xAA", "\xCA\x8A",                                         // ə ɛ ɜ ɪ ʊ
    "\xC9\x90\xCC\xAF", "\xC9\x90", "\xC9\xA8", "\xC9\xB5", "\xC3\xB8", "\xC5\x93", "\xCA\x8F",          // ɐ̯ ɐ ɨ ɵ ø œ ʏ
    "y", "\xC9\x94", "\xC9\x91", "\xC3\xA6", "a", "i", "e", "o", "u",                                   // y ɔ ɑ æ a i e o u
};
static_assert(std::size(kNuclei) == 37);

// No entry is the start of another, so the first match is the only one; a longer cluster with a
// shared start would have to stand first. The "f" is a separate literal because \xA1f would be
// read as one hex escape.
constexpr std::string_view kClusters[] = {
    "t\xCD\xA1s", "p\xCD\xA1" "f", "d\xCD\xA1\xCA\x92", "t\xCD\xA1\xCA\x83", "t\xCA\x83", "ts",  // t͡s p͡f d͡ʒ t͡ʃ tʃ ts
};

bool starts_with_mark(std::string_view text) {
    return text.starts_with(kPrimaryStress) || text.starts_with(kSecondaryStress);
}

bool is_ascii_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

void erase_all(std::string& text, std::string_view piece) {
    // find returns 0 for an empty piece, so the loop below would never end.
    if (piece.empty()) return;
    while (piece.size() <= text.size()) {
        const size_t at = text.find(piece);
        if (at == std::string::npos) return;
        text.erase(at, piece.size());
    }
}

bool is_vowel_nucleus(std::string_view text) {
    for (std::string_view nucleus : kNuclei)
        if (text.starts_with(nucleus)) return true;
    return false;
}

size_t next_phone_end(std::string_view text, size_t position) {
    if (position >= text.size()) return position;
    const std::string_view rest = text.substr(position);
    if (starts_with_mark(rest) || is_vowel_nucleus(rest)) return position;
    for (std::string_view cluster : kClusters)
        if (rest.starts_with(cluster)) return position + cluster.size();
    return position + decode_utf8_sequence(text, position).length;
}

std::string place_stress_before_vowel(std::string text) {
    text = clean_utf8_text(std::move(text));
    if (text.empty()) return text;
    if (text.find(kPrimaryStress) == std::string::npos && text.find(kSecondaryStress) == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    const std::string_view view = text;
    size_t read = 0;
    while (read < view.size()) {
        const size_t primary = view.find(kPrimaryStress, read);
        const size_t secondary = view.find(kSecondaryStress, read);
        // npos is the largest size_t, so a missing mark loses to a present one.
        const size_t mark = std::min(primary, secondary);
        if (mark == std::string_view::npos) break;
        const std::string_view mark_text = mark == primary ? kPrimaryStress : kSecondaryStress;
        out.append(view.substr(read, mark - read));
        const size_t start = mark + mark_text.size();
        size_t scan = start;
        // For "ˈkæt" the scan passes "k" and stops at "æ", which gives "kˈæt".
        while (scan < view.size()) {
            const std::string_view rest = view.substr(scan);
            if (starts_with_mark(rest) || is_vowel_nucleus(rest) || is_ascii_space(rest[0])) break;
            const size_t next = next_phone_end(view, scan);
            if (next == scan) break;
            scan = next;
        }
        out.append(view.substr(start, scan - start));
        out.append(mark_text);
        // The phone that stopped the scan is not copied yet; the next round or the final append
        // takes it.
        read = scan;
    }
    if (read < view.size()) out.append(view.substr(read));
    return out;
}

}  // namespace ostrevane_tts
