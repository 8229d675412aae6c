/*
 * Turns German text into IPA word by word, from a lexicon where it can and from letter rules where
 * it cannot. Each word is handed on with two callbacks, one that spells digits as words and one
 * that converts a word. The conversion looks up the folded key, then the key with ß and ss
 * exchanged, and falls back to the letter rules after both miss. Those rules cut the word into
 * chunks, pick the stressed one and spell each chunk by the first rule that matches. Lexicon and
 * rule results meet in one last step that applies the stress flags and normalizes the IPA.
 */
#include "core/ostrevane-tts/src/lang-specific/german-rule-g2p.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace {

constexpr std::string_view kSharpS = "\xC3\x9F";  // ß

// Capital and small letters lie 0x20 apart both in ASCII and for the three umlauts (Ä is U+00C4, ä
// is U+00E4), so one offset serves both. Other capitals, such as É, come back unchanged.
char32_t lower_german(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c == U'Ä' || c == U'Ö' || c == U'Ü') return c + 0x20;
    return c;
}

bool is_german_letter(char32_t c) { return (c >= U'a' && c <= U'z') || c == U'ä' || c == U'ö' || c == U'ü' || c == U'ß'; }

// True when lowering would change nothing, so digits, punctuation and an empty word pass too.
bool is_lower_case_word(std::string_view word) {
    return !any_code_point(word, [](uint32_t cp) { return lower_german(cp) != cp; });
}

std::string lexicon_key(std::string_view word) { return GermanRuleG2p::normalize_word(word); }

}  // namespace

// The table is built on the first call and shared after that, so the returned reference stays
// valid between calls.
const LexiconLanguage& GermanLanguage::language() {
    static const LexiconLanguage german{"German", "de-DE", "de/dict.tsv", "german_dict_path", RuleG2pBackend::German,
                                        "German lexicon: cannot open ", {"de", "de-DE", "de_de", "german"},
                                        {"de", "de-de", "german"}, lexicon_key, is_lower_case_word};
    return german;
}

std::string GermanRuleG2p::expand_digits(std::string text) {
    return expand_digits_two_passes(text, " bis ", number_to_words, true);
}

// Joins the number's tokens with single spaces: 1200 gives the tokens "eintausend" and
// "zweihundert", and so "eintausend zweihundert". The digit names go along as a second way to
// spell the string, digit by digit.
std::string GermanRuleG2p::number_to_words(std::string_view digits) {
    static constexpr std::array<std::string_view, 10> kDigitNames = {"null", "eins", "zwei",   "drei", "vier",
                                                                     "fünf", "sechs", "sieben", "acht", "neun"};
    return spell_digit_string(digits, kDigitNames, [](int value) {
        std::vector<std::string> tokens;
        append_german_below_1_000_000(value, tokens);
        std::string out;
        for (const std::string& token : tokens) {
            if (!out.empty()) out.push_back(' ');
            out += token;
        }
        return out;
    });
}

// Builds the lexicon key by lowering each code point and dropping what is not a German letter, so
// "Groß-Stadt" becomes "großstadt". Stored keys and looked-up words must be folded alike, or
// lookups miss. A word without German letters gives an empty key.
std::string GermanRuleG2p::normalize_word(std::string_view word) {
    std::string key;
    key.reserve(word.size());
    for_each_code_point(word, [&](uint32_t cp, size_t, size_t) {
        if (const char32_t c = lower_german(cp); is_german_letter(c)) append_utf8(key, c);
    });
    return key;
}

namespace {

// The code points words are made of.
bool is_word_char(uint32_t c) {
    // Hyphens and digits count as word characters, so "Bahn-Steig" and a number each reach the
    // converter in one piece.
    if (c < 0x80) return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // The two exceptions are the signs × and ÷, which sit among the Latin-1 letters.
    if (c >= 0xC0 && c <= 0xFF) return c != 0xD7 && c != 0xF7;
    // Further Latin and Greek letters hold a word together here even though the German key and the
    // letter rules drop them later.
    return (c >= 0x100 && c <= 0x24F) || (c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF);
}

}  // namespace

std::string GermanRuleG2p::words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const {
    return convert_traced_words(
        text, is_word_char, [this](const std::string& word) { return word_to_ipa(word); }, normalize_word, trace);
}

std::string GermanRuleG2p::word_to_ipa(const std::string& word) const {
    return word_road_ipa(word, number_to_words, [this](const std::string& trimmed) { return convert_word(trimmed); });
}

// A word that folds to an empty key gives an empty string, before any lookup. Otherwise the first
// hit wins: the exact key, then the ß/ss variant, then the letter rules.
std::string GermanRuleG2p::convert_word(const std::string& word) const {
    const std::string key = normalize_word(word);
    if (key.empty()) return "";
    if (const auto it = lexicon_.find(key); it != lexicon_.end()) return finish_pronunciation(it->second);
    std::string variant;
    if (key.find(kSharpS) != std::string::npos) {
        variant = key;
        // Every ß is replaced, as in "straße" to "strasse". The search resumes two bytes on, just
        // past the "ss" it has written.
        for (size_t at = variant.find(kSharpS); at != std::string::npos; at = variant.find(kSharpS, at + 2))
            variant.replace(at, kSharpS.size(), "ss");
    } else if (const size_t at = key.find("ss"); at != std::string::npos) {
        // In this direction just the first "ss" becomes ß, so "strasse" is retried as "straße".
        // The branch runs when the key holds no ß.
        variant = key;
        variant.replace(at, 2, kSharpS);
    }
    if (!variant.empty())
        if (const auto it = lexicon_.find(variant); it != lexicon_.end()) return finish_pronunciation(it->second);
    // The letter rules get the word as written, not the key: its hyphens mark where a new part
    // starts, and the key has lost them.
    return finish_pronunciation(letters_to_ipa(word, flags_.with_stress));
}

// Last step for lexicon entries and rule output alike. Without stress both marks are erased and
// the vocoder flag has no effect; with stress, that flag decides whether the mark moves to stand
// before the vowel.
std::string GermanRuleG2p::finish_pronunciation(std::string ipa) const {
    if (!flags_.with_stress) {
        erase_all(ipa, kPrimaryStress);
        erase_all(ipa, kSecondaryStress);
    } else if (flags_.vocoder_stress) {
        ipa = place_stress_before_vowel(std::move(ipa));
    }
    return normalize_german_ipa(std::move(ipa));
}

// ---- Letter rules ----

std::string GermanRuleG2p::letters_to_ipa(const std::string& word, bool with_stress) {
    std::u32string letters;
    for (const char32_t raw : utf8_to_utf32(word)) {
        const char32_t c = lower_german(raw);
        if (c == U'-' || is_german_letter(c)) letters.push_back(c);
    }
    // Two forms of the word travel on: the one with hyphens shows where parts begin, the bare one
    // lets a rule look back across chunk borders by plain index.
    const std::u32string bare = strip_hyphens(letters);
    const auto chunk_ipa = [&](const std::u32string& chunk, size_t offset, bool) {
        return syllable_to_ipa(chunk, bare, letters, offset);
    };
    return syllables_to_ipa(letters, with_stress, split_syllables, stressed_syllable_index, chunk_ipa,
                            mark_primary_stress);
}

// Each chunk ends right after a vowel nucleus, so consonants between two nuclei open the next
// chunk, and the last chunk keeps the tail: "garten" gives "ga" and "rten". Joined together, the
// chunks are the word without its hyphens.
std::vector<std::u32string> GermanRuleG2p::split_syllables(const std::u32string& letters) {
    std::vector<std::u32string> chunks;
    if (letters.empty()) return chunks;
    if (letters.find(U'-') != std::u32string::npos) {
        // Hyphenated parts are split on their own, so no chunk spans a hyphen. The pieces hold no
        // hyphen, which ends the recursion after one level.
        for (const std::u32string& piece : split_nonempty(letters, U'-'))
            for (std::u32string& chunk : split_syllables(piece)) chunks.push_back(std::move(chunk));
        return chunks;
    }
    const std::vector<std::pair<size_t, size_t>> nuclei = vowel_nuclei(letters);
    // A piece without a vowel, such as "hm", stays one chunk.
    if (nuclei.empty()) {
        chunks.push_back(letters);
        return chunks;
    }
    size_t start = 0;
    for (size_t k = 0; k + 1 < nuclei.size(); ++k) {
        chunks.push_back(letters.substr(start, nuclei[k].second - start));
        start = nuclei[k].second;
    }
    chunks.push_back(letters.substr(start));
    return chunks;
}

// Returns half-open index ranges, in rising order and without overlap. Two vowel letters share a
// range when they are a listed diphthong, a suitable "ie" or a doubled a, e, i, o or u.
std::vector<std::pair<size_t, size_t>> GermanRuleG2p::vowel_nuclei(const std::u32string& piece) {
    static constexpr std::u32string_view kDiphthongs[] = {U"au", U"ei", U"eu", U"ai", U"äu", U"ey", U"oi"};
    std::vector<std::pair<size_t, size_t>> nuclei;
    const size_t n = piece.size();
    size_t i = 0;
    while (i < n) {
        const char32_t c = piece[i];
        if (!is_vowel_letter(c)) {
            ++i;
            continue;
        }
        if (i + 1 == n) {
            nuclei.emplace_back(i, i + 1);
            break;
        }
        const std::u32string_view pair = std::u32string_view(piece).substr(i, 2);
        bool two = false;
        for (const std::u32string_view d : kDiphthongs) two = two || pair == d;
        // An "ie" before another vowel is not one nucleus: in "ieu" the i stands alone, which
        // leaves "eu" to pair up. syllable_to_ipa tests "ie" by the same condition, and the two
        // must agree.
        if (!two && pair == U"ie") two = i + 2 == n || !is_vowel_letter(piece[i + 2]);
        if (!two) two = piece[i + 1] == c && (c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u');
        nuclei.emplace_back(i, i + (two ? 2 : 1));
        i += two ? 2 : 1;
    }
    return nuclei;
}

// Endings are tested before prefixes and put the stress on the last chunk: "station" splits into
// "sta", "ti", "on" and yields 2. With neither an ending nor a prefix the first chunk is stressed.
size_t GermanRuleG2p::stressed_syllable_index(const std::vector<std::u32string>& chunks, const std::u32string& letters) {
    const size_t n = chunks.size();
    if (n <= 1) return 0;
    const std::u32string bare = strip_hyphens(letters);
    const std::u32string_view view(bare);
    for (const std::u32string_view ending : {U"ung", U"schaft", U"tion", U"ismus"})
        if (view.ends_with(ending)) return n - 1;
    const size_t p = unstressed_prefix_length(bare);
    if (p == 0) return 0;
    size_t sum = 0;
    // Finds the chunk in which the prefix ends and stresses the one after it. For "bekommen" (p =
    // 2) the chunks are "be", "ko", "mmen"; the sum reaches 2 at the first, so the result is 1.
    // The min keeps the index in range when the prefix ends in the last chunk.
    for (size_t c = 0; c < n; ++c) {
        sum += chunks[c].size();
        if (sum >= p) return std::min(c + 1, n - 1);
    }
    return 0;
}

// The first match in the list wins, so "entgegen" has to stand before "ent". A prefix must be
// shorter than the word: "er" alone has none.
size_t GermanRuleG2p::unstressed_prefix_length(const std::u32string& bare) {
    static constexpr std::u32string_view kPrefixes[] = {U"wider", U"entgegen", U"ver", U"zer", U"miss",
                                                        U"ent",   U"emp",      U"ge",  U"be",  U"er"};
    for (const std::u32string_view prefix : kPrefixes)
        if (prefix.size() < bare.size() && std::u32string_view(bare).starts_with(prefix)) return prefix.size();
    return 0;
}

// Puts the mark directly before the earliest vowel, so "ʃtaːt" becomes "ʃtˈaːt". Older primary
// marks go first, so the result holds one. The smallest position counts, not the order of the
// list, and without a listed vowel the mark goes to the front.
std::string GermanRuleG2p::mark_primary_stress(std::string ipa) {
    static constexpr std::string_view kVowels[] = {"aɪ̯", "aʊ̯", "ɔʏ̯", "iː", "eː", "aː", "oː", "uː",
                                                   "ɪ",   "ʊ",   "a",   "ɛ",  "ə",  "i",  "o",  "ɔ",
                                                   "u",   "y",   "ø",   "œ",  "ʏ",  "ɐ"};
    erase_all(ipa, kPrimaryStress);
    size_t best = std::string::npos;
    for (const std::string_view vowel : kVowels) best = std::min(best, ipa.find(vowel));
    ipa.insert(best == std::string::npos ? 0 : best, kPrimaryStress);
    return ipa;
}

std::u32string GermanRuleG2p::strip_hyphens(const std::u32string& letters) {
    std::u32string bare;
    bare.reserve(letters.size());
    for (const char32_t c : letters)
        if (c != U'-') bare.push_back(c);
    return bare;
}

// Reads the chunk from left to right, and at each position the first matching rule wins. Longer
// spellings must therefore be tried before those they contain: "tsch" before "sch", "sch" before
// "ch". The offset is the chunk's start in the bare word, so offset + i indexes the whole word.
std::string GermanRuleG2p::syllable_to_ipa(const std::u32string& chunk, const std::u32string& bare,
                                           const std::u32string& letters, size_t offset) {
    struct Fixed {
        std::u32string_view letters;
        std::string_view ipa;
    };
    // Rules that need nothing beyond their letters, in their place of the
    // order (the others are tested in the loop between them).
    static constexpr Fixed kFirst[] = {{U"tsch", "tʃ"}, {U"sch", "ʃ"}, {U"chs", "ks"}};
    static constexpr Fixed kMiddle[] = {{U"ng", "ŋ"}, {U"nk", "ŋk"}, {U"pf", "pf"}, {U"qu", "kv"}};
    static constexpr Fixed kVowelPairs[] = {{U"au", "aʊ̯"}, {U"ei", "aɪ̯"}, {U"ai", "aɪ̯"}, {U"ey", "aɪ̯"},
                                            {U"eu", "ɔʏ̯"}, {U"äu", "ɔʏ̯"}};
    static constexpr Fixed kLongVowels[] = {{U"aa", "aː"}, {U"ee", "eː"}, {U"ii", "iː"}, {U"oo", "oː"}, {U"uu", "uː"}};

    const size_t n = chunk.size();
    std::string out;
    size_t i = 0;
    // Tries one table at the current position. A match appends its IPA and moves i past the
    // letters, and the caller then starts again from the first rule.
    const auto take = [&](const Fixed* begin, const Fixed* end) {
        for (const Fixed* rule = begin; rule != end; ++rule)
            if (letters_match_at(chunk, i, rule->letters)) {
                out += rule->ipa;
                i += rule->letters.size();
                return true;
            }
        return false;
    };
    while (i < n) {
        if (take(std::begin(kFirst), std::end(kFirst))) continue;
        if (letters_match_at(chunk, i, U"ch")) {
            // The vowel that decides the sound may lie in an earlier chunk: "machen" splits into
            // "ma" and "chen", so the lookup goes through the whole word.
            out += ch_sound(bare, offset + i);
            i += 2;
            continue;
        }
        if (take(std::begin(kMiddle), std::end(kMiddle))) continue;
        // Just at the start of the word or of a hyphenated part: "stein" and the second half of
        // "bahn-steig" get "ʃt", while the "st" in "fenster" falls through to plain s and t.
        if ((letters_match_at(chunk, i, U"st") || letters_match_at(chunk, i, U"sp")) &&
            starts_segment(letters, offset + i)) {
            out += chunk[i + 1] == U't' ? "ʃt" : "ʃp";
            i += 2;
            continue;
        }
        const char32_t c = chunk[i];
        if (c == U'h') {
            const size_t at = offset + i;
            const bool vowel_follows = i + 1 < n && is_vowel_letter(chunk[i + 1]);
            // The letter before is taken from the whole word because an h often opens a chunk. In
            // "sehen" ("se", "hen") the e before it makes the h silent; in "haus" nothing precedes
            // it and it sounds.
            const bool vowel_before = at > 0 && at <= bare.size() && is_vowel_letter(bare[at - 1]);
            if (vowel_follows && !vowel_before) out += "h";
            ++i;
            continue;
        }
        if (c == U'ß') {
            out += "s";
            ++i;
            continue;
        }
        if (letters_match_at(chunk, i, U"tz")) {
            out += "ts";
            i += 2;
            continue;
        }
        if (c == U'z') {
            out += "ts";
            ++i;
            continue;
        }
        if (letters_match_at(chunk, i, U"ck")) {
            out += "k";
            i += 2;
            continue;
        }
        if (c == U'c') {
            out += (i + 1 < n && (chunk[i + 1] == U'e' || chunk[i + 1] == U'i')) ? "ts" : "k";
            ++i;
            continue;
        }
        // The continue statements go back to the while loop, so these letters advance i themselves
        // and skip the shared step at the bottom.
        switch (c) {
            case U'x': out += "ks"; ++i; continue;
            case U'q': out += "k"; ++i; continue;
            case U'j': out += "j"; ++i; continue;
            case U'v': out += "f"; ++i; continue;
            case U'w': out += "v"; ++i; continue;
            case U'y': out += "ʏ"; ++i; continue;
            default: break;
        }
        if (take(std::begin(kVowelPairs), std::end(kVowelPairs))) continue;
        if (letters_match_at(chunk, i, U"ie") && (i + 2 == n || !is_vowel_letter(chunk[i + 2]))) {
            out += "iː";
            i += 2;
            continue;
        }
        if (take(std::begin(kLongVowels), std::end(kLongVowels))) continue;
        switch (c) {
            case U'a': out += "a"; break;
            // An e that closes its chunk becomes schwa, as in the "tte" of "bitte"; with a
            // consonant after it in the chunk, as in "nett", it is "ɛ".
            case U'e': out += i + 1 == n ? "ə" : "ɛ"; break;
            case U'i': out += "ɪ"; break;
            case U'o': out += "ɔ"; break;
            case U'u': out += "ʊ"; break;
            case U'ä': out += "ɛ"; break;
            case U'ö': out += "ø"; break;
            case U'ü': out += "ʏ"; break;
            case U'r': out += "ʁ"; break;
            case U's':
                out += "s";
                // The second s of "ss" is skipped here, in addition to the step below, so the pair
                // gives one sound.
                if (letters_match_at(chunk, i, U"ss")) ++i;
                break;
            case U'b': out += "b"; break;
            case U'd': out += "d"; break;
            case U'f': out += "f"; break;
            case U'g': out += "ɡ"; break;
            case U'k': out += "k"; break;
            case U'l': out += "l"; break;
            case U'm': out += "m"; break;
            case U'n': out += "n"; break;
            case U'p': out += "p"; break;
            case U't': out += "t"; break;
            default: break;
        }
        ++i;
    }
    constexpr std::string_view kVoicedG = "ɡ";
    // Has to run before the devoicing, which would turn the final ɡ into k. The last chunk of
    // "könig" goes from "nɪɡ" to "nɪç". The IPA ɡ is not the ASCII letter and takes more than one
    // byte, hence the replace by its size.
    if (std::u32string_view(chunk).ends_with(U"ig") && std::string_view(out).ends_with(kVoicedG))
        out.replace(out.size() - kVoicedG.size(), kVoicedG.size(), "ç");
    return devoice_final(std::move(out));
}

// Walks back from the "ch" to the nearest vowel letter, passing over consonants: "milch" skips the
// l, finds i and gives "ç", while "nach" gives "x". With no vowel before it the answer is "ç". The
// start is clamped to the word's length, so the index cannot run past the end.
const char* GermanRuleG2p::ch_sound(const std::u32string& bare, size_t index) {
    for (size_t k = std::min(index, bare.size()); k > 0; --k) {
        const char32_t c = bare[k - 1];
        if (!is_vowel_letter(c)) continue;
        return (c == U'a' || c == U'o' || c == U'u') ? "x" : "ç";
    }
    return "ç";
}

// The index counts letters without hyphens, but the text still has them, so the walk counts
// letters and compares at the start of each part. In "bahn-steig" index 4 is the s after the
// hyphen and gives true.
bool GermanRuleG2p::starts_segment(const std::u32string& letters, size_t index) {
    if (index == 0) return true;
    size_t count = 0;
    size_t i = 0;
    while (i < letters.size()) {
        while (i < letters.size() && letters[i] == U'-') ++i;
        if (i >= letters.size()) break;
        if (count == index) return true;
        while (i < letters.size() && letters[i] != U'-') {
            ++count;
            ++i;
        }
    }
    return false;
}

// Changes just the last sound, as in "taɡ" to "tak". The ɡ is handled apart because it is longer
// than one byte; the others are ASCII, and a last byte equal to one of them cannot be the tail of
// a longer UTF-8 character.
std::string GermanRuleG2p::devoice_final(std::string ipa) {
    constexpr std::string_view kVoicedG = "ɡ";
    if (std::string_view(ipa).ends_with(kVoicedG)) {
        ipa.replace(ipa.size() - kVoicedG.size(), kVoicedG.size(), "k");
        return ipa;
    }
    if (ipa.empty()) return ipa;
    char& last = ipa.back();
    switch (last) {
        case 'b': last = 'p'; break;
        case 'd': last = 't'; break;
        case 'v': last = 'f'; break;
        case 'z': last = 's'; break;
        default: break;
    }
    return ipa;
}

bool GermanRuleG2p::is_vowel_letter(char32_t c) {
    switch (c) {
        case U'a': case U'e': case U'i': case U'o': case U'u': case U'y': case U'ä': case U'ö': case U'ü': return true;
        default: return false;
    }
}

// ---- Number words ----

namespace {

constexpr DigitWords kUnits = {"null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"};
// Has "ein" where kUnits has "eins", since German drops the s inside compounds such as
// "einundzwanzig".
constexpr DigitWords kStems = {"", "ein", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun"};
constexpr DigitWords kTeens = {"zehn",     "elf",      "zwölf",    "dreizehn", "vierzehn",
                                       "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
constexpr DigitWords kTens = {"", "", "zwanzig", "dreißig", "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

}  // namespace

// Accepts 1 to 999999; zero ends in the range error of append_german_tokens_1_999.
void GermanRuleG2p::append_german_below_1_000_000(int n, std::vector<std::string>& tokens) {
    if (n > 999999) throw std::out_of_range("append_german_below_1_000_000");
    if (n >= 1000) {
        append_german_tokens_thousands(n / 1000, tokens);
        // A round thousand stops here, because a remainder of 0 would make the next call throw.
        if (n % 1000 == 0) return;
        n %= 1000;
    }
    append_german_tokens_1_999(n, tokens);
}

void GermanRuleG2p::append_german_tokens_thousands(int thousands, std::vector<std::string>& tokens) {
    if (thousands < 1 || thousands > 999) throw std::out_of_range("append_german_tokens_thousands");
    // One thousand is a single token with "ein" built in. Other counts are spelled first and
    // followed by "tausend", so 200000 gives "zweihundert" and "tausend".
    if (thousands == 1) {
        tokens.emplace_back("eintausend");
        return;
    }
    append_german_tokens_1_999(thousands, tokens);
    tokens.emplace_back("tausend");
}

// Appends one or two tokens: 300 gives just "dreihundert", while 305 adds a second token for the
// 5.
void GermanRuleG2p::append_german_tokens_1_999(int n, std::vector<std::string>& tokens) {
    if (n < 1 || n > 999) throw std::out_of_range("append_german_tokens_1_999");
    if (n >= 100) {
        tokens.push_back(german_hundred_head(n / 100));
        if (n % 100 != 0) tokens.push_back(german_under_100_word(n % 100));
        return;
    }
    tokens.push_back(german_under_100_word(n));
}

std::string GermanRuleG2p::german_hundred_head(int hundreds) {
    if (hundreds < 1 || hundreds > 9) throw std::out_of_range("german_hundred_head");
    // Taken apart because kUnits holds "eins" at 1, which would give "einshundert".
    if (hundreds == 1) return "hundert";
    return std::string(kUnits[hundreds]) + "hundert";
}

std::string GermanRuleG2p::german_under_100_word(int n) {
    // The bounds keep both digits of n within the ten-entry tables passed below.
    if (n < 0 || n > 99) throw std::out_of_range("german_under_100_word");
    return unit_first_below_100(n, kUnits, kTeens, kTens, kStems, "und");
}

// ---- Factory ----

std::optional<RuleG2pSelection> try_make_german_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    // No option switches German digit expansion: it is always on.
    return GermanRuleG2p::select(dialect, options,
                                 RuleG2pFlags{options.german_with_stress, options.german_vocoder_stress, true});
}

}  // namespace ostrevane_tts
