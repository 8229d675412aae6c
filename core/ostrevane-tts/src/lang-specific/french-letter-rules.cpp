/*
 * Turns a French word into IPA by spelling rules alone, and keeps a separate table of ready
 * pronunciations for number words. french_oov_word_to_ipa drives the rules: it splits at hyphens,
 * lower-cases and filters the letters, rewrites them left to right as phones, drops a silent final
 * consonant and, if asked, places a stress mark. The order matters because the final-consonant
 * step needs both the finished phones and the letters they came from. The steps share no mutable
 * state: each passes its string to the next, and the tables are constant once built.
 */
#include "core/ostrevane-tts/src/lang-specific/french-letter-rules.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// A nasal vowel is two code points, the base vowel and then this mark, so a scan from the end of
// the phones meets the tilde before the vowel it belongs to.
constexpr std::string_view kCombiningTilde = "\xCC\x83";  // U+0303
constexpr std::string_view kNasalVowels[] = {"œ̃", "ɑ̃", "ɛ̃", "ɔ̃"};

bool is_one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// The vowels e è é ê ë i ï y that soften c and g.
bool is_front_vowel_letter(char32_t c) { return is_one_of(c, U"eèéêëiïy"); }

// Narrower than is_french_vowel_phone_at: the glides j, w, ɥ and the consonant ʁ are left out here
// and in the stress set, so an x after "ʁ" reads "ks" and a stress mark skips a closing "j".
bool is_vowel_phone_for_x(char32_t c) { return is_one_of(c, U"aeiouyøœɑɔəɛ"); }
bool is_vowel_phone_for_stress(char32_t c) { return is_one_of(c, U"aeiouyøœɑɔəɛɜ"); }

// The phone string's last code point, or 0 for an empty one.
char32_t last_code_point(std::string_view text) {
    // The offset passed is one past the last byte, so the code point that ends the string is the
    // one decoded.
    const std::optional<uint32_t> cp = code_point_before(text, text.size());
    return cp ? *cp : 0;
}

// Removes the last code point while it is one of `finals` and a vowel phone
// stands before it.
void drop_final(std::string& phones, std::u32string_view finals) {
    while (!phones.empty()) {
        const size_t last = utf8_step_back(phones, phones.size());
        uint32_t cp = 0;
        size_t length = 0;
        decode_utf8_at(phones, last, cp, length);
        // A consonant that is the only phone stays, so a word is not emptied here. The test also
        // guards the step back below, which needs a code point before `last`.
        if (!is_one_of(cp, finals) || last == 0) return;
        if (!is_french_vowel_phone_at(phones, static_cast<long>(utf8_step_back(phones, last)))) return;
        phones.erase(last);
    }
}

// The phones of the letter x: "z" after a vowel phone, "ɡz" as the first
// sounding letter before a vowel, else "ks".
std::string_view x_phones(const std::string& out, const std::u32string& letters, size_t i) {
    // `out` can be empty although i > 0, since a leading h adds no phone. The end of the word
    // counts as no vowel, so a lone "x" gives "ks".
    if (out.empty()) return i + 1 < letters.size() && is_french_vowel_letter(letters[i + 1]) ? "ɡz" : "ks";
    // The tilde needs its own test because the vowel set holds base vowels only.
    if (out.ends_with(kCombiningTilde) || is_vowel_phone_for_x(last_code_point(out))) return "z";
    return "ks";
}

}  // namespace

// Compounds are stored whole because their joints sound different from the separate words: "vingt"
// ends in its vowel, but "vingt-deux" has a "t" before the "d", and the x of "dix" is "z" in
// "dix-neuf" and "s" in "dix-sept". The letter rules read hyphen pieces independently and could
// not produce this. Keys are lower case with hyphens, and the values already carry their stress
// marks, often several.
const std::unordered_map<std::string, std::string>& french_number_word_ipa() {
    static const std::unordered_map<std::string, std::string> table = {
        {"cinquante", "sɛ̃kˈɑ̃t"},
        {"cinquante-cinq", "sɛ̃kˈɑ̃tsˈɛ̃k"},
        {"cinquante-deux", "sɛ̃kˈɑ̃tdˈø"},
        {"cinquante-et-un", "sɛ̃kˈɑ̃teˈœ̃"},
        {"cinquante-huit", "sɛ̃kˈɑ̃tyˈit"},
        {"cinquante-neuf", "sɛ̃kˈɑ̃tnˈœf"},
        {"cinquante-quatre", "sɛ̃kˈɑ̃tkˈatʁ"},
        {"cinquante-sept", "sɛ̃kˈɑ̃tsˈɛt"},
        {"cinquante-six", "sɛ̃kˈɑ̃tsˈis"},
        {"cinquante-trois", "sɛ̃kˈɑ̃ttʁwˈa"},
        {"dix-huit", "dˈizyˈit"},
        {"dix-neuf", "dˈiznˈœf"},
        {"dix-sept", "dˈisˈɛt"},
        {"quarante", "kaʁˈɑ̃t"},
        {"quarante-cinq", "kaʁˈɑ̃tsˈɛ̃k"},
        {"quarante-deux", "kaʁˈɑ̃tdˈø"},
        {"quarante-et-un", "kaʁˈɑ̃teˈœ̃"},
        {"quarante-huit", "kaʁˈɑ̃tyˈit"},
        {"quarante-neuf", "kaʁˈɑ̃tnˈœf"},
        {"quarante-quatre", "kaʁˈɑ̃tkˈatʁ"},
        {"quarante-sept", "kaʁˈɑ̃tsˈɛt"},
        {"quarante-six", "kaʁˈɑ̃tsˈis"},
        {"quarante-trois", "kaʁˈɑ̃ttʁwˈa"},
        {"quatre-vingt-cinq", "kˈatʁvˈɛ̃tsˈɛ̃k"},
        {"quatre-vingt-deux", "kˈatʁvˈɛ̃tdˈø"},
        {"quatre-vingt-dix", "kˈatʁvˈɛ̃dˈis"},
        {"quatre-vingt-dix-huit", "kˈatʁvˈɛ̃dˈizyˈit"},
        {"quatre-vingt-dix-neuf", "kˈatʁvˈɛ̃dˈiznˈœf"},
        {"quatre-vingt-dix-sept", "kˈatʁvˈɛ̃dˈisˈɛt"},
        {"quatre-vingt-douze", "kˈatʁvˈɛ̃dˈuz"},
        {"quatre-vingt-huit", "kˈatʁvˈɛ̃tyˈit"},
        {"quatre-vingt-neuf", "kˈatʁvˈɛ̃tnˈœf"},
        {"quatre-vingt-onze", "kˈatʁvˈɛ̃tˈɔ̃z"},
        {"quatre-vingt-quatorze", "kˈatʁvˈɛ̃katˈɔʁz"},
        {"quatre-vingt-quatre", "kˈatʁvˈɛ̃tkˈatʁ"},
        {"quatre-vingt-quinze", "kˈatʁvˈɛ̃kˈɛ̃z"},
        {"quatre-vingt-seize", "kˈatʁvˈɛ̃sˈɛz"},
        {"quatre-vingt-sept", "kˈatʁvˈɛ̃tsˈɛt"},
        {"quatre-vingt-six", "kˈatʁvˈɛ̃tsˈis"},
        {"quatre-vingt-treize", "kˈatʁvˈɛ̃tʁˈɛz"},
        {"quatre-vingt-trois", "kˈatʁvˈɛ̃ttʁwˈa"},
        {"quatre-vingt-un", "kˈatʁvˈɛ̃ˈœ̃"},
        {"quatre-vingts", "kˈatʁvˈɛ̃"},
        {"soixante-cinq", "swasˈɑ̃tsˈɛ̃k"},
        {"soixante-deux", "swasˈɑ̃tdˈø"},
        {"soixante-dix", "swasˈɑ̃tdˈis"},
        {"soixante-dix-huit", "swasˈɑ̃tdˈizyˈit"},
        {"soixante-dix-neuf", "swasˈɑ̃tdˈiznˈœf"},
        {"soixante-dix-sept", "swasˈɑ̃tdˈisˈɛt"},
        {"soixante-douze", "swasˈɑ̃tdˈuz"},
        {"soixante-et-onze", "swasˈɑ̃teˈɔ̃z"},
        {"soixante-huit", "swasˈɑ̃tyˈit"},
        {"soixante-neuf", "swasˈɑ̃tnˈœf"},
        {"soixante-onze", "swasˈɑ̃tˈɔ̃z"},
        {"soixante-quatorze", "swasˈɑ̃tkatˈɔʁz"},
        {"soixante-quatre", "swasˈɑ̃tkˈatʁ"},
        {"soixante-quinze", "swasˈɑ̃tkˈɛ̃z"},
        {"soixante-seize", "swasˈɑ̃tsˈɛz"},
        {"soixante-sept", "swasˈɑ̃tsˈɛt"},
        {"soixante-six", "swasˈɑ̃tsˈis"},
        {"soixante-treize", "swasˈɑ̃ttʁˈɛz"},
        {"soixante-trois", "swasˈɑ̃ttʁwˈa"},
        {"soixante-un", "swasˈɑ̃tˈœ̃"},
        {"trente", "tʁˈɑ̃t"},
        {"trente-cinq", "tʁˈɑ̃tsˈɛ̃k"},
        {"trente-deux", "tʁˈɑ̃tdˈø"},
        {"trente-et-un", "tʁˈɑ̃teˈœ̃"},
        {"trente-huit", "tʁˈɑ̃tyˈit"},
        {"trente-neuf", "tʁˈɑ̃tnˈœf"},
        {"trente-quatre", "tʁˈɑ̃tkˈatʁ"},
        {"trente-sept", "tʁˈɑ̃tsˈɛt"},
        {"trente-six", "tʁˈɑ̃tsˈis"},
        {"trente-trois", "tʁˈɑ̃ttʁwˈa"},
        {"vingt", "vˈɛ̃"},
        {"vingt-cinq", "vˈɛ̃tsˈɛ̃k"},
        {"vingt-deux", "vˈɛ̃tdˈø"},
        {"vingt-et-un", "vˈɛ̃teˈœ̃"},
        {"vingt-huit", "vˈɛ̃tyˈit"},
        {"vingt-neuf", "vˈɛ̃tnˈœf"},
        {"vingt-quatre", "vˈɛ̃tkˈatʁ"},
        {"vingt-sept", "vˈɛ̃tsˈɛt"},
        {"vingt-six", "vˈɛ̃tsˈis"},
        {"vingt-trois", "vˈɛ̃ttʁwˈa"},
    };
    return table;
}

// ---- Letters and phones ----

uint32_t french_oov_lower(uint32_t c) {
    // ASCII and the listed Latin-1 capitals lie 0x20 below their small forms, as É U+00C9 and é
    // U+00E9 do. Œ and Ÿ do not follow that offset and are mapped singly; other code points come
    // back unchanged.
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    switch (c) {
        case U'À': case U'Â': case U'Ä': case U'Æ': case U'Ç': case U'È': case U'É': case U'Ê': case U'Ë':
        case U'Î': case U'Ï': case U'Ô': case U'Ö': case U'Ù': case U'Û': case U'Ü':
            return c + 0x20;
        case U'Œ': return U'œ';
        case U'Ÿ': return U'ÿ';
        default: return c;
    }
}

bool is_french_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || is_one_of(c, U"àâäæçèéêëîïôùûüÿœ"); }

bool is_french_vowel_letter(uint32_t c) { return is_one_of(c, U"aeiouyàâäæèéêëîïôöùûüœ"); }

// The pattern is compared byte by byte with code points, so it must be ASCII. This is why the
// rules for œ, æ and ç compare the letter directly.
bool french_oov_matches_at(const std::u32string& letters, size_t position, std::string_view pattern) {
    // The position is checked first because the subtraction is unsigned and would wrap for a
    // position past the end.
    if (position > letters.size() || pattern.size() > letters.size() - position) return false;
    for (size_t k = 0; k < pattern.size(); ++k)
        if (letters[position + k] != static_cast<unsigned char>(pattern[k])) return false;
    return true;
}

// Answers whether a final consonant may fall silent after this phone, so the set is wider than the
// vowels proper. It includes ʁ, and "part" therefore goes from "paʁt" to "paʁ".
bool is_french_vowel_phone_at(std::string_view phones, long index) {
    if (index < 0 || static_cast<size_t>(index) >= phones.size()) return false;
    uint32_t cp = 0;
    size_t length = 0;
    decode_utf8_at(phones, static_cast<size_t>(index), cp, length);
    // A tilde stands for the nasal vowel it closes, but only with a phone after it. In "ɡʁɑ̃d" the
    // code point before "d" is the tilde, and without this case the "d" would stay.
    if (cp == 0x0303) return static_cast<size_t>(index) + length < phones.size();
    return is_one_of(cp, U"aeijouwyèéêëøœɑɔəɛɜɥɪʁʊ");
}

// The letters c, g, h and x have no entry, since their sound depends on the neighbours or is empty
// and the rule chain settles them before it looks here.
const std::unordered_map<char32_t, std::string>& french_oov_consonant_phones() {
    static const std::unordered_map<char32_t, std::string> table = {
        {U'b', "b"}, {U'd', "d"}, {U'f', "f"}, {U'j', "ʒ"}, {U'k', "k"}, {U'l', "l"}, {U'm', "m"}, {U'z', "z"},
        {U'n', "n"}, {U'p', "p"}, {U'q', "k"}, {U'r', "ʁ"}, {U's', "s"}, {U't', "t"}, {U'v', "v"}, {U'w', "w"},
    };
    return table;
}

// ---- The steps ----

std::u32string french_oov_letters(std::string_view word) {
    std::u32string letters;
    for (const char32_t c : utf8_to_utf32(word)) {
        const auto lower = static_cast<char32_t>(french_oov_lower(c));
        // Apostrophes, digits and other signs vanish and their neighbours become adjacent, so
        // "l'eau" is read as "leau" and gives "lo". Hyphens would vanish too, which is why the
        // caller splits at them first.
        if (is_french_letter(lower)) letters.push_back(lower);
    }
    return letters;
}

// Scans once from the left, with the first matching rule consuming its letters. A nasal spelling
// counts only without a vowel letter behind it: "chanson" gives "ʃɑ̃sɔ̃", while in "animal" both
// "an" and "im" are followed by vowels and the letters are read singly.
std::string french_oov_letters_to_phones(const std::u32string& letters) {
    std::string out;
    const size_t n = letters.size();
    size_t i = 0;
    while (i < n) {
        const char32_t c = letters[i];
        // Zero at the end of the word belongs to no letter set, so a final c or g takes its hard
        // sound.
        const char32_t next = i + 1 < n ? letters[i + 1] : 0;
        const auto at = [&](std::string_view pattern) { return french_oov_matches_at(letters, i, pattern); };
        // No vowel letter right after the `length` letters from i.
        const auto free_after = [&](size_t length) { return i + length >= n || !is_french_vowel_letter(letters[i + length]); };
        const auto either = [&](std::string_view a, std::string_view b) { return at(a) || at(b); };

        // Only a view is kept, so a rule must hand over a literal or a string from the static
        // table, not a temporary.
        std::string_view phones;
        size_t used = 1;
        const auto take = [&](std::string_view p, size_t count) {
            phones = p;
            used = count;
        };
        // The order of the chain is part of the rules: longer spellings stand before the shorter
        // ones they contain, as "eaux" before "eau" and "ain" before "ai". Moving a short one up
        // would hide the long one.
        if (c == U'h') take("", 1);
        else if (at("aient") && (i == 0 || !is_french_vowel_letter(letters[i - 1]))) take("ɛ", 5);
        else if (at("ant") && i + 3 == n) take("ɑ̃", 3);
        else if (at("eaux")) take("o", 4);
        else if (at("eau")) take("o", 3);
        else if (at("tion") && free_after(4)) take("sjɔ̃", 4);
        else if (at("sion") && free_after(4)) take("zjɔ̃", 4);
        else if (at("oin") && free_after(3)) take("wɛ̃", 3);
        else if (at("ien") && free_after(3)) take("jɛ̃", 3);
        else if (at("ain") && free_after(3)) take("ɛ̃", 3);
        else if (at("eil") && free_after(3)) take("ɛj", 3);
        else if (at("ail") && free_after(3)) take("aj", 3);
        else if (at("oui")) take("wi", 3);
        else if (at("ou") || at("oo")) take("u", 2);
        else if (at("oi")) take("wa", 2);
        else if (at("ai") || at("ei")) take("ɛ", 2);
        else if (at("au") && free_after(2)) take("o", 2);
        else if (at("eu")) take("ø", 2);
        else if (c == U'œ' && next == U'u') take("ø", 2);
        else if (c == U'œ') take("œ", 1);
        else if (c == U'æ') take("e", 1);
        else if (either("an", "am") && free_after(2)) take("ɑ̃", 2);
        else if (either("en", "em") && free_after(2) && i > 0 && is_one_of(letters[i - 1], U"iïy")) take("ɛ̃", 2);
        else if (either("en", "em") && free_after(2)) take("ɑ̃", 2);
        else if ((either("in", "im") || either("yn", "ym")) && free_after(2)) take("ɛ̃", 2);
        else if (either("on", "om") && free_after(2)) take("ɔ̃", 2);
        else if (either("un", "um") && free_after(2)) take("œ̃", 2);
        else if (at("qu") && i + 2 < n && is_french_vowel_letter(letters[i + 2])) take("k", 2);
        else if (c == U'g' && next == U'u' && i + 2 < n && is_front_vowel_letter(letters[i + 2])) take("ɡ", 2);
        else if (at("ch")) take("ʃ", 2);
        else if (at("gn")) take("ɲ", 2);
        else if (at("ph")) take("f", 2);
        else if (at("th")) take("t", 2);
        else if (c == U'c' && next == U'ç') take("ks", 2);
        else if (c == U'ç') take("s", 1);
        else if (c == U'c') take(is_front_vowel_letter(next) ? "s" : "k", 1);
        else if (c == U'g') take(is_front_vowel_letter(next) ? "ʒ" : "ɡ", 1);
        else if (c == U'x') take(x_phones(out, letters, i), 1);
        else if (!is_french_vowel_letter(c)) {
            const auto& consonants = french_oov_consonant_phones();
            const auto it = consonants.find(c);
            // A letter without a table entry adds no phone but is still consumed.
            take(it == consonants.end() ? std::string_view() : std::string_view(it->second), 1);
        } else if (is_one_of(c, U"aàâä")) take("a", 1);
        else if (c == U'é') take("e", 1);
        else if (is_one_of(c, U"èêë")) take("ɛ", 1);
        else if (c == U'e') take(i + 1 == n ? "" : is_french_vowel_letter(next) ? "e" : "ə", 1);
        else if (is_one_of(c, U"iîïy")) take("i", 1);
        else if (is_one_of(c, U"oô")) take("o", 1);
        else if (c == U'ö') take("ø", 1);
        else take("y", 1);  // u ù û ü
        // The phones are appended at once because the x rule looks at the end of `out` for the
        // preceding sound.
        out += phones;
        // Each rule consumes at least one letter, also when it gives no phone, so the loop ends.
        i += used;
    }
    return out;
}

// At most one consonant goes in all, because whatever stands before it is a vowel phone or ʁ,
// which none of the passes removes. "deux" arrives as "døz" and leaves as "dø", while "akt" keeps
// its "t" because "k" stands before it.
std::string french_oov_drop_final_consonants(std::string phones, const std::u32string& letters) {
    std::u32string_view stem(letters);
    while (!stem.empty() && stem.back() == U'e') stem.remove_suffix(1);
    if (stem.empty() || phones.empty()) return phones;
    drop_final(phones, U"td");
    drop_final(phones, U"pb");
    // An "s" phone can also come from c or ç, so the spelling decides: "place" has the stem "plac"
    // and keeps its "s".
    if (is_one_of(stem.back(), U"sxz")) drop_final(phones, U"sz");
    return phones;
}

// Puts the mark directly before a vowel, not at the start of the syllable. The last nasal vowel
// wins even over a later oral one, so "ʃɑ̃təʁ" becomes "ʃˈɑ̃təʁ"; phones already marked come back
// unchanged.
std::string french_oov_mark_stress(std::string phones) {
    if (phones.empty() || phones.find(kPrimaryStress) != std::string::npos) return phones;
    std::optional<size_t> nasal;
    for (const std::string_view vowel : kNasalVowels) {
        const size_t at = phones.rfind(vowel);
        // The offsets are bytes and point at the base vowel, so the mark cannot fall between a
        // vowel and its tilde.
        if (at != std::string::npos && (!nasal || at > *nasal)) nasal = at;
    }
    if (nasal) return phones.insert(*nasal, kPrimaryStress);
    for (size_t at = phones.size(); at > 0;) {
        at = utf8_step_back(phones, at);
        uint32_t cp = 0;
        size_t length = 0;
        decode_utf8_at(phones, at, cp, length);
        // Without a nasal the last vowel is taken and closing glides are passed over: "tʁavaj"
        // becomes "tʁavˈaj".
        if (is_vowel_phone_for_stress(cp)) return phones.insert(at, kPrimaryStress);
    }
    // Without a vowel the mark leads the word, as in "ˈpst".
    return std::string(kPrimaryStress) + phones;
}

std::string french_oov_word_to_ipa(const std::string& raw, bool with_stress) {
    const std::string word = trim_blanks(raw);
    if (word.empty()) return "";
    if (word.find('-') != std::string::npos) {
        const std::vector<std::string> pieces = split_nonempty(word, '-');
        std::string out;
        for (size_t k = 0; k < pieces.size(); ++k) {
            // Pieces contain no hyphen, so the recursion goes one level deep. Each piece gets its
            // own stress: "grand-père" gives "ɡʁˈɑ̃-pˈɛʁ".
            const std::string ipa = french_oov_word_to_ipa(pieces[k], with_stress);
            // One unreadable piece voids the whole word, so a caller gets either a full reading or
            // "", not a partial one.
            if (ipa.empty()) return "";
            if (k > 0) out.push_back('-');
            out += ipa;
        }
        return out;
    }
    const std::u32string letters = french_oov_letters(word);
    // Letters can be present and the result still be empty, as for a lone "h".
    if (letters.empty()) return "";
    std::string phones = french_oov_drop_final_consonants(french_oov_letters_to_phones(letters), letters);
    if (with_stress) phones = french_oov_mark_stress(std::move(phones));
    return phones;
}

}  // namespace ostrevane_tts
