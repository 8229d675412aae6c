/*
 * Turns Brazilian or European Portuguese text into IPA, a bool named european choosing between the
 * two. text_to_ipa cleans the text, spells out digits when asked and sends the words on to
 * convert_word, which tries Roman numerals, the lexicon, the function words and then the letter
 * rules, and settles the stress marks in finish_stress. The rules cut a word into syllables, pick
 * the stressed one and read the letters with the whole part at hand for context. The rule and
 * number steps are static and keep no state, while the lexicon, the flags and european_ are set at
 * construction and only read afterwards.
 */
#include "core/ostrevane-tts/src/lang-specific/portuguese-rule-g2p.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// Single code points in lower case. Through is_kept_letter this set decides what belongs to a
// word, to its lexicon key and to the letters the rules see, so a vowel added here also needs an
// entry in is_vowel, base_vowel and vowel_ipa.
constexpr std::u32string_view kAccentedLetters = U"àáâãçéêíóôõúüý";

bool is_kept_letter(char32_t c) { return (c >= U'a' && c <= U'z') || kAccentedLetters.find(c) != std::u32string_view::npos; }

bool is_one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// Tests the letter without its accent, so á and ã count as strong like a. The letters i, u and y
// are weak and can join a neighbour in one nucleus.
bool is_strong(char32_t c) {
    const char32_t b = PortugueseRuleG2p::base_vowel(c);
    return b == U'a' || b == U'e' || b == U'o';
}

bool is_front_vowel(char32_t c) { return is_one_of(c, U"eéêií"); }

bool ends_with(const std::u32string& w, std::u32string_view tail) {
    return w.size() >= tail.size() && std::u32string_view(w).substr(w.size() - tail.size()) == tail;
}

// Holds bare IPA symbols only: a nasal vowel written as a base symbol plus a combining tilde is
// recognised by its base. The bound keeps values outside Unicode from the cast.
bool is_mark_vowel(uint32_t c) { return c < 0x110000 && is_one_of(static_cast<char32_t>(c), U"aeiouɐɔəɛɨɪʊæ"); }

bool is_lower_case_word(std::string_view word) { return PortugueseRuleG2p::lower_word(word) == word; }

// Keys are stored through the same fold_key that convert_word looks them up with. If the two ever
// differed, entries would be loaded but not found.
std::string lexicon_key(std::string_view word) { return PortugueseRuleG2p::fold_key(word); }

std::string to_utf8(std::u32string_view letters) {
    std::string out;
    out.reserve(letters.size());
    for (const char32_t c : letters) append_utf8(out, c);
    return out;
}

constexpr std::array<std::string_view, 10> kUnitWords = {"zero", "um",   "dois", "três", "quatro",
                                                         "cinco", "seis", "sete", "oito", "nove"};
// Indexed by the tens digit. The two empty entries are not read, because under_100 handles 0 to 19
// before it comes to this table.
constexpr std::array<std::string_view, 10> kTensWords = {"",         "",         "vinte",   "trinta",  "quarenta",
                                                         "cinquenta", "sessenta", "setenta", "oitenta", "noventa"};
// Indexed by the hundreds digit. Entries 0 and 1 are not read: below_1000 is past its n < 100
// branch by then, and it writes "cento" itself for 1.
constexpr std::array<std::string_view, 10> kHundredsWords = {"",           "",          "duzentos",   "trezentos",
                                                             "quatrocentos", "quinhentos", "seiscentos", "setecentos",
                                                             "oitocentos",  "novecentos"};

// The variety is a template argument so that each one is a plain function that can be passed by
// name. A negative value would turn into a huge uint32_t, which below_1m rejects with
// std::out_of_range.
template <bool European>
std::string cardinal_words(int value) {
    std::vector<std::string> tokens;
    PortugueseRuleG2p::below_1m(static_cast<uint32_t>(value), European, tokens);
    return join_words(tokens);
}

template <bool European>
std::string dialect_number_words(std::string_view digits) {
    return spell_digit_string(digits, kUnitWords, cardinal_words<European>);
}

NumberSpeller number_speller(bool european) {
    return european ? dialect_number_words<true> : dialect_number_words<false>;
}

}  // namespace

// Built once, on the first call. matched_forms is empty, so LexiconRuleG2p::matches_dialect
// accepts no id from this record, and the factory below asks the two dialect matchers instead. The
// message head is filled in, so a file that cannot be opened is reported with it and not through
// open_language_lexicon. With clears_lexicon true, a load replaces what the map held.
const LexiconLanguage& PortugueseLanguage::language() {
    static const LexiconLanguage portuguese{
        "Portuguese", "pt-BR", "pt_br/dict.tsv", "portuguese_dict_path", RuleG2pBackend::Portuguese,
        "Portuguese G2P: cannot read lexicon ",
        {"pt-PT", "pt_PT", "portugal", "european-portuguese", "europeanportuguese", "pt-BR", "pt_BR", "brazil",
         "brazilian-portuguese", "brazilianportuguese", "portuguese-brazil"},
        {}, lexicon_key, is_lower_case_word, true};
    return portuguese;
}

// Uses the protected base constructor that takes the dialect, since the public ones would set the
// record's "pt-BR" for both varieties. The lexicon is loaded before european_ is set, which works
// because loading does not depend on the variety.
PortugueseRuleG2p::PortugueseRuleG2p(std::string lexicon_text, bool european, PortugueseG2pFlags flags)
    : LexiconRuleG2p(european ? "pt-PT" : "pt-BR", std::move(lexicon_text), flags), european_(european) {}

PortugueseRuleG2p::PortugueseRuleG2p(const std::filesystem::path& lexicon_file, bool european,
                                     PortugueseG2pFlags flags)
    : LexiconRuleG2p(european ? "pt-PT" : "pt-BR", lexicon_file, flags), european_(european) {}

PortugueseRuleG2p::PortugueseRuleG2p(const std::filesystem::path& lexicon_file, bool european)
    : PortugueseRuleG2p(lexicon_file, european, PortugueseG2pFlags{}) {}

// The id is compared in its normal form, so the entries here must be written that way, lower case
// with hyphens. The list shares no entry with the European one, so an id cannot match both.
bool PortugueseRuleG2p::matches_brazilian_dialect(std::string_view id) {
    return normal_dialect_is_one_of(
        id, {"pt-br", "brazil", "brazilian-portuguese", "brazilianportuguese", "portuguese-brazil"});
}

bool PortugueseRuleG2p::matches_european_dialect(std::string_view id) {
    return normal_dialect_is_one_of(id, {"pt-pt", "portugal", "european-portuguese", "europeanportuguese"});
}

// Only builds the path and does not check that the file exists: a root of "data" gives
// "data/pt_pt/dict.tsv" for European and "data/pt_br/dict.tsv" for Brazilian.
std::filesystem::path PortugueseRuleG2p::default_lexicon_path(const std::filesystem::path& root, bool european) {
    return root / (european ? "pt_pt" : "pt_br") / "dict.tsv";
}

// Takes the place of the frame's text_to_ipa, which calls expand_digits with the text alone, while
// the number words here also depend on european_. Cleaning comes first so that the digit and word
// scans work on cleaned text.
std::string PortugueseRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) {
    text = clean_utf8_text(std::move(text));
    if (flags_.expand_cardinal_digits) return words_to_ipa(expand_digits(std::move(text), european_), trace);
    return words_to_ipa(text, trace);
}

// ---- Text and words ----

std::string PortugueseRuleG2p::expand_digits(std::string text, bool european) {
    return expand_digits_two_passes(text, " - ", number_speller(european), false);
}

bool PortugueseRuleG2p::is_word_char(char32_t c) { return is_apostrophe_word_char(c, is_kept_letter); }

bool PortugueseRuleG2p::scan_word(const std::string& text, size_t offset, size_t& end) {
    return scan_apostrophe_word(text, offset, end, is_word_char);
}

// Shares is_kept_letter with is_word_char, so the scan and the key agree on what a letter is.
std::string PortugueseRuleG2p::fold_key(std::string_view word) { return apostrophe_word_key(word, is_kept_letter); }

// The namespace prefix is needed: inside the class the bare name finds this member first, and the
// call would recurse without end.
char32_t PortugueseRuleG2p::lower_latin1(char32_t c) { return ostrevane_tts::lower_latin1(c); }

std::string PortugueseRuleG2p::lower_word(std::string_view word) {
    std::string out;
    out.reserve(word.size());
    for (const char32_t c : utf8_to_utf32(word)) append_utf8(out, lower_latin1(c));
    return out;
}

bool PortugueseRuleG2p::is_all_digits(std::string_view text) { return is_digit_string(text); }

std::string PortugueseRuleG2p::words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const {
    return convert_apostrophe_words(
        text, is_word_char, [this](const std::string& word) { return word_to_ipa(word); }, fold_key, trace);
}

// word_road_ipa trims the word and tries it as a number first. Number words go back through
// words_to_ipa, so they get the same lexicon and rules as written words, and anything else reaches
// convert_word already trimmed.
std::string PortugueseRuleG2p::word_to_ipa(const std::string& word) const {
    return word_road_ipa(word, number_speller(european_),
                         [this](const std::string& trimmed) { return convert_word(trimmed); });
}

// The first source that knows the word wins, so the order of the steps is part of the result. The
// key serves the lookups, while the rules get the word itself and derive their own letters from
// it.
std::string PortugueseRuleG2p::convert_word(const std::string& word) const {
    const std::string key = fold_key(word);
    if (key.empty()) return "";
    // Comes before the lexicon, so a key that reads as a listed numeral does not reach its lexicon
    // entry. Other words made of numeral letters pass on: "mil" adds up to 1000 + 49 = 1049, which
    // the table lacks.
    if (std::optional<std::string> roman = roman_numeral_ipa(key, european_)) return finish_stress(*roman, true);
    if (const auto it = lexicon_.find(key); it != lexicon_.end()) return finish_stress(it->second, true);
    // Reached only when the hyphenated key as a whole is not in the lexicon. No value means the
    // word goes on to the later steps, while a joined result that is empty ends the conversion
    // with "".
    if (key.find('-') != std::string::npos)
        if (std::optional<std::string> joined = join_lexicon_pieces(lexicon_, key)) {
            if (joined->empty()) return "";
            return finish_stress(std::move(*joined), true);
        }
    const WordTable& functions = european_ ? function_words_pt() : function_words_br();
    if (const auto it = functions.find(key); it != functions.end()) return finish_stress(it->second, false);
    std::string ipa = rules_to_ipa(word, european_, flags_.with_stress);
    // The IPA of these words comes from a table, so its ending is not rewritten and its stress
    // mark stays where the table puts it.
    const bool listed = sc_exceptions().count(key) != 0;
    if (european_ && flags_.apply_pt_pt_final_esh && !listed) ipa = apply_final_esh(std::move(ipa), key);
    return finish_stress(std::move(ipa), listed);
}

// Last step for each source of IPA. keep_position is true for numerals, lexicon entries and
// sc_exceptions, whose marks stay in place, and false for function words and rule output, whose
// marks may move when vocoder_stress is on. With stress off the marks go whatever keep_position
// says.
std::string PortugueseRuleG2p::finish_stress(std::string ipa, bool keep_position) const {
    if (flags_.with_stress) {
        if (flags_.vocoder_stress && !keep_position) ipa = place_stress_before_vowel(std::move(ipa));
    } else {
        ipa = strip_stress_marks(std::move(ipa));
    }
    // The dot is a single ASCII byte, so erasing it cannot cut into a multi-byte IPA symbol.
    if (!flags_.keep_syllable_dots) std::erase(ipa, '.');
    return ipa;
}

// ---- Syllables and stress ----

std::u32string PortugueseRuleG2p::rule_letters(std::string_view word) {
    // Apostrophes and other signs are dropped and hyphens kept, because the later steps split on
    // them. The result has one element per letter, which is what lets syllable offsets serve as
    // plain indexes.
    std::u32string out;
    for (const char32_t cp : utf8_to_utf32(trim_blanks(word))) {
        const char32_t c = lower_latin1(cp);
        if (c == U'-' || is_kept_letter(c)) out.push_back(c);
    }
    return out;
}

bool PortugueseRuleG2p::is_vowel(char32_t c) { return is_one_of(lower_latin1(c), U"aeiouàáâãéêíóôõúüý"); }

// Expects a lower-case letter. Consonants and plain vowels come back unchanged, so callers need
// not test for a vowel first.
char32_t PortugueseRuleG2p::base_vowel(char32_t c) {
    switch (c) {
        case U'à': case U'á': case U'â': case U'ã': return U'a';
        case U'é': case U'ê': return U'e';
        case U'í': return U'i';
        case U'ó': case U'ô': case U'õ': return U'o';
        case U'ú': case U'ü': return U'u';
        case U'ý': return U'y';
        default: return c;
    }
}

// True when two neighbouring vowels belong to separate syllables. The tests run from the most
// specific: an accented í, ú or ý parts the pair, then equal base vowels do, and only then does
// the strength of the two letters count.
bool PortugueseRuleG2p::is_hiatus(char32_t p, char32_t q) {
    p = lower_latin1(p);
    q = lower_latin1(q);
    if (is_one_of(p, U"íúý") || is_one_of(q, U"íúý")) return true;
    const char32_t bp = base_vowel(p);
    const char32_t bq = base_vowel(q);
    if (bp == bq) return true;
    const bool both_strong = is_strong(p) && is_strong(q);
    // A nasal vowel stays with a weak neighbour and parts from a strong one.
    if (is_one_of(p, U"ãõ") || is_one_of(q, U"ãõ")) return both_strong;
    if (both_strong) {
        if (is_one_of(p, U"áâéêóô") || is_one_of(q, U"áâéêóô")) return true;
        // Of the unaccented strong pairs, only a with e, in either order, stays together. The a
        // and o of "caos" part and give two syllables.
        return !((bp == U'a' && bq == U'e') || (bp == U'e' && bq == U'a'));
    }
    return false;
}

// Returns half-open index ranges, from left to right and without overlap, each one or two letters
// long. "pais" gives the single range (1, 3), while the í of "país" forces a hiatus and gives (1,
// 2) and (2, 3).
std::vector<std::pair<size_t, size_t>> PortugueseRuleG2p::find_nuclei(const std::u32string& letters) {
    std::vector<std::pair<size_t, size_t>> nuclei;
    size_t i = 0;
    while (i < letters.size()) {
        const char32_t c = letters[i];
        if (!is_vowel(c)) {
            ++i;
            continue;
        }
        const bool has_next = i + 1 < letters.size();
        // Has to come before the general pair test: both letters are strong, so is_hiatus would
        // part them and "não" would become two syllables.
        if (c == U'ã' && has_next && (letters[i + 1] == U'o' || letters[i + 1] == U'e')) {
            nuclei.emplace_back(i, i + 2);
            i += 2;
        } else if (has_next && is_vowel(letters[i + 1]) && !is_hiatus(c, letters[i + 1])) {
            nuclei.emplace_back(i, i + 2);
            i += 2;
        } else {
            nuclei.emplace_back(i, i + 1);
            i += 1;
        }
    }
    return nuclei;
}

// Shares the consonants between two vowels: the first part closes the syllable before, the second
// opens the next one. An empty cluster gives two empty parts.
std::pair<std::u32string, std::u32string> PortugueseRuleG2p::split_cluster(const std::u32string& cluster) {
    const size_t n = cluster.size();
    if (n == 0) return {};
    if (cluster == U"rr") return {U"", U"rr"};
    // These pairs move to the next syllable whole, because syllable_to_ipa recognises a digraph
    // only when both letters lie in the same syllable. "compra" has the cluster "mpr", which
    // splits into "m" and "pr", and the "lh" of "filha" leaves nothing behind.
    if (n >= 2 && (ends_with(cluster, U"lh") || ends_with(cluster, U"nh") ||
                   is_onset_pair(cluster[n - 2], cluster[n - 1])))
        return {cluster.substr(0, n - 2), cluster.substr(n - 2)};
    // Otherwise one consonant opens the next syllable: the "st" of "festa" splits into "s" and
    // "t". The "ss" of "passo" is parted the same way, which syllable_to_ipa allows for.
    return {cluster.substr(0, n - 1), cluster.substr(n - 1)};
}

bool PortugueseRuleG2p::is_onset_pair(char32_t a, char32_t b) {
    static constexpr std::array<std::u32string_view, 13> kPairs = {U"bl", U"br", U"cl", U"cr", U"dr", U"fl", U"fr",
                                                                   U"gl", U"gr", U"pl", U"pr", U"tr", U"ch"};
    const char32_t pair[2] = {a, b};
    return std::find(kPairs.begin(), kPairs.end(), std::u32string_view(pair, 2)) != kPairs.end();
}

std::vector<std::u32string> PortugueseRuleG2p::syllabify(const std::u32string& letters) {
    if (letters.empty()) return {};
    // Passes itself on for the pieces between the hyphens, so that each is cut by the same nucleus
    // and cluster rules as an unhyphenated word.
    if (letters.find(U'-') != std::u32string::npos) return syllables_of_hyphen_pieces(letters, syllabify);
    return syllables_around_nuclei(letters, find_nuclei(letters), split_cluster);
}

// The tilde is left out because it does not outrank another accent: "órgão" is stressed on its ó,
// although its ending alone would put the stress last.
bool PortugueseRuleG2p::has_written_accent(const std::u32string& syllable) {
    return std::any_of(syllable.begin(), syllable.end(), [](char32_t c) { return is_one_of(c, U"àáâéêíóôú"); });
}

// Returns an index into syllables, or 0 when there are none. w is the same word unsplit, used for
// the tests on its ending. The first syllable with a written accent wins, and past the n == 1 test
// there are at least two syllables, so n - 2 cannot wrap around.
size_t PortugueseRuleG2p::stressed_syllable(const std::vector<std::u32string>& syllables, const std::u32string& w) {
    const size_t n = syllables.size();
    if (n == 0) return 0;
    for (size_t k = 0; k < n; ++k)
        if (has_written_accent(syllables[k])) return k;
    if (n == 1) return 0;
    // Must come before the tests on a final vowel. "irmão" ends in o and "irmãs" in a vowel plus
    // s, and those tests would move the stress to the syllable before.
    for (const std::u32string_view tail : {U"ões", U"ãos", U"ão", U"ã", U"ãs"})
        if (ends_with(w, tail)) return n - 1;
    // A plural s does not move the stress: "casas" is stressed on its first syllable, like "casa".
    if (w.size() >= 2 && w.back() == U's' && is_one_of(w[w.size() - 2], U"aeiouáâãéêíóôõú")) return n - 2;
    if (!w.empty() && is_one_of(w.back(), U"aeoáéó")) return n - 2;
    for (const std::u32string_view tail : {U"em", U"ens", U"am"})
        if (ends_with(w, tail)) return n - 2;
    // These endings draw the stress to the last syllable: "animal" splits into three and gives
    // index 2. An ending that no test names falls through to the last syllable but one.
    if (!w.empty() && is_one_of(w.back(), U"ilruxzíún")) return n - 1;
    return n - 2;
}

// ---- Letter rules ----

std::string PortugueseRuleG2p::rules_to_ipa(const std::string& word, bool european, bool with_stress) {
    // The tables are searched with the reduced letters, so their keys must be in lower case and
    // hold nothing that rule_letters drops. A word with no letters left gives "".
    const std::u32string letters = rule_letters(word);
    if (letters.empty()) return "";
    const std::string key = to_utf8(letters);
    // Whole-word readings come before the rules. Their marks are removed here when stress is off,
    // to match what part_to_ipa gives in that case.
    for (const WordTable* table : {&rule_exceptions(), &sc_exceptions()})
        if (const auto it = table->find(key); it != table->end())
            return with_stress ? it->second : strip_stress_marks(it->second);
    if (letters.find(U'-') != std::u32string::npos) {
        const std::vector<std::u32string> pieces = non_empty_hyphen_pieces(letters);
        // Each piece is converted as a word of its own, with its own stress and with positions
        // counted from 0 again, so the rules for a word-initial letter apply after a hyphen too. A
        // lone piece, as in a word with only a leading hyphen, is converted below from the full
        // letters.
        if (pieces.size() >= 2) {
            std::string out;
            for (size_t k = 0; k < pieces.size(); ++k) {
                if (k > 0) out.push_back('-');
                out += part_to_ipa(pieces[k], european, with_stress);
            }
            return out;
        }
    }
    return part_to_ipa(letters, european, with_stress);
}

std::string PortugueseRuleG2p::part_to_ipa(const std::u32string& part, bool european, bool with_stress) {
    // Binds the variety and the whole part, so that a rule can look beyond the edge of the
    // syllable it is reading.
    const auto ipa = [&](const std::u32string& syllable, size_t offset, bool stressed) {
        return syllable_to_ipa(syllable, european, part, offset, stressed);
    };
    return syllables_to_ipa(part, with_stress, syllabify, stressed_syllable, ipa, mark_stressed_syllable);
}

// Reads the syllable from left to right, the first matching branch taking one or two letters.
// offset must be the place in part where s begins, since the context tests use offset + i as an
// index into part.
std::string PortugueseRuleG2p::syllable_to_ipa(const std::u32string& s, bool european, const std::u32string& part,
                                               size_t offset, bool stressed) {
    std::string out;
    const size_t n = s.size();
    // Past the end both lookups give 0, which is in none of the letter sets, so the branches can
    // test next and third without checking bounds.
    const auto at = [&](size_t k) -> char32_t { return k < n ? lower_latin1(s[k]) : 0; };
    const auto part_at = [&](size_t k) -> char32_t { return k < part.size() ? part[k] : 0; };
    size_t i = 0;
    while (i < n) {
        const char32_t c = s[i];
        const char32_t next = at(i + 1);
        const char32_t third = at(i + 2);
        const size_t pos = offset + i;
        const bool after_s = i > 0 && s[i - 1] == U's';
        size_t taken = 1;
        // The order of the branches matters: two-letter spellings are tested before the single
        // letters they start with. If c came before "ch", the word "chave" would start with k.
        if (c == U'-') {
        } else if (c == U'ã' && next == U'o') {
            out += "ɐ̃w̃";
            taken = 2;
        } else if (c == U'ã' && next == U'e') {
            out += "ɐ̃j̃";
            taken = 2;
        } else if (c == U'c' && next == U'h') {
            out += "ʃ";
            taken = 2;
        } else if (c == U'n' && next == U'h') {
            out += "ɲ";
            taken = 2;
        } else if (c == U'l' && next == U'h') {
            out += "ʎ";
            taken = 2;
        } else if (c == U'r' && next == U'r') {
            out += "ʁ";
            taken = 2;
        } else if ((c == U'q' || c == U'g') && next == U'u' && is_front_vowel(third)) {
            // Before e or i the u is silent and is taken along with the consonant: "quilo" starts
            // with "ki".
            out += c == U'q' ? "k" : "ɡ";
            taken = 2;
        } else if (c == U'q' && next == U'u') {
            // Before other letters the u of "qu" is heard, so "quatro" starts with "kw".
            out += "kw";
            taken = 2;
        } else if (c == U's' && next == U's') {
            out += "s";
            taken = 2;
        } else if (c == U'ç') {
            out += "s";
        } else if (c == U'c' && after_s && is_one_of(next, U"aáâãoóôõuú")) {
            out += "sk";
        } else if (c == U'c' && after_s && is_front_vowel(next)) {
            out += "ʃ";
        } else if (c == U'c') {
            out += is_front_vowel(next) ? "s" : "k";
        } else if (c == U'g') {
            out += is_front_vowel(next) ? "ʒ" : "ɡ";
        } else if (c == U'x' && pos == 0 && is_one_of(next, U"eéií")) {
            // A word-initial x before e or i: "ʃ", the vowel read on its own.
            out += "ʃ";
        } else if (c == U'x') {
            out += vowel_before(part, pos) && vowel_after(part, pos + 1) ? (european ? "ʃ" : "ʒ") : "ks";
        } else if (c == U'h') {
        } else if (c == U's' && i == 0 && pos > 0 && part_at(pos - 1) == U's') {
            // The second s of an "ss" that the syllables part: one voiceless
            // s, which the first has said.
        } else if (c == U's') {
            const bool voiced = pos > 0 && vowel_before(part, pos - 1) && next != 0 && vowel_after(part, pos + 1);
            out += voiced ? (european ? "ʒ" : "z") : "s";
        } else if (c == U'z') {
            out += "z";
        } else if (c == U'j') {
            out += "ʒ";
        } else if (c == U'w') {
            out += "w";
        } else if (c == U'r') {
            out += (pos == 0 || !is_vowel(part_at(pos - 1))) ? "ʁ" : "ɾ";
        } else if (is_one_of(c, U"bdfklmnptv")) {
            // For these consonants the IPA symbol is the letter itself.
            append_utf8(out, c);
        } else if (!is_vowel(c)) {
        } else {
            const char32_t b = base_vowel(c);
            // A glide needs both vowels in this syllable, because next is 0 at its end. The hiatus
            // test is the one find_nuclei used, so the reading agrees with the split.
            const bool glide = next != 0 && is_vowel(next) && !is_hiatus(c, next);
            const bool then_i = next == U'i' || next == U'í';
            const bool then_u = next == U'u' || next == U'ú';
            const char* pair = nullptr;
            // Only a, e and o form a pair with a following i or u: "pai" gives "p" and then "aj",
            // with both vowels taken at once. ã and õ are kept out because the pair would lose
            // their nasal sound.
            if (glide && (then_i || then_u) && c != U'ã' && c != U'õ') {
                if (b == U'a') pair = then_i ? "aj" : "aw";
                if (b == U'e') pair = then_i ? "ej" : "ew";
                if (b == U'o') pair = then_i ? "oj" : "ow";
            }
            if (pair != nullptr) {
                out += pair;
                taken = 2;
            } else {
                out += vowel_ipa(c, stressed, european, s);
            }
        }
        i += taken;
    }
    return out;
}

// Stress matters only for the plain letters, since an accent fixes the sound: á is "a" in an
// unstressed syllable too. The variety matters only for an unstressed plain e or o.
std::string PortugueseRuleG2p::vowel_ipa(char32_t letter, bool stressed, bool european,
                                         const std::u32string& syllable) {
    const auto holds = [&](char32_t c) { return syllable.find(c) != std::u32string::npos; };
    switch (letter) {
        case U'a': case U'i': case U'u': return reduce_vowel(letter, stressed, european);
        case U'e': return stressed ? (holds(U'ê') ? "ɛ" : "e") : reduce_vowel(letter, false, european);
        case U'o': return stressed ? (holds(U'ô') ? "ɔ" : "o") : reduce_vowel(letter, false, european);
        case U'à': case U'á': case U'â': return "a";
        case U'é': case U'ê': return "ɛ";
        case U'í': case U'ý': return "i";
        case U'ó': case U'ô': return "ɔ";
        case U'ú': return "u";
        case U'ã': return "ɐ̃";
        case U'õ': return "o\u0303";
        case U'ü': return "w";
        default: return "";
    }
}

// A stressed letter stands for itself, and so do i and u without stress. The final o of "gato" is
// unstressed and becomes "ʊ" in Brazilian and "u" in European.
std::string PortugueseRuleG2p::reduce_vowel(char32_t letter, bool stressed, bool european) {
    std::string own;
    append_utf8(own, letter);
    if (stressed) return own;
    switch (letter) {
        case U'a': return "ɐ";
        case U'e': return european ? "ɨ" : "ɪ";
        case U'o': return european ? "u" : "ʊ";
        default: return own;
    }
}

// Looks at the letters with an index below k, nearest first, and not just at the neighbour:
// consonants are skipped and a hyphen ends the search. A k beyond the end is cut to the length.
bool PortugueseRuleG2p::vowel_before(const std::u32string& letters, size_t k) {
    for (size_t j = std::min(k, letters.size()); j > 0; --j) {
        const char32_t c = letters[j - 1];
        if (c == U'-') return false;
        if (is_vowel(c)) return true;
    }
    return false;
}

// The search starts at k + 1, so the letter at k itself does not count. As in vowel_before, a
// hyphen ends it.
bool PortugueseRuleG2p::vowel_after(const std::u32string& letters, size_t k) {
    for (size_t j = k + 1; j < letters.size(); ++j) {
        const char32_t c = letters[j];
        if (c == U'-') return false;
        if (is_vowel(c)) return true;
    }
    return false;
}

// Puts the mark straight before the first vowel symbol and not at the start of the syllable: "ɡa"
// becomes "ɡˈa". Earlier marks are removed first, so the result holds exactly one.
std::string PortugueseRuleG2p::mark_stressed_syllable(std::string ipa) {
    ipa = strip_stress_marks(std::move(ipa));
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(ipa, i, cp, length) && !is_mark_vowel(cp)) i += length;
    // Without a vowel the walk ends at the end of the string, and the mark goes to the front
    // instead. i moves by whole code points, so the insertion cannot split a symbol.
    ipa.insert(i < ipa.size() ? i : 0, kPrimaryStress);
    return ipa;
}

std::string PortugueseRuleG2p::strip_stress_marks(std::string text) {
    erase_all(text, kPrimaryStress);
    erase_all(text, kSecondaryStress);
    return text;
}

// Turns the final s of European plurals in -as, -os and -es into "ʃ". The spelling in key decides
// whether the change applies, and the IPA is touched only if it really ends in s.
std::string PortugueseRuleG2p::apply_final_esh(std::string ipa, const std::string& key) {
    if (ipa.empty()) return ipa;
    const std::u32string w = utf8_to_utf32(key);
    // The length is counted in letters, not bytes, because the key is decoded first: an accented
    // letter counts once.
    if (w.size() < 4 || w.back() != U's' || ends_with(w, U"ss")) return ipa;
    if (final_esh_exceptions().count(key) != 0) return ipa;
    // An accented vowel before the s is not taken for a plural ending.
    for (const std::u32string_view tail : {U"ês", U"ás", U"ís", U"ús"})
        if (ends_with(w, tail)) return ipa;
    const bool plural = ends_with(w, U"as") || ends_with(w, U"os") || ends_with(w, U"es");
    if (!plural || !is_one_of(w[w.size() - 2], U"aeiouàáâãéêíóôõúü")) return ipa;
    // Comparing one byte is enough, because s is ASCII and cannot be the tail of a longer UTF-8
    // symbol. The replacement takes two bytes, so the string grows by one.
    if (ipa.back() == 's') ipa.replace(ipa.size() - 1, 1, "ʃ");
    return ipa;
}

// ---- Word tables ----

namespace {

// One spelling with its reading in each variety, kept side by side so that a new word cannot be
// added for one and forgotten for the other.
struct FunctionWordRow {
    const char* key;
    const char* brazilian;
    const char* european;
};

// These readings are used only when the lexicon has no entry for the word. Keys must be in the
// form fold_key gives, and a row without a stress mark stays unstressed.
constexpr FunctionWordRow kFunctionWords[] = {
    {"a", "ɐ", "ɐ"},
    {"o", "u", "u"},
    {"os", "ʊs", "uʃ"},
    {"as", "ɐs", "ɐʃ"},
    {"e", "i", "ɨ"},
    {"ou", "ow", "ow"},
    {"em", "ɐ̃j̃", "ɐ̃j̃"},
    {"no", "nʊ", "nu"},
    {"na", "nɐ", "nɐ"},
    {"nos", "nʊs", "nuʃ"},
    {"nas", "nɐs", "nɐʃ"},
    {"de", "dʒɪ", "dɨ"},
    {"do", "dʊ", "du"},
    {"da", "dɐ", "dɐ"},
    {"dos", "dʊs", "duʃ"},
    {"das", "dɐs", "dɐʃ"},
    {"dum", "dũ", "dũ"},
    {"duma", "ˈdumɐ", "ˈdumɐ"},
    {"num", "nũ", "nũ"},
    {"numa", "ˈnumɐ", "ˈnumɐ"},
    {"pelo", "ˈpɛlʊ", "ˈpɛlu"},
    {"pela", "ˈpɛlɐ", "ˈpɛlɐ"},
    {"pelos", "ˈpɛlʊs", "ˈpɛluʃ"},
    {"pelas", "ˈpɛlɐs", "ˈpɛlɐʃ"},
    {"com", "kõ", "kõ"},
    {"sem", "sɐ̃j̃", "sɐ̃j̃"},
    {"por", "poɾ", "puɾ"},
    {"para", "ˈpaɾɐ", "ˈpɐɾɐ"},
    {"que", "ki", "kɨ"},
    {"não", "ˈnɐ̃w̃", "ˈnɐ̃w̃"},
    {"um", "ũ", "ũ"},
    {"uma", "ˈumɐ", "ˈumɐ"},
    {"uns", "ũs", "ũʃ"},
    {"umas", "ˈumɐs", "ˈumɐʃ"},
    {"ao", "aw", "aw"},
    {"aos", "awʃ", "awʃ"},
    {"à", "a", "a"},
    {"às", "ɐʃ", "aʃ"},
};

// Copies one column of the rows into a map. emplace keeps the first entry, so a key listed twice
// would silently ignore its second row.
PortugueseRuleG2p::WordTable function_word_table(bool european) {
    PortugueseRuleG2p::WordTable table;
    table.reserve(std::size(kFunctionWords));
    for (const FunctionWordRow& row : kFunctionWords) table.emplace(row.key, european ? row.european : row.brazilian);
    return table;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The European table works the same way.
const PortugueseRuleG2p::WordTable& PortugueseRuleG2p::function_words_br() {
    static const WordTable table = function_word_table(false);
    return table;
}

const PortugueseRuleG2p::WordTable& PortugueseRuleG2p::function_words_pt() {
    static const WordTable table = function_word_table(true);
    return table;
}

// Covers 1 to 21, the tens up to 90, and 100. A numeral with another value, such as "xxii" for 22,
// finds nothing here and is treated as an ordinary word.
const std::unordered_map<int, std::string>& PortugueseRuleG2p::roman_numeral_words() {
    static const std::unordered_map<int, std::string> table = {
        {1, "ˈũ"},          {2, "ˈdɔjs"},        {3, "ˈtɾɛjs"},      {4, "ˈkwatɾʊ"},    {5, "ˈsĩkʊ"},
        {6, "ˈsejs"},       {7, "ˈsɛtʃi"},       {8, "ˈɔjtʊ"},       {9, "ˈnɔvi"},      {10, "ˈdɛjs"},
        {11, "ˈɔ̃zi"},       {12, "ˈdɔzi"},       {13, "ˈtɾɛzi"},     {14, "kaɪˈɔɾzi"},  {15, "ˈkĩzi"},
        {16, "dɛˈzesejs"},  {17, "dɛˈzesɛtʃi"},  {18, "dɛˈzejzj"},   {19, "dɛzenˈɔvi"}, {20, "ˈvĩtʃi"},
        {21, "vĩˈtʃiˈeũ"},  {30, "ˈtɾĩtʃi"},     {40, "kwɐˈɾẽtɐ"},   {50, "ˈsĩkwẽtɐ"},  {60, "ˈsessẽtʃi"},
        {70, "sɛˈtẽtʃi"},   {80, "ˈojtẽtʃi"},    {90, "ˈnɔvẽtʃi"},   {100, "ˈsẽtʃi"},
    };
    return table;
}

// Only rules_to_ipa reads this table, so the lexicon goes first, and the stress mark of these
// words can still be moved by finish_stress.
const PortugueseRuleG2p::WordTable& PortugueseRuleG2p::rule_exceptions() {
    static const WordTable table = {
        {"táxi", "ˈtaksi"}, {"taxi", "ˈtaksi"}, {"máximo", "ˈmaksimu"}, {"fênix", "ˈfɛniks"}, {"fénix", "ˈfɛniks"},
    };
    return table;
}

// Read in two places: rules_to_ipa takes the IPA from it, and convert_word checks it to leave that
// IPA's stress position and ending alone.
const PortugueseRuleG2p::WordTable& PortugueseRuleG2p::sc_exceptions() {
    static const WordTable table = {
        {"escola", "ɪskˈɔlɐ"},
        {"piscina", "piʃˈkinɐ"},
        {"descer", "dɪʃˈseɾ"},
    };
    return table;
}

// Words whose final s stays as it is. "caos" has four letters and ends in -os, so without its
// entry it would be taken for a plural.
const std::unordered_set<std::string>& PortugueseRuleG2p::final_esh_exceptions() {
    static const std::unordered_set<std::string> words = {
        "anís", "bônus", "cais", "caos", "cosmos", "francês", "fénix", "inglês",
        "lápis", "mês", "país", "português", "três", "tórax", "vírus",
    };
    return words;
}

// Returns the value from 1 to 3999, or nothing if the key is empty or holds another letter. It
// adds up values without checking the form of the numeral, so "iiii" gives 4 just as "iv" does.
std::optional<int> PortugueseRuleG2p::parse_roman(std::string_view key) {
    if (key.empty()) return std::nullopt;
    std::vector<int> values;
    values.reserve(key.size());
    for (const char byte : key) {
        switch (byte) {
            case 'i': case 'I': values.push_back(1); break;
            case 'v': case 'V': values.push_back(5); break;
            case 'x': case 'X': values.push_back(10); break;
            case 'l': case 'L': values.push_back(50); break;
            case 'c': case 'C': values.push_back(100); break;
            case 'd': case 'D': values.push_back(500); break;
            case 'm': case 'M': values.push_back(1000); break;
            default: return std::nullopt;
        }
    }
    // Each step adds at most 1000, so a long key stops early instead of
    // overflowing.
    long long total = 0;
    for (size_t i = 0; i < values.size() && total <= 3999;) {
        // A smaller value before a larger one is subtracted, and both letters are used up: "xiv"
        // adds 10 and then 5 - 1, which makes 14.
        if (i + 1 < values.size() && values[i + 1] > values[i]) {
            total += values[i + 1] - values[i];
            i += 2;
        } else {
            total += values[i];
            i += 1;
        }
    }
    if (total == 0 || total > 3999) return std::nullopt;
    return static_cast<int>(total);
}

std::optional<std::string> PortugueseRuleG2p::roman_numeral_ipa(std::string_view key, bool european) {
    if (key.find_first_of("-'") != std::string_view::npos) return std::nullopt;
    const std::optional<int> value = parse_roman(key);
    if (!value) return std::nullopt;
    // The value alone is not enough: without a reading in the table the word is left to the
    // lexicon and the rules.
    const auto it = roman_numeral_words().find(*value);
    if (it == roman_numeral_words().end()) return std::nullopt;
    std::string ipa = it->second;
    // The table holds Brazilian readings, and the European ending is put in on a copy. Only the
    // entry for 20 contains this string: 21 places its marks differently and stays as it is.
    if (european) {
        constexpr std::string_view kTwenty = "ˈvĩtʃi";
        // p moves on by the length of the new text, which is a byte longer than the old because
        // "ɨ" takes two bytes, so the search resumes right behind it.
        for (size_t p = 0; (p = ipa.find(kTwenty, p)) != std::string::npos; p += std::string_view("ˈvĩtʃɨ").size())
            ipa.replace(p, kTwenty.size(), "ˈvĩtʃɨ");
    }
    return ipa;
}

// ---- Number words ----

std::string PortugueseRuleG2p::number_to_words(std::string_view digits, bool european) {
    return number_speller(european)(digits);
}

// Appends to tokens without clearing it, one word per element, and throws std::out_of_range above
// 999999. 1021 gives t = 1 and r = 21, so the words are "mil", "e", "vinte", "e", "um".
void PortugueseRuleG2p::below_1m(uint32_t n, bool european, std::vector<std::string>& tokens) {
    if (n > 999999) throw std::out_of_range("below_1m");
    if (n < 1000) {
        below_1000(n, european, tokens);
        return;
    }
    const uint32_t t = n / 1000;
    const uint32_t r = n % 1000;
    // One thousand is plain "mil", without "um" in front.
    if (t != 1) below_1000(t, european, tokens);
    tokens.emplace_back("mil");
    // A remainder of 0 adds nothing. Passing it on would append "zero", which is meant only for
    // the number 0 itself.
    if (r != 0) {
        tokens.emplace_back("e");
        below_1000(r, european, tokens);
    }
}

void PortugueseRuleG2p::below_1000(uint32_t n, bool european, std::vector<std::string>& tokens) {
    if (n > 999) throw std::out_of_range("below_1000");
    if (n < 100) {
        under_100(n, european, tokens);
        return;
    }
    const uint32_t h = n / 100;
    const uint32_t r = n % 100;
    // Exactly one hundred is "cem", while with a remainder it becomes "cento": 100 gives "cem" and
    // 101 gives "cento", "e", "um".
    if (h == 1 && r == 0) {
        tokens.emplace_back("cem");
        return;
    }
    tokens.emplace_back(h == 1 ? std::string_view("cento") : kHundredsWords[h]);
    if (r != 0) {
        tokens.emplace_back("e");
        under_100(r, european, tokens);
    }
}

// 10 and the teens have words of their own, so they are picked out before the split into tens and
// units. 21 gives "vinte", "e", "um", while 20 stops after "vinte".
void PortugueseRuleG2p::under_100(uint32_t n, bool european, std::vector<std::string>& tokens) {
    if (n > 99) throw std::out_of_range("under_100");
    if (n == 10) {
        tokens.emplace_back("dez");
    } else if (n >= 11 && n <= 19) {
        tokens.push_back(teens(n, european));
    } else if (n >= 20) {
        tokens.emplace_back(kTensWords[n / 10]);
        if (n % 10 != 0) {
            tokens.emplace_back("e");
            tokens.emplace_back(kUnitWords[n % 10]);
        }
    } else {
        tokens.emplace_back(kUnitWords[n]);
    }
}

// The two varieties differ at 16, 17 and 19 only. A value outside 11 to 19 throws, and under_100
// tests the range before calling.
std::string PortugueseRuleG2p::teens(uint32_t n, bool european) {
    switch (n) {
        case 11: return "onze";
        case 12: return "doze";
        case 13: return "treze";
        case 14: return "catorze";
        case 15: return "quinze";
        case 16: return european ? "dezasseis" : "dezesseis";
        case 17: return european ? "dezassete" : "dezessete";
        case 18: return "dezoito";
        case 19: return european ? "dezanove" : "dezenove";
        default: throw std::out_of_range("teens");
    }
}

// ---- Registry ----

std::optional<RuleG2pSelection> try_make_portuguese_rule_g2p(std::string_view dialect,
                                                             const OstrevaneG2POptions& options) {
    // The id is matched before a lexicon is looked for, so an id of another language returns
    // nothing without touching files. The variety found here then decides the lexicon, the
    // converter and the reported dialect together, which keeps the three in step.
    bool european = false;
    if (PortugueseRuleG2p::matches_brazilian_dialect(dialect)) {
        european = false;
    } else if (PortugueseRuleG2p::matches_european_dialect(dialect)) {
        european = true;
    } else {
        return std::nullopt;
    }
    // The switches are filled in by position, so their order here must follow the order of the
    // members in PortugueseG2pFlags.
    const PortugueseG2pFlags flags{options.portuguese_with_stress, options.portuguese_vocoder_stress,
                                   options.portuguese_keep_syllable_dots, options.portuguese_apply_pt_pt_final_esh,
                                   options.portuguese_expand_cardinal_digits};
    RuleG2pSelection selection;
    selection.g2p = make_from_lexicon<PortugueseRuleG2p>(find_portuguese_lexicon(options, european), european, flags);
    selection.dialect = european ? "pt-PT" : "pt-BR";
    selection.backend = RuleG2pBackend::Portuguese;
    return selection;
}

}  // namespace ostrevane_tts
