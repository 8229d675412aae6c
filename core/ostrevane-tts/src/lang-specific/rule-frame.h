#pragma once

// The parts every rule-based language converter shares: the "dict.tsv"
// lexicon loader, the digit scanners that find free-standing numbers and
// ranges in a text, the number-token tests, the entry steps of a number
// speller, and the walk that splits a text into words, blanks and verbatim
// runs. A converter supplies its own key folding, word characters, number
// words and word road; everything here is stateless and safe from any thread.
//
// The scanners are hand-written loops over the bytes: they hold no
// recursion, so a text of any length (a million digits included) is scanned
// in one pass without deep stacks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-assets.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

using RuleLexicon = std::unordered_map<std::string, std::string>;

// ---- Lexicon ("dict.tsv") ----

// The lexicon key of a written word; an empty key skips the line.
using LexiconKeyFunction = std::string (*)(std::string_view word);
// Whether a written word counts as written in lower case.
using LowerCaseTest = bool (*)(std::string_view word);
// A pronunciation as the lexicon stores it.
using PronunciationFunction = std::string (*)(std::string pronunciation);

// Reads "word<TAB>pronunciation" lines up to the end of the stream (a line
// ends at LF). Skipped: empty lines, lines whose first byte is '#', lines
// without a TAB, lines whose trimmed word or whose key is empty. Word and
// pronunciation are trimmed of space and bytes 9-13 (so a CR before the LF
// goes); a second TAB stays in the pronunciation, which may be empty. Of the
// lines for one key the first wins, except that a line whose word is in lower
// case replaces a kept line whose word was not; from then on the key is
// fixed. Keys the map already holds keep their values; a kept pronunciation
// goes through `prepare` when that is not null.
void load_rule_lexicon(std::istream& in, RuleLexicon& lexicon, LexiconKeyFunction key_of, LowerCaseTest is_lower,
                       PronunciationFunction prepare = nullptr);

// ---- Dialects and factories ----

// Whether normalize_dialect_id of the id is one of the forms; false for a
// blank id.
bool normal_dialect_is_one_of(std::string_view id, std::initializer_list<std::string_view> forms);

// The selection of a converter built from its lexicon asset (its text when
// the options hold it, else its file; a missing one throws the message of
// find_lexicon) followed by the other constructor arguments.
template <class G2p, class... Args>
RuleG2pSelection make_lexicon_selection(const OstrevaneG2POptions& options, std::string_view asset_key,
                                        std::string_view language, std::string_view option_key, std::string dialect,
                                        RuleG2pBackend backend, const Args&... args) {
    RuleG2pSelection selection;
    selection.g2p = make_from_lexicon<G2p>(find_lexicon(options, asset_key, language, option_key), args...);
    selection.dialect = std::move(dialect);
    selection.backend = backend;
    return selection;
}

// ---- Digits ----

// Bytes the scanners count as word characters, as a regular-expression word
// boundary does: ASCII letters, digits and '_'.
inline bool is_ascii_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// One or more bytes, all '0'-'9'.
bool is_digit_string(std::string_view text);
// Digits, then any number of groups of '-' and digits ("12", "12-14",
// "1-2-3"); no empty group, no leading or trailing '-'.
bool is_number_token(std::string_view text);

// The end of the run of digits that starts at `begin` (begin itself when no
// digit is there).
size_t digit_run_end(std::string_view text, size_t begin);

// A digit run, or two runs joined by one '-', found by the scanners below.
struct DigitMatch {
    size_t begin = 0;         // first digit
    size_t end = 0;           // past the last digit
    size_t second_begin = 0;  // ranges: first digit of the second run (past the '-')
    size_t first_end = 0;     // ranges: past the first run (at the '-')
    bool found = false;
};

// The first range "digits-digits" at or after `from` that starts and ends on
// an ASCII word boundary (no ASCII letter, digit or '_' right before it or
// right after it).
DigitMatch find_bounded_digit_range(std::string_view text, size_t from);
// The first digit run at or after `from` on an ASCII word boundary at both
// ends.
DigitMatch find_bounded_digit_run(std::string_view text, size_t from);

// Spells a run of digits as number words (or returns it unchanged).
using NumberSpeller = std::string (*)(std::string_view digits);

// Every bounded range of the text becomes the first run's words, the joiner
// and the second run's words; with `whole_word_only`, only when neither run
// is glued to a word code point of any script (is_whole_word_at), else it is
// copied. Text between matches is copied.
std::string expand_digit_ranges(std::string_view text, std::string_view joiner, NumberSpeller speller,
                                bool whole_word_only);
// The same for bounded digit runs, each becoming its words.
std::string expand_digit_runs(std::string_view text, NumberSpeller speller, bool whole_word_only);
// The range pass, then the run pass over its result.
std::string expand_digits_two_passes(std::string_view text, std::string_view joiner, NumberSpeller speller,
                                     bool whole_word_only);

// The entry steps every number speller keeps: "" for an empty string; the
// text unchanged when a byte is not a digit; two or more digits beginning
// with '0' read digit by digit with `digit_names`, joined by spaces; seven or
// more digits unchanged; "0" as digit_names[0]; any other value (1-999999)
// through `cardinal`.
std::string spell_digit_string(std::string_view digits, const std::array<std::string_view, 10>& digit_names,
                               std::string (*cardinal)(int value));

// Ten number words, indexed by a digit.
using DigitWords = std::array<std::string_view, 10>;

// 0-99 read unit first, as Dutch and German do: below 20 the unit or teen
// word, a round ten its ten word, else the unit's word from `leading_units`,
// the joiner and the ten word ("een" "en" "twintig"). `n` must be 0-99.
std::string unit_first_below_100(int n, const DigitWords& units, const DigitWords& teens, const DigitWords& tens,
                                 const DigitWords& leading_units, std::string_view joiner);

// The words joined by single spaces ("" for no words).
std::string join_words(const std::vector<std::string>& words);

// Whether `test` holds for some code point of the text (decoded with
// decode_utf8_at).
template <class Test>
bool any_code_point(std::string_view text, Test&& test) {
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(text, i, cp, length)) {
        if (test(cp)) return true;
        i += length;
    }
    return false;
}

// The non-empty pieces between the separators, in order ("-a--b-" gives "a",
// "b").
template <class String>
std::vector<String> split_nonempty(const String& text, typename String::value_type separator) {
    std::vector<String> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == String::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// ---- Unicode data (locale-free) ----

// The simple lower-case mapping of the Unicode data; other values unchanged.
uint32_t unicode_simple_lower(uint32_t code_point);
// A letter (categories Lu, Ll, Lt, Lm, Lo) or a decimal digit (Nd).
bool is_unicode_letter_or_digit(uint32_t code_point);
// U+0020, U+0009-U+000D and the space separators (Zs).
bool is_unicode_blank(uint32_t code_point);

// ---- Words ----

// U+0020, U+0009, U+000A and U+000D.
inline bool is_frame_blank(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

// Copies the text without leading spaces, trailing spaces and any space that
// follows a space (only U+0020 counts).
std::string collapse_spaces(std::string_view text);

// Walks the text code point by code point (decode_utf8_at): a run of blanks
// gives one space, a maximal run of word characters is one word whose IPA
// `convert(word, out)` appends to `out`, and any other run is copied
// verbatim. The result goes through collapse_spaces.
template <class IsWordChar, class ConvertWord>
std::string convert_text_words(std::string_view text, IsWordChar&& is_word_char, ConvertWord&& convert,
                               bool (*is_blank)(uint32_t) = is_frame_blank) {
    std::string out;
    out.reserve(text.size() * 2);
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(text, i, cp, length)) {
        if (is_blank(cp)) {
            out.push_back(' ');
            i += length;
            while (decode_utf8_at(text, i, cp, length) && is_blank(cp)) i += length;
            continue;
        }
        const bool word = is_word_char(cp);
        const size_t begin = i;
        i += length;
        while (decode_utf8_at(text, i, cp, length) && !is_blank(cp) && is_word_char(cp) == word) i += length;
        if (word) {
            convert(std::string(text.substr(begin, i - begin)), out);
        } else {
            out.append(text.substr(begin, i - begin));
        }
    }
    return collapse_spaces(out);
}

// convert_text_words with a record per word appended to `trace` when it is
// not null: the word, key_of(word), source 2 and the word's IPA.
template <class IsWordChar, class WordIpa, class KeyOf>
std::string convert_traced_words(std::string_view text, IsWordChar&& is_word_char, WordIpa&& word_ipa, KeyOf&& key_of,
                                 std::vector<G2pWordTrace>* trace, bool (*is_blank)(uint32_t) = is_frame_blank) {
    return convert_text_words(
        text, is_word_char,
        [&](const std::string& word, std::string& out) {
            std::string ipa = word_ipa(word);
            out += ipa;
            if (trace != nullptr) trace->push_back(G2pWordTrace{word, key_of(word), 2, std::move(ipa)});
        },
        is_blank);
}

// A-Z, U+00C0-U+00D6 and U+00D8-U+00DE gain 0x20 (the capitals of Latin-1
// as their small letters); every other code point is unchanged.
inline char32_t lower_latin1(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return c + 0x20;
    return c;
}

// The non-empty pieces of the text between its '-' (none for "" or "--").
template <class String>
std::vector<String> non_empty_hyphen_pieces(const String& text) {
    std::vector<String> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('-', start);
        if (end == String::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// For a key that holds '-': the lexicon entries of its non-empty pieces
// joined by "-" when every piece is a key of the lexicon ("" when there are
// no pieces); empty when a piece is missing.
std::optional<std::string> join_lexicon_pieces(const RuleLexicon& lexicon, const std::string& key);

// U+0027 and U+2019.
inline bool is_quote_apostrophe(uint32_t c) { return c == 0x27 || c == 0x2019; }

// The word characters of the scanners that take apostrophes: '-', "'",
// U+2019, '_', digits and ASCII letters; above U+007F the letters and decimal
// digits of the basic multilingual plane by the Unicode data (never the
// process locale), and whatever `own_letter` accepts after lower_latin1.
inline bool is_apostrophe_word_char(char32_t c, bool (*own_letter)(char32_t)) {
    if (c == U'-' || c == U'\'' || c == 0x2019 || c == U'_' || (c >= U'0' && c <= U'9')) return true;
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    if (c <= 0xFFFF && is_unicode_letter_or_digit(c)) return true;
    return own_letter(lower_latin1(c));
}

// The key of a word for the converters that keep apostrophes: U+2019 as
// "'", each code point through lower_latin1, and only "'", '-' and what
// `kept_letter` accepts kept.
std::string apostrophe_word_key(std::string_view word, bool (*kept_letter)(char32_t));

// A word that starts at byte `p`, for scanners whose word characters include
// the apostrophes: a word may begin with an apostrophe only when a word
// character other than an apostrophe follows it; from its start it takes
// every word character (apostrophes and hyphens included). False when no
// word starts at p; else true with `end` past the word's last code point.
template <class IsWordChar>
bool scan_apostrophe_word(std::string_view text, size_t p, size_t& end, IsWordChar&& is_word_char) {
    uint32_t cp = 0;
    size_t length = 0;
    if (!decode_utf8_at(text, p, cp, length)) return false;
    if (is_quote_apostrophe(cp)) {
        uint32_t next = 0;
        size_t next_length = 0;
        if (!decode_utf8_at(text, p + length, next, next_length)) return false;
        if (is_quote_apostrophe(next) || !is_word_char(next)) return false;
    } else if (!is_word_char(cp)) {
        return false;
    }
    size_t q = p;
    while (decode_utf8_at(text, q, cp, length) && is_word_char(cp)) q += length;
    end = q;
    return true;
}

// convert_traced_words with `scan_word(text, p, end)` deciding where a word
// starts and ends: a run of blanks gives one space, a word's IPA comes from
// `word_ipa`, and a run of code points at which no word starts, up to the
// next word or blank, is copied verbatim. The result goes through
// collapse_spaces.
template <class ScanWord, class WordIpa, class KeyOf>
std::string convert_scanned_words(std::string_view text, ScanWord&& scan_word, WordIpa&& word_ipa, KeyOf&& key_of,
                                  std::vector<G2pWordTrace>* trace, bool (*is_blank)(uint32_t) = is_frame_blank) {
    std::string out;
    out.reserve(text.size() * 2);
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    size_t end = 0;
    while (decode_utf8_at(text, i, cp, length)) {
        if (is_blank(cp)) {
            out.push_back(' ');
            i += length;
            while (decode_utf8_at(text, i, cp, length) && is_blank(cp)) i += length;
            continue;
        }
        if (scan_word(text, i, end)) {
            std::string word(text.substr(i, end - i));
            std::string ipa = word_ipa(word);
            out += ipa;
            if (trace != nullptr) trace->push_back(G2pWordTrace{word, key_of(word), 2, std::move(ipa)});
            i = end;
            continue;
        }
        const size_t begin = i;
        i += length;
        while (decode_utf8_at(text, i, cp, length) && !is_blank(cp) && !scan_word(text, i, end)) i += length;
        out.append(text.substr(begin, i - begin));
    }
    return collapse_spaces(out);
}

// convert_scanned_words with the words of scan_apostrophe_word over
// `is_word_char`.
template <class WordIpa, class KeyOf>
std::string convert_apostrophe_words(std::string_view text, bool (*is_word_char)(char32_t), WordIpa&& word_ipa,
                                     KeyOf&& key_of, std::vector<G2pWordTrace>* trace) {
    const auto scan = [is_word_char](std::string_view t, size_t p, size_t& end) {
        return scan_apostrophe_word(t, p, end, is_word_char);
    };
    return convert_scanned_words(text, scan, word_ipa, key_of, trace);
}

// The letter rules' road of a word's letters: "" without letters or without
// syllables; else syllabify(letters), and the IPA of each syllable in order,
// syllable_ipa(syllable, offset, is_stressed) (offset: how many letters the
// syllables before it hold), the stressed one through `mark` when its IPA is
// not empty. With with_stress the syllable stressed_syllable(syllables,
// letters) is stressed, else none.
template <class Syllabify, class Stressed, class SyllableIpa, class Mark>
std::string syllables_to_ipa(const std::u32string& letters, bool with_stress, Syllabify&& syllabify,
                             Stressed&& stressed_syllable, SyllableIpa&& syllable_ipa, Mark&& mark) {
    if (letters.empty()) return "";
    const std::vector<std::u32string> syllables = syllabify(letters);
    if (syllables.empty()) return "";
    const size_t stressed = with_stress ? stressed_syllable(syllables, letters) : syllables.size();
    std::string out;
    size_t offset = 0;
    for (size_t k = 0; k < syllables.size(); ++k) {
        std::string ipa = syllable_ipa(syllables[k], offset, k == stressed);
        if (k == stressed && !ipa.empty()) ipa = mark(std::move(ipa));
        out += ipa;
        offset += syllables[k].size();
    }
    return out;
}

// The syllables of letters around their vowel nuclei ([begin, end) index
// pairs in order; none gives the letters as one syllable): the letters before
// the first nucleus open the first syllable, split(consonants) of the letters
// between two nuclei gives {coda, onset} (the coda closes one syllable, the
// onset opens the next), and the letters after the last nucleus close the
// last. Empty syllables are left out.
template <class Split>
std::vector<std::u32string> syllables_around_nuclei(const std::u32string& letters,
                                                    const std::vector<std::pair<size_t, size_t>>& nuclei,
                                                    Split&& split) {
    if (nuclei.empty()) return {letters};
    std::vector<std::u32string> syllables;
    std::u32string current = letters.substr(0, nuclei.front().first);
    for (size_t n = 0; n < nuclei.size(); ++n) {
        const auto [start, end] = nuclei[n];
        current += letters.substr(start, end - start);
        if (n + 1 == nuclei.size()) {
            current += letters.substr(end);
            syllables.push_back(std::move(current));
            break;
        }
        auto [coda, onset] = split(letters.substr(end, nuclei[n + 1].first - end));
        current += coda;
        syllables.push_back(std::move(current));
        current = std::move(onset);
    }
    std::erase_if(syllables, [](const std::u32string& s) { return s.empty(); });
    return syllables;
}

// The syllables of each non-empty piece between the '-' of the letters, in
// order.
template <class Syllabify>
std::vector<std::u32string> syllables_of_hyphen_pieces(const std::u32string& letters, Syllabify&& syllabify) {
    std::vector<std::u32string> syllables;
    for (const std::u32string& piece : non_empty_hyphen_pieces(letters))
        for (std::u32string& syllable : syllabify(piece)) syllables.push_back(std::move(syllable));
    return syllables;
}

// The number steps at the head of a word's road, for a trimmed word. With
// digit expansion a word of digits reads as its number words, converted by
// `words_to_ipa` (a number the speller leaves as digits stays as written);
// without it a word that passes `is_token` stays as written. Empty when the
// word goes on to the language's own conversion.
template <class WordsToIpa>
std::optional<std::string> number_word_ipa(const std::string& word, bool expand_digits, NumberSpeller speller,
                                           WordsToIpa&& words_to_ipa,
                                           bool (*is_token)(std::string_view) = is_number_token) {
    if (expand_digits) {
        if (!is_digit_string(word)) return std::nullopt;
        std::string words = speller(word);
        if (words == word) return words;
        return words_to_ipa(words);
    }
    if (is_token(word)) return word;
    return std::nullopt;
}

}  // namespace ostrevane_tts
