/*
 * Turns Japanese kana into IPA and tells whether a text holds Japanese script or is made of kana
 * alone. One list of rows, built on first use, holds the consonant and vowel part of each kana
 * key; a second index, derived from it by code point, gives the converter its lookups without
 * scanning the list. Text is trimmed and checked for characters that NFKC would change, and only
 * then is a normalized copy made. The converter then walks the text once, folding katakana to
 * hiragana as it goes, and appends to the caller's string. Both tables are read-only after they
 * are built.
 */
#include "core/ostrevane-tts/src/lang-specific/japanese-kana.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

constexpr std::string_view kLength = "ː";

// Keys sharing a consonant, with their vowel parts in the same order.
struct KanaRow {
    std::initializer_list<const char*> keys;
    const char* consonant;
    std::initializer_list<const char*> vowels;
};

// Row order matters: match_kana_at takes the first key that is a prefix of the text, so the
// two-kana rows must stay above the one-kana rows. With "き" first, "きゃ" would be read as "ki" and
// the small kana left over.
std::vector<KanaEntry> build_kana_table() {
    const KanaRow rows[] = {
        // Two kana.
        {{"きゃ", "きゅ", "きょ"}, "k", {"ja", "jɯ", "jo"}},
        {{"ぎゃ", "ぎゅ", "ぎょ"}, "g", {"ja", "jɯ", "jo"}},
        {{"しゃ", "しゅ", "しょ"}, "ɕ", {"a", "ɯ", "o"}},
        {{"じゃ", "じゅ", "じょ"}, "dʑ", {"a", "ɯ", "o"}},
        {{"ちゃ", "ちゅ", "ちょ"}, "tɕ", {"a", "ɯ", "o"}},
        {{"にゃ", "にゅ", "にょ"}, "n", {"ja", "jɯ", "jo"}},
        {{"ひゃ", "ひゅ", "ひょ"}, "ç", {"a", "ɯ", "o"}},
        {{"びゃ", "びゅ", "びょ"}, "b", {"ja", "jɯ", "jo"}},
        {{"ぴゃ", "ぴゅ", "ぴょ"}, "p", {"ja", "jɯ", "jo"}},
        {{"みゃ", "みゅ", "みょ"}, "m", {"ja", "jɯ", "jo"}},
        {{"りゃ", "りゅ", "りょ"}, "ɾ", {"ja", "jɯ", "jo"}},
        {{"ふぁ", "ふぃ", "ふぇ", "ふぉ", "ふゃ", "ふゅ", "ふょ"}, "ɸ", {"a", "i", "e", "o", "ja", "jɯ", "jo"}},
        {{"ゔぁ", "ゔぃ", "ゔぇ", "ゔぉ", "ゔゃ", "ゔゅ", "ゔょ"}, "v", {"a", "i", "e", "o", "ja", "jɯ", "jo"}},
        {{"てぃ", "てゅ"}, "t", {"i", "jɯ"}},
        {{"でぃ", "でゅ"}, "d", {"i", "jɯ"}},
        {{"とぅ"}, "t", {"ɯ"}},
        {{"どぅ"}, "d", {"ɯ"}},
        {{"つぁ", "つぃ", "つぇ", "つぉ"}, "ts", {"a", "i", "e", "o"}},
        {{"うぃ", "うぇ", "うぉ"}, "ɰ", {"i", "e", "o"}},
        // One kana.
        {{"あ", "い", "う", "え", "お"}, "", {"a", "i", "ɯ", "e", "o"}},
        {{"か", "き", "く", "け", "こ"}, "k", {"a", "i", "ɯ", "e", "o"}},
        {{"が", "ぎ", "ぐ", "げ", "ご"}, "g", {"a", "i", "ɯ", "e", "o"}},
        {{"さ", "す", "せ", "そ"}, "s", {"a", "ɯ", "e", "o"}},
        {{"し"}, "ɕ", {"i"}},
        {{"ざ", "ず", "ぜ", "ぞ"}, "z", {"a", "ɯ", "e", "o"}},
        {{"じ"}, "dʑ", {"i"}},
        {{"た", "て", "と"}, "t", {"a", "e", "o"}},
        {{"ち"}, "tɕ", {"i"}},
        {{"つ"}, "ts", {"ɯ"}},
        {{"だ", "で", "ど"}, "d", {"a", "e", "o"}},
        {{"ぢ"}, "dʑ", {"i"}},
        {{"づ"}, "dz", {"ɯ"}},
        {{"な", "に", "ぬ", "ね", "の"}, "n", {"a", "i", "ɯ", "e", "o"}},
        {{"は", "へ", "ほ"}, "h", {"a", "e", "o"}},
        {{"ひ"}, "ç", {"i"}},
        {{"ふ"}, "ɸ", {"ɯ"}},
        {{"ば", "び", "ぶ", "べ", "ぼ"}, "b", {"a", "i", "ɯ", "e", "o"}},
        {{"ぱ", "ぴ", "ぷ", "ぺ", "ぽ"}, "p", {"a", "i", "ɯ", "e", "o"}},
        {{"ま", "み", "む", "め", "も"}, "m", {"a", "i", "ɯ", "e", "o"}},
        {{"や", "ゆ", "よ"}, "j", {"a", "ɯ", "o"}},
        {{"ら", "り", "る", "れ", "ろ"}, "ɾ", {"a", "i", "ɯ", "e", "o"}},
        {{"わ"}, "ɰ", {"a"}},
        {{"を"}, "", {"o"}},
        {{"ん"}, "", {"ɴ"}},
        {{"ぁ", "ぃ", "ぅ", "ぇ", "ぉ"}, "", {"a", "i", "ɯ", "e", "o"}},
        {{"ゎ"}, "ɰ", {"a"}},
        {{"ゔ"}, "v", {"ɯ"}},
        {{"ゐ", "ゑ"}, "j", {"i", "e"}},
    };
    std::vector<KanaEntry> table;
    for (const KanaRow& row : rows) {
        auto vowel = row.vowels.begin();
        // The vowel iterator advances with the keys and has no end check, so a row needs at least
        // as many vowels as keys. The glide of rows such as "きゃ" belongs to the vowel part, which
        // lets a length mark land between them: "kːja".
        for (const char* key : row.keys) table.push_back(KanaEntry{key, row.consonant, *vowel++});
    }
    return table;
}

// Matches ASCII bytes only. Every byte of a multi-byte UTF-8 character is 0x80 or above, so
// trimming cannot cut one in half.
bool is_blank_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Without leading and trailing blanks, as trim_blanks, but in place.
std::string_view trimmed_view(std::string_view text) {
    while (!text.empty() && is_blank_byte(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank_byte(text.back())) text.remove_suffix(1);
    return text;
}

// Trimmed and in NFKC (unchanged when utf8proc refuses it).
std::string trimmed_nfkc(std::string_view text) {
    std::string trimmed = trim_blanks(text);
    if (nfkc_keeps_all_utf8(trimmed)) return trimmed;
    std::optional<std::string> folded = nfkc_form(trimmed);
    return folded ? std::move(*folded) : trimmed;
}

// The two blocks run in parallel 0x60 apart: ア U+30A2 becomes あ U+3042. The long vowel mark U+30FC
// is left out because shifting it would give U+309C, and append_sounds could no longer recognize
// it.
char32_t folded_to_hiragana(char32_t c) { return c >= 0x30A1 && c <= 0x30FF && c != 0x30FC ? c - 0x60 : c; }

// The table by code point: for each hiragana, its own sound and the two-kana
// keys it begins, each also as the syllable after a small tsu (the consonant
// lengthened).
class KanaSounds {
public:
    struct Syllable {
        std::string plain;
        std::string doubled;
    };
    struct Digraph {
        char32_t second = 0;
        Syllable syllable;
    };

    KanaSounds() {
        for (const KanaEntry& entry : kana_table()) {
            const std::u32string key = utf8_to_utf32(entry.key);
            // Guards the array index below: a key that starts outside the block gets no slot.
            if (key.empty() || !in_block(key[0])) continue;
            Entry& first = entries_[key[0] - kFirst];
            // The first row for a key wins, here and for the pairs below, which agrees with the
            // top-down search of match_kana_at.
            if (key.size() == 1 && !first.single) {
                first.single = syllable(entry);
            } else if (key.size() == 2) {
                const bool known = std::any_of(first.digraphs.begin(), first.digraphs.end(),
                                               [&](const Digraph& d) { return d.second == key[1]; });
                if (!known) first.digraphs.push_back(Digraph{key[1], syllable(entry)});
            }
        }
    }

    // The syllable of the table row that stands at `offset` (a code point
    // already folded to hiragana, `c`, of `length` bytes), and the bytes it
    // takes; null when no row does.
    const Syllable* match(std::string_view text, size_t offset, char32_t c, size_t length, size_t& taken) const {
        // Tries the pairs before the single kana, so "きゃ" takes 6 bytes as one syllable while "きか"
        // falls through to "き" and takes 3. The second kana is folded here, since the caller folds
        // only the first. On null, `taken` is left as it was.
        if (!in_block(c)) return nullptr;
        const Entry& entry = entries_[c - kFirst];
        if (!entry.digraphs.empty()) {
            uint32_t next = 0;
            size_t next_length = 0;
            if (decode_utf8_at(text, offset + length, next, next_length)) {
                const char32_t second = folded_to_hiragana(next);
                for (const Digraph& digraph : entry.digraphs) {
                    if (digraph.second != second) continue;
                    taken = length + next_length;
                    return &digraph.syllable;
                }
            }
        }
        if (!entry.single) return nullptr;
        taken = length;
        return &*entry.single;
    }

private:
    static constexpr char32_t kFirst = 0x3040;
    static constexpr char32_t kLast = 0x309F;
    static bool in_block(char32_t c) { return c >= kFirst && c <= kLast; }

    static Syllable syllable(const KanaEntry& entry) {
        // For "か" this gives "ka" and "kːa". A row without a consonant, such as "あ" or "ん", gets
        // no length mark, so both forms are the same.
        Syllable s{entry.consonant + entry.vowel, entry.consonant};
        if (!entry.consonant.empty()) s.doubled += kLength;
        s.doubled += entry.vowel;
        return s;
    }

    struct Entry {
        std::optional<Syllable> single;
        std::vector<Digraph> digraphs;
    };
    // One slot for each code point from kFirst to kLast, 96 in all. match returns pointers into
    // these slots, so they are valid only as long as this object lives.
    std::array<Entry, kLast - kFirst + 1> entries_;
};

const KanaSounds& kana_sounds() {
    // Built on the first call, once even when several threads arrive together, and kept until the
    // program ends, so pointers from match stay usable.
    static const KanaSounds sounds;
    return sounds;
}

// The sounds of a text that needs no more normalizing. ー lengthens the last
// syllable: its ː goes right after the syllable's last vowel, and since only
// ː ever follows that vowel (no consonant of the table holds one), at the end
// of what is written so far; with no syllable before it, ː stands alone.
void append_sounds(std::string& out, std::string_view text) {
    const KanaSounds& sounds = kana_sounds();
    uint32_t code_point = 0;
    size_t length = 0;
    size_t i = 0;
    while (decode_utf8_at(text, i, code_point, length)) {
        const char32_t c = folded_to_hiragana(code_point);
        size_t taken = 0;
        if (c == 0x30FC) {
            out += kLength;
            i += length;
        } else if (c == 0x3063) {
            // The small tsu doubles the consonant of the kana after it, and
            // nothing when none follows.
            i += length;
            // A small tsu at the end of the text adds nothing.
            if (!decode_utf8_at(text, i, code_point, length)) break;
            // "がっこう" gives "ga", then "kːo", then "ɯ". When no row matches, `i` stays on the
            // following character so that the main loop handles it: in "っっか" the second small tsu
            // gets its own turn and the result is a single "kːa".
            if (const KanaSounds::Syllable* s = sounds.match(text, i, folded_to_hiragana(code_point), length, taken)) {
                out += s->doubled;
                i += taken;
            }
        } else if (const KanaSounds::Syllable* s = sounds.match(text, i, c, length, taken)) {
            out += s->plain;
            i += taken;
        } else {
            // Characters without a row, such as kanji, punctuation and blanks, are skipped and
            // leave no trace in the output.
            i += length;
        }
    }
}

}  // namespace

const std::vector<KanaEntry>& kana_table() {
    static const std::vector<KanaEntry> table = build_kana_table();
    return table;
}

// Whether every code point of the text is one NFKC keeps, with `visit(c)`
// called for each while they are.
template <class Visit>
bool all_kept(std::string_view text, Visit&& visit) {
    uint32_t c = 0;
    size_t length = 0;
    for (size_t i = 0; decode_utf8_at(text, i, c, length); i += length) {
        // Stops at the first character NFKC would change, when `visit` has already seen those
        // before it. Callers must therefore drop whatever they gathered if the result is false.
        // Empty text gives true without a visit.
        if (!nfkc_keeps(c)) return false;
        visit(c);
    }
    return true;
}

bool has_japanese_script(std::string_view text) {
    const auto in_script = [](char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF); };
    bool found = false;
    // The answer of this pass counts only if nothing needs normalizing. Half-width ｱ U+FF71 lies
    // outside both ranges but becomes ア U+30A2 under NFKC, so such text is tested again in its
    // normalized form.
    if (all_kept(trimmed_view(text), [&](char32_t c) { found = found || in_script(c); })) return found;
    for (const char32_t c : utf8_to_utf32(trimmed_nfkc(text)))
        if (in_script(c)) return true;
    return false;
}

// Text that is empty or only blanks is not kana, although no character in it fails the test.
bool is_all_kana(std::string_view text) {
    const std::string_view trimmed = trimmed_view(text);
    bool kana = true;
    if (all_kept(trimmed, [&](char32_t c) { kana = kana && is_kana_text_code_point(c); }))
        return !trimmed.empty() && kana;
    const std::string folded = trimmed_nfkc(text);
    if (folded.empty()) return false;
    for (const char32_t c : katakana_to_hiragana(utf8_to_utf32(folded)))
        if (!is_kana_text_code_point(c)) return false;
    return true;
}

// Replaces one code point by one, so length and positions stay the same as in the input.
std::u32string katakana_to_hiragana(const std::u32string& code_points) {
    std::u32string out = code_points;
    for (char32_t& c : out) c = folded_to_hiragana(c);
    return out;
}

std::optional<KanaMatch> match_kana_at(std::string_view text, size_t offset) {
    // substr would throw for an offset past the end. An offset equal to the size is allowed and
    // leaves an empty rest, which matches no key.
    if (offset > text.size()) return std::nullopt;
    const std::string_view rest = text.substr(offset);
    // Compares bytes without folding, and the keys are hiragana, so katakana finds no match here
    // unless the caller has converted it first.
    for (const KanaEntry& entry : kana_table())
        if (rest.substr(0, entry.key.size()) == entry.key) return KanaMatch{entry.key.size(), entry.vowel, entry.consonant};
    return std::nullopt;
}

std::string kana_to_ipa(std::string_view text) {
    std::string out;
    append_kana_ipa(out, text);
    return out;
}

// Keeps what `out` already holds. Each call stands by itself: a small tsu that ends one text does
// not double the consonant that starts the next.
void append_kana_ipa(std::string& out, std::string_view text) {
    const std::string_view trimmed = trimmed_view(text);
    // The visitor does nothing because only the verdict is needed; text that passes is converted
    // straight from the view, without a copy.
    if (all_kept(trimmed, [](char32_t) {})) {
        append_sounds(out, trimmed);
        return;
    }
    append_sounds(out, trimmed_nfkc(trimmed));
}

// For callers that know NFKC would leave the text unchanged. Nothing is checked here: half-width
// katakana would match no row and silently vanish from the output.
void append_kept_kana_ipa(std::string& out, std::string_view text) { append_sounds(out, text); }

}  // namespace ostrevane_tts
