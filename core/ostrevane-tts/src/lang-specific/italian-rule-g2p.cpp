/*
 * Turns Italian words into IPA and digits into number words. convert_word makes a key of the word
 * and tries lexicon_, then the lexicon pieces of a hyphenated key, then a table of function words
 * and last the letter rules; what it finds leaves through finish_stress. The rules filter the
 * letters, cut them into syllables around the vowels, move consonants that must be read together
 * into one syllable, choose the stressed one and read each syllable on its own. The cuts therefore
 * decide which spellings syllable_to_ipa can recognize, so joining has to come before reading.
 */
#include "core/ostrevane-tts/src/lang-specific/italian-rule-g2p.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

// This set settles several things at once: which accented letters rule_letters keeps, which count
// as vowels, and which fix the stress in stressed_syllable.
bool is_accented(char32_t c) {
    switch (c) {
        case U'à': case U'è': case U'é': case U'ì': case U'í': case U'î': case U'ò': case U'ó': case U'ù': case U'ú':
            return true;
        default: return false;
    }
}

bool is_vowel(char32_t c) {
    return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || is_accented(c);
}

// The accented forms count too, so "cì" is as soft as "ci".
bool is_front_vowel(char32_t c) {
    switch (c) {
        case U'e': case U'i': case U'è': case U'é': case U'ì': case U'í': case U'î': return true;
        default: return false;
    }
}

// ó and ú are not listed; after "sc" they reach the same "sk" through the single-letter rules.
bool is_back_vowel(char32_t c) {
    switch (c) {
        case U'a': case U'o': case U'u': case U'à': case U'ò': case U'ù': return true;
        default: return false;
    }
}

// The vowels after which "gli" reads as "ʎ" (í, î and ú are not among them).
bool is_gli_vowel(char32_t c) { return is_vowel(c) && c != U'í' && c != U'î' && c != U'ú'; }

// Consonants come back unchanged, which stressed_syllable relies on to tell a final consonant from
// a final vowel.
char32_t base_vowel(char32_t c) {
    switch (c) {
        case U'à': case U'á': return U'a';
        case U'è': case U'é': case U'ê': return U'e';
        case U'ì': case U'í': case U'î': return U'i';
        case U'ò': case U'ó': return U'o';
        case U'ù': case U'ú': return U'u';
        default: return c;
    }
}

// a, e and o are strong, i and u are weak; is_hiatus decides from this whether two vowels share a
// syllable.
bool is_strong(char32_t c) {
    const char32_t b = base_vowel(c);
    return b == U'a' || b == U'e' || b == U'o';
}

bool is_weak(char32_t c) {
    const char32_t b = base_vowel(c);
    return b == U'i' || b == U'u';
}

// A lower-case code point the letter rules and the keys keep (besides '-').
bool is_italian_letter(char32_t c) { return (c >= U'a' && c <= U'z') || is_accented(c); }

// '-', a-z and the ten accented vowels of the text, lower-cased.
std::u32string rule_letters(const std::u32string& text) {
    // Apostrophes and other signs vanish and their neighbours close up: "dell'arte" becomes
    // "dellarte". The hyphen stays because syllabify cuts there.
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t cp : text) {
        const char32_t c = ItalianRuleG2p::lower_latin1(cp);
        if (c == U'-' || is_italian_letter(c)) out.push_back(c);
    }
    return out;
}

// A word passes when lowering leaves its bytes unchanged, so digits and signs do not count against
// it.
bool is_lower_case_word(std::string_view word) {
    std::string lowered;
    lowered.reserve(word.size());
    for (const char32_t c : utf8_to_utf32(word)) append_utf8(lowered, ItalianRuleG2p::lower_latin1(c));
    return lowered == word;
}

// convert_word builds its key with normalize_word as well; the two must stay the same for entries
// to be found.
std::string lexicon_key(std::string_view word) { return ItalianRuleG2p::normalize_word(std::string(word)); }

// "ch" is listed because it is one sound: "occhi" is cut "oc-chi" and read "ok" and "ki".
constexpr std::array<std::string_view, 13> kOnsetClusters = {"bl", "br", "cl", "cr", "dr", "fl", "fr",
                                                             "gl", "gr", "pl", "pr", "tr", "ch"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_onset_cluster(char a, char b) {
    const char pair[2] = {ascii_lower(a), ascii_lower(b)};
    for (const std::string_view cluster : kOnsetClusters)
        if (cluster == std::string_view(pair, 2)) return true;
    return false;
}

// Looks at IPA, unlike is_vowel, and holds the vowel symbols syllable_to_ipa writes. The glides
// "w" and "j" are left out so that the stress mark does not land on them: in "kwa" it goes before
// the "a".
bool is_mark_vowel(uint32_t c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == U'ɛ' || c == U'ɔ';
}

// Serves both as the units of under_100 and as the digit names in number_to_words.
constexpr std::array<std::string_view, 10> kUnitWords = {"zero", "uno", "due",  "tre",  "quattro",
                                                         "cinque", "sei", "sette", "otto", "nove"};
constexpr std::array<std::string_view, 10> kTeenWords = {"dieci",    "undici", "dodici",      "tredici",  "quattordici",
                                                         "quindici", "sedici", "diciassette", "diciotto", "diciannove"};
// Entries 0 and 1 are not read, since numbers below 20 are answered earlier. The last letter of
// the others matters: under_100 cuts it off and tests whether it is "i".
constexpr std::array<std::string_view, 10> kTensWords = {"",          "",         "venti",    "trenta",  "quaranta",
                                                         "cinquanta", "sessanta", "settanta", "ottanta", "novanta"};
// Entry 1 has to stay empty so that hundred_head(1) gives plain "cento".
constexpr std::array<std::string_view, 10> kHundredsPrefixes = {"",    "",      "due",   "tre",  "quattro",
                                                                "cinque", "sei", "sette", "otto", "nove"};
// Entries 0 and 1 are not read: thousands_multiplier says "mille" for 1 and refuses 0.
constexpr std::array<std::string_view, 10> kThousandsWords = {
    "", "", "duemila", "tremila", "quattromila", "cinquemila", "seimila", "settemila", "ottomila", "novemila"};

// The value has to be 1 to 999999; below_1_000_000 throws outside that range, for 0 too.
std::string cardinal_words(int value) {
    std::vector<std::string> tokens;
    ItalianRuleG2p::below_1_000_000(value, tokens);
    return join_words(tokens);
}

}  // namespace

const LexiconLanguage& ItalianLanguage::language() {
    static const LexiconLanguage italian{
        "Italian", "it-IT", "it/dict.tsv", "italian_dict_path", RuleG2pBackend::Italian,
        "Italian G2P: cannot read lexicon ", {"it", "it-IT", "it_it", "italian"}, {"it", "it-it", "italian"},
        lexicon_key, is_lower_case_word, true};
    return italian;
}

std::filesystem::path ItalianRuleG2p::default_lexicon_path(const std::filesystem::path& root) {
    return root / "it" / "dict.tsv";
}

// ---- Text and words ----

std::string ItalianRuleG2p::expand_digits(std::string text) {
    return expand_digits_two_passes(text, " - ", number_to_words, false);
}

bool ItalianRuleG2p::is_word_char(char32_t c) { return is_apostrophe_word_char(c, is_accented); }

bool ItalianRuleG2p::scan_word(const std::string& text, size_t offset, size_t& end) {
    return scan_apostrophe_word(text, offset, end, is_word_char);
}

std::string ItalianRuleG2p::normalize_word(const std::string& word) { return apostrophe_word_key(word, is_italian_letter); }

const std::unordered_map<std::string, std::string>& ItalianRuleG2p::function_words() {
    // Built on the first call under C++'s thread-safe static initialization and only read
    // afterwards, so converters on several threads can share it.
    static const std::unordered_map<std::string, std::string> table = [] {
        struct Row {
            const char* word;
            const char* ipa;
            // Puts kPrimaryStress in front of the whole word, so "della" is the mark and "dɛlla";
            // rows with false stay unstressed.
            bool marked;
        };
        static constexpr Row kRows[] = {
            {"e", "e", false},         {"ed", "ed", false},       {"o", "o", false},         {"a", "a", false},
            {"i", "i", false},         {"il", "il", false},       {"lo", "lo", false},       {"la", "la", false},
            {"le", "le", false},       {"gli", "ʎi", false},      {"un", "un", false},       {"uno", "uno", true},
            {"una", "una", true},      {"di", "di", false},       {"da", "da", false},       {"in", "in", false},
            {"su", "su", false},       {"per", "per", false},     {"tra", "tra", false},     {"fra", "fra", false},
            {"del", "del", false},     {"della", "dɛlla", true},  {"delle", "dɛlle", true},  {"dei", "dei", true},
            {"degli", "deʎʎi", true},  {"al", "al", false},       {"allo", "allo", true},    {"alla", "alla", true},
            {"ai", "ai", false},       {"agli", "aʎʎi", true},    {"alle", "alle", true},    {"nel", "nel", false},
            {"nello", "nɛllo", true},  {"nella", "nɛlla", true},  {"nell", "nɛll", false},   {"sul", "sul", false},
            {"sullo", "sullo", true},  {"sulla", "sulla", true},  {"col", "kol", false},     {"coi", "koi", true},
            {"ci", "t͡ʃi", false},      {"vi", "vi", false},       {"si", "si", false},       {"ti", "ti", false},
            {"mi", "mi", false},       {"non", "non", false},     {"che", "ke", false},
        };
        std::unordered_map<std::string, std::string> words;
        words.reserve(std::size(kRows));
        for (const Row& row : kRows)
            words.emplace(row.word, row.marked ? std::string(kPrimaryStress) + row.ipa : std::string(row.ipa));
        return words;
    }();
    return table;
}

std::string ItalianRuleG2p::words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const {
    return convert_apostrophe_words(
        text, is_word_char, [this](const std::string& word) { return word_to_ipa(word); }, normalize_word, trace);
}

std::string ItalianRuleG2p::word_to_ipa(const std::string& word) const {
    return word_road_ipa(word, number_to_words, [this](const std::string& trimmed) { return convert_word(trimmed); });
}

std::string ItalianRuleG2p::convert_word(const std::string& word) const {
    const std::string key = normalize_word(word);
    if (key.empty()) return "";
    // The lexicon comes first, so an entry there overrides both the function words and the rules.
    if (const auto it = lexicon_.find(key); it != lexicon_.end()) return finish_stress(it->second, true);
    // Reached when the hyphenated form as a whole has no entry. If its pieces give no result
    // either, the word goes on to the function words and the rules.
    if (key.find('-') != std::string::npos)
        if (std::optional<std::string> joined = join_lexicon_pieces(lexicon_, key)) {
            // A result that is present but empty ends the search; it does not fall through to the
            // rules.
            if (joined->empty()) return "";
            return finish_stress(std::move(*joined), true);
        }
    const auto& functions = function_words();
    if (const auto it = functions.find(key); it != functions.end()) return finish_stress(it->second, false);
    // The rules get the word as given, not the key, because rule_letters does its own lowering and
    // filtering.
    return finish_stress(rules_to_ipa(word, flags_.with_stress), false);
}

std::string ItalianRuleG2p::finish_stress(std::string ipa, bool from_lexicon) const {
    // Function words carry marks of their own and lexicon entries may do so, so the marks are
    // erased here; keeping the rules from setting one would not be enough.
    if (!flags_.with_stress) {
        erase_all(ipa, kPrimaryStress);
        erase_all(ipa, kSecondaryStress);
        return ipa;
    }
    // Lexicon pronunciations keep their mark where it is stored; function words and rule output
    // are passed on to have theirs placed.
    if (flags_.vocoder_stress && !from_lexicon) return place_stress_before_vowel(std::move(ipa));
    return ipa;
}

// ---- Letter rules ----

char32_t ItalianRuleG2p::lower_latin1(char32_t c) { return ostrevane_tts::lower_latin1(c); }

std::string ItalianRuleG2p::to_utf8(const std::u32string& letters) {
    std::string out;
    out.reserve(letters.size());
    for (const char32_t c : letters) append_utf8(out, c);
    return out;
}

std::u32string ItalianRuleG2p::to_code_points(const std::string& text) { return utf8_to_utf32(text); }

namespace {

// The letter pairs that are read as one sound although the syllables part
// them ("gn", and "sc", "cc", "gg" before a front vowel): the consonant that
// closes a syllable moves to the front of the next one, so that the letter
// rules read the pair whole (si-gno-ri-na, riu-sci-ran-no, trac-ci-no becomes
// tra-cci-no).
std::vector<std::u32string> join_split_digraphs(std::vector<std::u32string> syllables) {
    // Written as k + 1 because size() - 1 would wrap round for an empty list.
    for (size_t k = 0; k + 1 < syllables.size(); ++k) {
        std::u32string& first = syllables[k];
        std::u32string& next = syllables[k + 1];
        // A syllable of one letter keeps it: moving it would leave an empty syllable behind. The
        // number of syllables therefore does not change, and a stress index means the same before
        // and after.
        if (first.size() < 2 || next.empty()) continue;
        const char32_t last = first.back();
        // "oggi" is cut "og-gi" and becomes "o-ggi", while "oc-chi" stays as it is, since "h" is
        // no front vowel.
        const bool before_front = next.size() >= 2 && is_front_vowel(next[1]);
        const bool joins = (last == U'g' && next[0] == U'n') ||
                           (before_front && next[0] == U'c' && (last == U's' || last == U'c')) ||
                           (before_front && next[0] == U'g' && last == U'g');
        if (!joins) continue;
        next.insert(next.begin(), last);
        first.pop_back();
    }
    return syllables;
}

}  // namespace

std::string ItalianRuleG2p::rules_to_ipa(const std::string& word, bool with_stress) {
    // The joined syllables are handed on, not the raw ones of syllabify; otherwise no single
    // syllable would hold the "gn" of "signorina".
    const auto syllables_of = [](const std::u32string& letters) { return join_split_digraphs(syllabify(letters)); };
    return syllables_to_ipa(
        rule_letters(utf8_to_utf32(word)), with_stress, syllables_of, stressed_syllable,
        [](const std::u32string& syllable, size_t, bool) { return syllable_to_ipa(syllable); }, mark_stressed_syllable);
}

std::vector<std::u32string> ItalianRuleG2p::syllabify(std::u32string letters) {
    // Filtering a second time gives the same letters, so a call with letters that rules_to_ipa has
    // already filtered loses nothing.
    letters = rule_letters(letters);
    if (letters.empty()) return {};
    // Hyphens are dealt with before the vowels are sought, so that no consonant cluster or vowel
    // pair is formed across one.
    if (letters.find(U'-') != std::u32string::npos) return syllables_of_hyphen_pieces(letters, syllabify);
    return syllables_around_nuclei(letters, find_nuclei(letters), [](const std::u32string& consonants) {
        std::string coda;
        std::string onset;
        // split_cluster counts bytes, which equal letters here: the letters beyond ASCII that
        // rule_letters keeps are all vowels, so a run of consonants is plain ASCII.
        split_cluster(to_utf8(consonants), coda, onset);
        return std::pair{to_code_points(coda), to_code_points(onset)};
    });
}

// The ranges are half open and one or two vowels long. "paese" gives (1,2), (2,3), (4,5); "aiuola"
// gives (0,2), (2,4), (5,6), because a third vowel in a row starts a new nucleus.
std::vector<std::pair<size_t, size_t>> ItalianRuleG2p::find_nuclei(const std::u32string& letters) {
    std::vector<std::pair<size_t, size_t>> nuclei;
    size_t i = 0;
    while (i < letters.size()) {
        if (!is_vowel(letters[i])) {
            ++i;
        } else if (i + 1 >= letters.size() || !is_vowel(letters[i + 1])) {
            nuclei.emplace_back(i, i + 1);
            ++i;
        } else if (is_hiatus(letters[i], letters[i + 1])) {
            nuclei.emplace_back(i, i + 1);
            ++i;
        } else {
            nuclei.emplace_back(i, i + 2);
            i += 2;
        }
    }
    return nuclei;
}

bool ItalianRuleG2p::is_hiatus(char32_t c, char32_t d) {
    // A written accent on i or u holds the pair apart, whatever the other vowel is: "baùle" is cut
    // "ba-ù-le".
    const auto apart = [](char32_t v) { return v == U'ì' || v == U'í' || v == U'ù' || v == U'ú'; };
    if (apart(c) || apart(d)) return true;
    // Two strong vowels part, as in "pa-e-se"; a strong and a weak one stay together in either
    // order.
    if (is_strong(c) && is_strong(d)) return true;
    if (is_weak(c) && is_strong(d)) return false;
    if (is_strong(c) && is_weak(d)) return false;
    // Two weak vowels are left here. Equal ones part, as the "ii" of "zii"; different ones stay
    // together, as the "iu" of "fiume".
    return base_vowel(c) == base_vowel(d);
}

void ItalianRuleG2p::split_cluster(const std::string& consonants, std::string& coda, std::string& onset) {
    const size_t n = consonants.size();
    if (n == 0) {
        coda.clear();
        onset.clear();
    } else if (n >= 2 && is_onset_cluster(consonants[n - 2], consonants[n - 1])) {
        // "ltr", as in "altro", gives the coda "l" and the onset "tr".
        coda = consonants.substr(0, n - 2);
        onset = consonants.substr(n - 2);
    } else {
        // Without a known cluster only the last consonant opens the next syllable: "rt" gives "r"
        // and "t", and a single "t" gives an empty coda.
        coda = consonants.substr(0, n - 1);
        onset = consonants.substr(n - 1);
    }
}

size_t ItalianRuleG2p::stressed_syllable(const std::vector<std::u32string>& syllables, const std::u32string& letters) {
    if (syllables.empty()) return 0;
    // A written accent outranks the position rules below: "città" is "cit-tà" and gives 1. With
    // several accents the first syllable that has one wins.
    if (std::any_of(letters.begin(), letters.end(), is_accented)) {
        for (size_t k = 0; k < syllables.size(); ++k)
            if (std::any_of(syllables[k].begin(), syllables[k].end(), is_accented)) return k;
    }
    if (syllables.size() == 1) return 0;
    // Trailing hyphens are passed over, since the last letter decides the case below.
    const size_t last = letters.find_last_not_of(U'-');
    if (last == std::u32string::npos) return 0;
    // A final vowel stresses the last syllable but one, a final consonant the last: "a-mo-re" and
    // "ho-tel" both give 1. At least two syllables are left at this point, so the subtraction
    // cannot wrap.
    switch (base_vowel(letters[last])) {
        case U'a': case U'e': case U'i': case U'o': case U'u': return syllables.size() - 2;
        default: return syllables.size() - 1;
    }
}

bool ItalianRuleG2p::next_non_h_is_vowel(const std::u32string& syllable, size_t index) {
    while (index < syllable.size() && syllable[index] == U'h') ++index;
    // Running off the end counts as no vowel, so a consonant that closes its syllable gets false.
    return index < syllable.size() && is_vowel(syllable[index]);
}

// The tests run from top to bottom and the first match wins, so longer spellings stand before the
// single letters they begin with. Lookahead ends with the syllable: letters of the next one are
// not seen.
std::string ItalianRuleG2p::syllable_to_ipa(const std::u32string& s) {
    std::string out;
    const size_t n = s.size();
    // Past the end this gives 0, which equals no letter, so the rules can look three letters ahead
    // without bounds tests of their own.
    const auto at = [&](size_t k) -> char32_t { return k < n ? s[k] : 0; };
    // Rules 3, 4, 8 and 9 take the front vowel too when it is an 'i' before a vowel.
    const auto front_taken = [&](size_t i) -> size_t { return (at(i + 2) == U'i' && is_vowel(at(i + 3))) ? 3 : 2; };
    size_t i = 0;
    while (i < n) {
        const char32_t c = s[i];
        const char32_t c1 = at(i + 1);
        const char32_t c2 = at(i + 2);
        if (c == U'-') {
            i += 1;
        } else if (c == U'z' && c1 == U'z') {
            out += "tt͡s";
            i += 2;
        } else if (c == U'c' && c1 == U'c' && is_front_vowel(c2)) {
            out += "tt͡ʃ";
            i += front_taken(i);
        } else if (c == U'g' && c1 == U'g' && is_front_vowel(c2)) {
            out += "dd͡ʒ";
            i += front_taken(i);
        } else if (c == U'g' && c1 == U'n') {
            out += "ɲɲ";
            i += 2;
        } else if (c == U'g' && c1 == U'l' && c2 == U'i' && (i + 3 == n || is_gli_vowel(at(i + 3)))) {
            // In "glia" the "i" belongs to the spelling of the consonant and is consumed with it,
            // which leaves "ʎa".
            out += "ʎ";
            i += 3;
        } else if (c == U'c' && c1 == U'h') {
            out += "k";
            i += 2;
        } else if (c == U'g' && c1 == U'h' && is_front_vowel(c2)) {
            out += "ɡ";
            i += front_taken(i);
        } else if (c == U's' && c1 == U'c' && is_front_vowel(c2)) {
            // "scia" gives "ʃa", while "sci" keeps its vowel and gives "ʃi".
            out += "ʃ";
            i += front_taken(i);
        } else if (c == U's' && c1 == U'c' && is_back_vowel(c2)) {
            out += "sk";
            i += 2;
        } else if (c == U'q' && c1 == U'u') {
            // The "u" is consumed as the glide, so "qua" gives "kwa"; left over, it would be read
            // as a vowel.
            out += "kw";
            i += 2;
        } else if (c == U'g' && c1 == U'u' && is_front_vowel(c2)) {
            out += "ɡ";
            i += 2;
        } else if (c == U'c' && c1 == U'i' && is_vowel(c2)) {
            // Has to stand before the rule for a plain "c" before a front vowel, which takes only
            // the "c": "cia" would then give "t͡ʃia" instead of "t͡ʃa".
            out += "t͡ʃ";
            i += 2;
        } else if (c == U'g' && c1 == U'i' && is_vowel(c2)) {
            // The same order holds for "g": "gio" gives "d͡ʒo", and "ge" falls to the later rule,
            // which leaves the "e" to be read.
            out += "d͡ʒ";
            i += 2;
        } else if (c == U'c' && is_front_vowel(c1)) {
            out += "t͡ʃ";
            i += 1;
        } else if (c == U'g' && is_front_vowel(c1)) {
            out += "d͡ʒ";
            i += 1;
        } else if (c == U'h') {
            // An "h" that no spelling above has taken is silent.
            i += 1;
        } else if (!is_vowel(c) && c1 == c) {
            const bool doubled = std::u32string_view(U"bcdfglmnpstv").find(c) != std::u32string_view::npos;
            append_utf8(out, c);
            if (doubled) append_utf8(out, c);
            i += 2;
        } else if (c == U'c' || c == U'q') {
            out += "k";
            i += 1;
        } else if (c == U'g') {
            out += "ɡ";
            i += 1;
        } else if (c == U's' || c == U'z') {
            const bool voiced = i > 0 && is_vowel(s[i - 1]) && next_non_h_is_vowel(s, i + 1);
            out += c == U's' ? (voiced ? "z" : "s") : (voiced ? "d͡ʒ" : "t͡s");
            i += 1;
        } else if (c == U'x') {
            out += "ks";
            i += 1;
        } else if (c == U'j' || c == U'w' || c == U'k') {
            append_utf8(out, c);
            i += 1;
        } else if (is_vowel(c)) {
            const char32_t b = base_vowel(c);
            const bool then_u = c1 == U'u' || c1 == U'ù' || c1 == U'ú';
            const bool then_i = c1 == U'i' || c1 == U'ì' || c1 == U'í';
            const char* glide = nullptr;
            // a, e or o with a following i or u is read as vowel and glide, and both letters are
            // consumed: "cau" gives "kaw", "noi" gives "noj". Syllables from syllabify do not
            // bring an accented second vowel here, since is_hiatus parts such pairs.
            if (b == U'a') glide = then_u ? "aw" : then_i ? "aj" : nullptr;
            if (b == U'e') glide = then_u ? "ɛw" : then_i ? "ej" : nullptr;
            if (b == U'o') glide = then_u ? "ow" : then_i ? "oj" : nullptr;
            if (glide != nullptr) {
                out += glide;
                i += 2;
                continue;
            }
            // Only è and ò are read as open vowels; é, ó and the unaccented letters give "e" and
            // "o".
            switch (c) {
                case U'è': out += "ɛ"; break;
                case U'ò': out += "ɔ"; break;
                default: append_utf8(out, b); break;
            }
            i += 1;
        } else if (std::u32string_view(U"bdflmnprtv").find(c) != std::u32string_view::npos) {
            append_utf8(out, c);
            i += 1;
        } else {
            // A letter without a rule, such as a single "y", is dropped. The index still has to
            // move on, or the loop would not end.
            i += 1;
        }
    }
    return out;
}

std::string ItalianRuleG2p::mark_stressed_syllable(std::string ipa) {
    // Older marks are cleared first, so the result carries a single one.
    erase_all(ipa, kPrimaryStress);
    erase_all(ipa, kSecondaryStress);
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(ipa, i, cp, length)) {
        if (is_mark_vowel(cp)) break;
        i += length;
    }
    // The mark goes before the vowel and not before the syllable: in "kaw" it stands between "k"
    // and "aw". Without a vowel the scan stops at the end of the text and the mark goes to the
    // front.
    ipa.insert(i < ipa.size() ? i : 0, kPrimaryStress);
    return ipa;
}

// ---- Number words ----

std::string ItalianRuleG2p::number_to_words(std::string_view digits) {
    return spell_digit_string(digits, kUnitWords, cardinal_words);
}

void ItalianRuleG2p::below_1_000_000(int n, std::vector<std::string>& tokens) {
    if (n < 1 || n > 999999) throw std::out_of_range("below_1_000_000");
    if (n >= 1000) {
        // 21345 gives "ventunomila", "trecento", "quarantacinque": the thousands are one word and
        // the rest follows as separate tokens.
        thousands_multiplier(n / 1000, tokens);
        // Without this return tokens_0_999(0) would add "zero" to the round thousands.
        if (n % 1000 == 0) return;
        n %= 1000;
    }
    tokens_0_999(n, tokens);
}

void ItalianRuleG2p::thousands_multiplier(int m, std::vector<std::string>& tokens) {
    if (m < 1 || m > 999) throw std::out_of_range("thousands_multiplier");
    if (m == 1) {
        tokens.emplace_back("mille");
    } else if (m <= 9) {
        tokens.emplace_back(kThousandsWords[static_cast<size_t>(m)]);
    } else {
        // From 10 on the multiplier is composed and fused: 250 gives "duecentocinquantamila".
        tokens.push_back(spell_1_999_fused(m) + "mila");
    }
}

void ItalianRuleG2p::tokens_0_999(int n, std::vector<std::string>& tokens) {
    if (n < 0 || n > 999) throw std::out_of_range("tokens_0_999");
    // 0 is allowed here and gives "zero", unlike in spell_1_999_fused, which throws for it.
    if (n < 100) {
        tokens.push_back(under_100(n));
        return;
    }
    tokens.push_back(n / 100 == 1 ? std::string("cento") : hundred_head(n / 100));
    // Hundreds and rest stay two tokens, so 250 gives "duecento" and "cinquanta".
    if (n % 100 != 0) tokens.push_back(under_100(n % 100));
}

std::string ItalianRuleG2p::spell_1_999_fused(int n) {
    if (n < 1 || n > 999) throw std::out_of_range("spell_1_999_fused");
    if (n < 100) return under_100(n);
    std::string word = hundred_head(n / 100);
    if (n % 100 != 0) word += under_100(n % 100);
    return word;
}

std::string ItalianRuleG2p::hundred_head(int h) {
    if (h < 1 || h > 9) throw std::out_of_range("hundred_head");
    return std::string(kHundredsPrefixes[static_cast<size_t>(h)]) + "cento";
}

std::string ItalianRuleG2p::under_100(int n) {
    if (n < 0 || n > 99) throw std::out_of_range("under_100");
    if (n < 10) return std::string(kUnitWords[static_cast<size_t>(n)]);
    if (n < 20) return std::string(kTeenWords[static_cast<size_t>(n - 10)]);
    const std::string tens(kTensWords[static_cast<size_t>(n / 10)]);
    const int u = n % 10;
    // The tens lose their last vowel before "uno" and "otto": "ventuno", "trentotto". Cutting one
    // byte cuts one letter, as these words are ASCII, and n is at least 20 here, so the word is
    // not empty.
    const std::string stem = tens.substr(0, tens.size() - 1);
    const bool ends_in_i = tens.back() == 'i';
    switch (u) {
        case 0: return tens;
        case 1: return stem + "uno";
        case 8: return stem + "otto";
        // The endings put back the vowel the stem lost: 23 gives "ventitré", 33 "trentatré". The
        // accent matters to the letter rules: stressed_syllable takes the last syllable because of
        // it, and would otherwise take the one before.
        case 3: return stem + (ends_in_i ? "itré" : "atré");
        // "venti" needs its "i" back and the other tens their "a": 26 gives "ventisei", 36
        // "trentasei".
        case 6: return stem + (ends_in_i ? "isei" : "asei");
        case 7: return stem + (ends_in_i ? "isette" : "asette");
        default: return tens + std::string(kUnitWords[static_cast<size_t>(u)]);
    }
}

// ---- Registry ----

std::optional<RuleG2pSelection> try_make_italian_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    // The flags are filled by position, so their order here must follow the fields of
    // RuleG2pFlags.
    return ItalianRuleG2p::select(dialect, options,
                                  RuleG2pFlags{options.italian_with_stress, options.italian_vocoder_stress,
                                               options.italian_expand_cardinal_digits});
}

}  // namespace ostrevane_tts
