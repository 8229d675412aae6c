/*
 * Turns French text into IPA and builds the converter that does it. text_to_ipa cleans the text
 * and hands it to words_to_ipa, which spells out digits, cuts the text into tokens and makes two
 * passes: the first gives each word its own IPA and tag, the second links neighbours and sets the
 * stress again. The constructors fill the lexicon, flags and word lists that these const methods
 * read, so loading must come before any conversion. The number-word functions feed the digit
 * expansion, and the factory at the end picks a constructor by where the lexicon and the word
 * lists come from.
 */
#include "core/ostrevane-tts/src/lang-specific/french-rule-g2p.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/ostrevane-tts/src/lang-specific/french-letter-rules.h"
#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/model-bundles.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/folder-listing.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

namespace fs = std::filesystem;

namespace {


bool is_one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// The letters the French keys keep (after lower-casing), apostrophe and
// hyphen aside.
bool is_key_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || is_one_of(c, U"àâäæçèéêëîïôùûüÿœ"); }

// The word lower-cased, with only the key letters, '-' and, when asked, "'".
std::string key_letters(std::string_view word, bool keep_apostrophe) {
    std::string key;
    key.reserve(word.size());
    for (const char32_t c : utf8_to_utf32(word)) {
        const uint32_t lower = FrenchRuleG2p::lower_code_point(c);
        if (is_key_letter(lower) || lower == '-' || (keep_apostrophe && lower == '\'')) append_utf8(key, lower);
    }
    return key;
}

// Looks at ASCII capitals only: a word whose sole capital is "É" still counts as lower case, and
// so does an empty one.
bool is_lower_case_word(std::string_view word) {
    return std::none_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The same normalisation that word_to_ipa applies before its lookup, so keys made with it match
// the keys looked up.
std::string lexicon_key(std::string_view word) { return FrenchRuleG2p::normalize_word(word); }

// Works byte by byte. The bytes of a multi-byte UTF-8 letter lie outside A-Z and pass through, so
// "É" stays a capital here; lower_text is the one that lowers it.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool is_blank_byte(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Counts occurrences that do not overlap. The piece must not be empty, because the search would
// then never move forward.
size_t count_of(std::string_view text, std::string_view piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// A run of blanks, of word characters, or of anything else.
struct Token {
    // A view into the text given to split_tokens, which must outlive the token.
    std::string_view text;
    // True only for word characters; blanks and other runs both have false.
    bool word = false;
};

// Each token is as long as its kind allows, and the tokens in order join up to the text again:
// "Oui, 3 ans" gives "Oui", ",", " ", "3", " ", "ans". words_to_ipa relies on this to rebuild the
// spacing and punctuation.
std::vector<Token> split_tokens(std::string_view text) {
    std::vector<Token> tokens;
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    const auto kind = [](uint32_t c) { return is_frame_blank(c) ? 0 : FrenchRuleG2p::is_word_code_point(c) ? 1 : 2; };
    // Ends as soon as decode_utf8_at returns false, so nothing after that point would get a token.
    while (decode_utf8_at(text, i, cp, length)) {
        const size_t begin = i;
        const int first = kind(cp);
        i += length;
        while (decode_utf8_at(text, i, cp, length) && kind(cp) == first) i += length;
        tokens.push_back(Token{text.substr(begin, i - begin), first == 1});
    }
    return tokens;
}

}  // namespace

// ---- Construction ----

const LexiconLanguage& FrenchLanguage::language() {
    // A function-local static, so it is built once, on the first call, and later calls share the
    // same object.
    static const LexiconLanguage french{"French", "fr-FR", "fr/dict.tsv", "french_dict_path", RuleG2pBackend::French,
                                        "French G2P: cannot read lexicon ", {"fr", "fr-FR", "fr_fr", "french"},
                                        {"fr", "fr-fr", "french"}, lexicon_key, is_lower_case_word, true};
    return french;
}

// Takes the word lists from memory, so csv_dir() stays an empty path.
FrenchRuleG2p::FrenchRuleG2p(std::string lexicon_text, std::unordered_map<std::string, std::string> pos_files,
                             FrenchG2pFlags flags)
    : LexiconRuleG2p(std::move(lexicon_text), flags) {
    load_pos_csv_files(pos_files, pos_words_);
}

FrenchRuleG2p::FrenchRuleG2p(std::string lexicon_text, fs::path csv_dir, FrenchG2pFlags flags)
    : LexiconRuleG2p(std::move(lexicon_text), flags), csv_dir_(std::move(csv_dir)) {
    // Reads the member, not the parameter, which has already been moved from.
    load_pos_csv_dir(csv_dir_, pos_words_);
}

FrenchRuleG2p::FrenchRuleG2p(const fs::path& lexicon_file, fs::path csv_dir, FrenchG2pFlags flags)
    : LexiconRuleG2p(lexicon_file, flags), csv_dir_(std::move(csv_dir)) {
    load_pos_csv_dir(csv_dir_, pos_words_);
}

FrenchRuleG2p::FrenchRuleG2p(const fs::path& lexicon_file, fs::path csv_dir)
    : FrenchRuleG2p(lexicon_file, std::move(csv_dir), FrenchG2pFlags{}) {}

std::string FrenchRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) {
    text = clean_utf8_text(std::move(text));
    return words_to_ipa(text, flags_.expand_cardinal_digits, trace);
}

// ---- Text and words ----

std::string FrenchRuleG2p::words_to_ipa(const std::string& original, bool expand,
                                        std::vector<G2pWordTrace>* trace) const {
    // Digits are spelled out before the split, so that the number words become ordinary words with
    // their own tags and liaison. Since '-' is a word character, "21" ends up as the single word
    // "vingt-et-un".
    const std::string text = expand && flags_.expand_cardinal_digits ? expand_digits(original) : original;
    const std::vector<Token> tokens = split_tokens(text);
    std::vector<std::string> words;
    for (const Token& token : tokens)
        if (token.word) words.emplace_back(token.text);

    // First pass: each word's own IPA (empty when it has none) and its tag.
    std::vector<std::string> ipas(words.size());
    std::vector<std::optional<std::string>> tags(words.size());
    std::optional<std::string> previous;
    const auto listed_determiners = pos_words_.find("DET");
    for (size_t k = 0; k < words.size(); ++k) {
        // No expansion at this level: word_to_ipa expands digits by calling back into this method,
        // and the false keeps the two from recursing. A digit run still left in the text has an
        // empty key and so gives "".
        ipas[k] = word_to_ipa(words[k], false);
        tags[k] = choose_pos(words[k], pos_words_, previous);
        if (tags[k]) {
            previous = tags[k];
            continue;
        }
        // A word without a tag can still count as a determiner for the next word's tag choice. Its
        // own tag stays empty, and liaison_kind checks determiners() again for that case.
        const std::string lower = ascii_lower(words[k]);
        const bool listed = listed_determiners != pos_words_.end() && listed_determiners->second.count(lower) != 0;
        previous = listed || determiners().count(lower) != 0 ? std::optional<std::string>("DET") : std::nullopt;
    }

    // Liaison, decided on the first pass's IPA, then the final stress.
    std::vector<std::string> finals = ipas;
    if (flags_.liaison) {
        for (size_t k = 0; k < words.size(); ++k) {
            std::string current = ipas[k];
            if (k + 1 < words.size()) {
                int kind = liaison_kind(tags[k], tags[k + 1], words[k], flags_.liaison_optional);
                if (kind == 0 && !tags[k] && ascii_lower(words[k]) == "et") kind = 2;
                if (kind == 2 || (kind == 1 && flags_.liaison_optional))
                    current = apply_liaison(std::move(current), ipas[k + 1], words[k], words[k + 1]);
            }
            // Moves the stress to the last vowel again after the link. IPA with two or more marks,
            // such as a hyphenated word whose pieces each have one, is left alone.
            if (flags_.with_stress && count_of(current, kPrimaryStress) < 2) current = apply_final_stress(current);
            finals[k] = std::move(current);
        }
    }

    std::string out;
    out.reserve(text.size() * 2);
    bool last_was_word = false;
    size_t next_word = 0;
    for (const Token& token : tokens) {
        if (token.word) {
            if (last_was_word) out.push_back(' ');
            // The words were collected from the same tokens in the same order, so this counter
            // stays in step with them.
            const std::string& ipa = finals[next_word++];
            out += ipa;
            last_was_word = true;
            if (trace != nullptr)
                trace->push_back(G2pWordTrace{std::string(token.text), normalize_word(token.text), 2, ipa});
        } else {
            // Only a run made wholly of ASCII blanks shrinks to one space; every other run is
            // copied as it stands. A word without IPA adds nothing between its two spaces, which
            // is left for collapse_spaces.
            if (std::all_of(token.text.begin(), token.text.end(), is_blank_byte)) {
                out.push_back(' ');
            } else {
                out.append(token.text);
            }
            last_was_word = false;
        }
    }
    return collapse_spaces(out);
}

std::string FrenchRuleG2p::word_to_ipa(const std::string& word) const {
    return word_to_ipa(word, flags_.expand_cardinal_digits);
}

// Tries the sources in turn and stops at the first that has the word. The lexicon and the built-in
// table are searched by the normalised key, but the number table and the letter rules get the
// trimmed word itself.
std::string FrenchRuleG2p::word_to_ipa(const std::string& raw, bool expand) const {
    const std::string word = trim_blanks(raw);
    if (word.empty()) return "";
    if (expand && flags_.expand_cardinal_digits && is_digit_string(word)) {
        const std::string spelled = number_to_words(word);
        // The result may be several words, hence the detour through words_to_ipa. number_to_words
        // returns a run of seven or more digits unchanged; such a word goes on to the empty-key
        // test below and gives "".
        if (spelled != word) return words_to_ipa(spelled, false, nullptr);
    }
    const std::string key = normalize_word(word);
    if (key.empty()) return "";

    std::optional<std::string> pronunciation = lookup_lexicon(lexicon_, key);
    bool from_number_table = false;
    if (!pronunciation) {
        const auto& builtin = builtin_pronunciations();
        if (const auto it = builtin.find(key); it != builtin.end()) pronunciation = it->second;
    }
    if (!pronunciation) {
        const auto& numbers = french_number_word_ipa();
        if (const auto it = numbers.find(ascii_lower(word)); it != numbers.end()) {
            pronunciation = it->second;
            from_number_table = true;
        }
    }
    if (!pronunciation) {
        if (!flags_.oov_rules) return "";
        pronunciation = french_oov_word_to_ipa(word, flags_.with_stress);
    }
    if (pronunciation->empty()) return "";
    // Lexicon entries may carry marks of their own, so they are removed even though none were
    // added here.
    if (!flags_.with_stress) return strip_stress_marks(*pronunciation);
    // The number table's IPA already has its stress mark, unlike a lexicon entry, whose marks are
    // set afresh below.
    if (from_number_table) return std::move(*pronunciation);
    return apply_final_stress(*pronunciation);
}

std::string FrenchRuleG2p::apply_final_stress(const std::string& ipa) {
    if (std::all_of(ipa.begin(), ipa.end(), is_blank_byte)) return ipa;
    // Each piece is stressed on its own. The recursion goes one level deep, as the pieces contain
    // no hyphen.
    if (ipa.find('-') != std::string::npos) {
        std::vector<std::string> pieces = split_nonempty(ipa, '-');
        for (std::string& piece : pieces) piece = apply_final_stress(piece);
        return join_with(pieces, "-");
    }
    std::string s = strip_stress_marks(ipa);
    if (s.empty()) return ipa;
    size_t last_span = 0;
    // Walks the bytes and remembers where the last nucleus starts. The mark goes right before that
    // vowel, not before its syllable: in "ami" the matches are at 0 and 2, which gives "amˈi".
    // Without a match last_span stays 0 and the mark goes in front.
    for (size_t p = 0; p < s.size();) {
        size_t matched = 0;
        for (const std::string& nucleus : vowel_nuclei()) {
            if (std::string_view(s).substr(p).starts_with(nucleus)) {
                matched = nucleus.size();
                break;
            }
        }
        if (matched == 0) {
            ++p;
        } else {
            last_span = p;
            p += matched;
        }
    }
    s.insert(last_span, kPrimaryStress);
    return s;
}

// Decides where split_tokens cuts. The set is wider than the letters a key keeps, so a character
// can belong to a word and still be missing from its key. The typographic apostrophe U+2019 and
// combining accents are not in it, so a word is split around them.
bool FrenchRuleG2p::is_word_code_point(uint32_t c) {
    if (c < 0x80)
        return c == '-' || c == '\'' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c < 0x100) {
        // U+00D7 and U+00F7 are the multiplication and division signs, which sit among the Latin-1
        // letters.
        if (c >= 0xC0) return c != 0xD7 && c != 0xF7;
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA || c == 0xBC || c == 0xBD ||
               c == 0xBE;
    }
    if (c <= 0x24F) return true;
    // The letters and numbers among the letter-like symbols.
    return c == 0x2102 || c == 0x2107 || (c >= 0x210A && c <= 0x2113) || c == 0x2115 || (c >= 0x2119 && c <= 0x211D) ||
           c == 0x2124 || c == 0x2126 || c == 0x2128 || (c >= 0x212A && c <= 0x212D) || (c >= 0x212F && c <= 0x2139) ||
           (c >= 0x213C && c <= 0x213F) || (c >= 0x2145 && c <= 0x2149) || c == 0x214E;
}

const std::unordered_map<std::string, std::string>& FrenchRuleG2p::builtin_pronunciations() {
    static const std::unordered_map<std::string, std::string> table = {{"est", "ɛ"}, {"a", "a"}};
    return table;
}

const std::vector<std::string>& FrenchRuleG2p::vowel_nuclei() {
    // The nasal vowels first, so that they are taken whole.
    static const std::vector<std::string> nuclei = {"ɑ̃", "ɛ̃", "ɔ̃", "œ̃", "ə", "ɛ", "œ", "ø", "ɔ", "ɑ",
                                                    "æ",  "ɜ",  "a",  "e",  "i", "o", "u", "y", "ɪ", "ʊ"};
    return nuclei;
}

// ---- Tags and liaison ----

const std::vector<std::string>& FrenchRuleG2p::pos_priority() {
    // The order matters, because choose_pos falls back on the first candidate. A word list under a
    // tag missing from here is loaded but never gives a word its tag.
    static const std::vector<std::string> tags = {"DET", "PRON", "PREP", "CONJ", "ADJ", "ADV", "VERB", "NOUN"};
    return tags;
}

const std::unordered_set<std::string>& FrenchRuleG2p::determiners() {
    static const std::unordered_set<std::string> words = {"les", "des",   "ces",      "mes",       "tes",
                                                          "ses", "nos",   "vos",      "leurs",     "aux",
                                                          "quelques",     "plusieurs", "certains", "certaines"};
    return words;
}

// Words that refuse liaison although their IPA may begin with a vowel sound. They are matched
// whole, so "haï", "haïe" and "haïes" each need an entry.
const std::unordered_set<std::string>& FrenchRuleG2p::h_aspire_words() {
    static const std::unordered_set<std::string> words = {
        "hareng",  "harpagon", "harpe",    "hargneux", "hargneusement", "hautain", "haut",       "hâte",     "haïr",
        "haï",     "haïe",     "haïes",    "haïs",     "héros",         "héroïne", "hérisson",   "hérésie",  "hiérarchie",
        "hollande", "honte",   "honteux",  "huit",     "huitième",      "humble",  "humour",     "hurler",   "hutte"};
    return words;
}

// Maps the last written letter to the sound heard in liaison, which can differ from the letter: s,
// x and z give "z", d gives "t" as in "grand ami", f gives "v" as in "neuf ans". The keys are
// single bytes, so an accented last letter finds nothing.
const std::unordered_map<char, std::string>& FrenchRuleG2p::liaison_consonants() {
    static const std::unordered_map<char, std::string> table = {
        {'s', "z"}, {'x', "z"}, {'z', "z"}, {'d', "t"}, {'t', "t"}, {'n', "n"}, {'r', "ʁ"},
        {'l', "l"}, {'f', "v"}, {'c', "k"}, {'p', "p"}, {'g', "ɡ"}, {'m', "m"}, {'b', "b"},
    };
    return table;
}

// Returns the tags in pos_priority order, not in the order the lists were loaded; choose_pos
// depends on that.
std::vector<std::string> FrenchRuleG2p::pos_candidates(const std::string& word, const FrenchPosWords& pos_words) {
    std::vector<std::string> candidates;
    if (pos_words.empty()) return candidates;
    const std::string lower = lower_text(word);
    for (const std::string& tag : pos_priority()) {
        const auto it = pos_words.find(tag);
        if (it != pos_words.end() && it->second.count(lower) != 0) candidates.push_back(tag);
    }
    return candidates;
}

// The previous tag matters only for a word in several lists. One listed as both VERB and NOUN, say
// "porte", becomes NOUN after a determiner and VERB after a pronoun; anywhere else it is VERB,
// which comes first in pos_priority.
std::optional<std::string> FrenchRuleG2p::choose_pos(const std::string& word, const FrenchPosWords& pos_words,
                                                     const std::optional<std::string>& previous) {
    const std::vector<std::string> candidates = pos_candidates(word, pos_words);
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() == 1) return candidates[0];
    const auto has = [&](std::string_view tag) {
        return std::find(candidates.begin(), candidates.end(), tag) != candidates.end();
    };
    if (previous == "DET") {
        if (has("ADJ")) return "ADJ";
        if (has("NOUN")) return "NOUN";
    } else if (previous == "PRON" && has("VERB")) {
        return "VERB";
    }
    return candidates[0];
}

int FrenchRuleG2p::liaison_kind(const std::optional<std::string>& first_tag,
                                const std::optional<std::string>& second_tag, const std::string& first_word,
                                bool liaison_optional) {
    constexpr int kNone = 0;
    constexpr int kRequired = 2;
    const int optional = liaison_optional ? 1 : kNone;
    const std::string w = ascii_lower(first_word);
    if (first_tag == "CONJ" && w == "et") return kRequired;
    // Without a tag only the fixed determiners can link, and only to a word tagged NOUN or ADJ.
    // With no word lists loaded this rule therefore never applies.
    if (!first_tag)
        return determiners().count(w) != 0 && (second_tag == "NOUN" || second_tag == "ADJ") ? kRequired : kNone;
    const std::string& a = *first_tag;
    // A second word that no list knows, such as a name, still links after a tagged pronoun or
    // determiner.
    if (!second_tag) return a == "PRON" || a == "DET" ? kRequired : kNone;
    const std::string& b = *second_tag;
    if (a == "NOUN" && b == "VERB") return kNone;
    if (a == "VERB" && b == "NOUN") return kNone;
    if (a == "PRON" && (b == "VERB" || b == "NOUN")) return kRequired;
    if (a == "DET" && (b == "NOUN" || b == "ADJ")) return kRequired;
    if (a == "DET" && b == "ADV") return optional;
    if (a == "PREP") return optional;
    if (a == "ADJ" && b == "NOUN") return optional;
    return kNone;
}

// Returns the first IPA unchanged unless every test passes. With "lˈe" for "les" before "amˈi",
// the vowel test passes, the final s gives "z", and the result is "lˈez".
std::string FrenchRuleG2p::apply_liaison(std::string first_ipa, const std::string& second_ipa,
                                         const std::string& first_word, const std::string& second_word) {
    // A silent word must not turn into a lone consonant.
    if (trim_blanks(first_ipa).empty()) return first_ipa;
    if (h_aspire_words().count(ascii_lower(second_word)) != 0) return first_ipa;
    if (!ipa_starts_with_vowel(second_ipa)) return first_ipa;
    // Must come before the general rule, which would keep the nasal vowel and append the
    // consonant: "mɔ̃" would become "mɔ̃n" instead of "mɔn".
    if (std::optional<std::string> nasal = nasal_liaison_form(first_word, first_ipa)) return std::move(*nasal);
    // A consonant that is already heard makes the link by itself, as in "avec" read "avɛk".
    if (ipa_ends_with_consonant(first_ipa)) return first_ipa;
    const std::optional<std::string> consonant = liaison_consonant(first_word);
    if (!consonant) return first_ipa;
    std::string_view trimmed(first_ipa);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    // Trailing blanks hide a final consonant from ipa_ends_with_consonant, so it is compared once
    // more without them to avoid doubling it.
    if (trimmed.ends_with(*consonant)) return first_ipa;
    return first_ipa + *consonant;
}

std::optional<std::string> FrenchRuleG2p::nasal_liaison_form(const std::string& word, const std::string& ipa) {
    const std::string w = ascii_lower(word);
    std::string_view nasal;
    std::string_view replacement;
    if (w == "mon" || w == "ton" || w == "son" || w == "bon") {
        nasal = "ɔ̃";
        replacement = "ɔn";
    } else if (w == "un" || w == "aucun" || w == "aucune") {
        nasal = "œ̃";
        replacement = "œn";
    } else if (w == "en") {
        nasal = "ɑ̃";
        replacement = "ɑn";
    }
    // Compares without stress marks but replaces in the marked IPA, so "mˈɔ̃" gives "mˈɔn". A
    // listed word that ends differently gives nullopt: "un" read as "ɛ̃" then takes the appended
    // consonant in apply_liaison and becomes "ɛ̃n".
    if (nasal.empty() || !strip_stress_marks(ipa).ends_with(nasal)) return std::nullopt;
    return replace_last(ipa, nasal, replacement);
}

std::string FrenchRuleG2p::liaison_letters(std::string_view word) { return key_letters(word, false); }

std::optional<std::string> FrenchRuleG2p::liaison_consonant(std::string_view word) {
    std::string k = liaison_letters(word);
    if (k.empty()) return std::nullopt;
    if (k.size() >= 3 && (k.ends_with("ent") || k.ends_with("ont"))) return "t";
    // A final e is skipped to reach the consonant before it: "petite" is looked up by its second
    // t. The length test keeps a lone "e" from becoming empty, which back() below could not take.
    if (k.size() >= 2 && k.back() == 'e') k.pop_back();
    const auto& table = liaison_consonants();
    const auto it = table.find(k.back());
    if (it == table.end()) return std::nullopt;
    return it->second;
}

bool FrenchRuleG2p::ipa_starts_with_vowel(std::string_view ipa) {
    static constexpr std::u32string_view kVowels = U"aeiouyøœɑɔəɛɜɪɶʊ";
    const std::u32string s = utf8_to_utf32(strip_stress_marks(ipa));
    if (s.empty()) return false;
    // A glide counts as a vowel start only when a vowel follows, as in "wazo" for "oiseau".
    // "huit", read "ɥit", would pass too, but apply_liaison has already stopped at h_aspire_words.
    if (is_one_of(s[0], U"jwɥ")) return s.size() >= 2 && s[1] != U'ɶ' && is_one_of(s[1], kVowels);
    return is_one_of(s[0], kVowels);
}

bool FrenchRuleG2p::ipa_ends_with_consonant(std::string_view ipa) {
    const std::string s = strip_stress_marks(ipa);
    // A final U+0303 is the tilde of a nasal vowel. The consonant set below also holds the glides
    // j and ɥ, so a word that ends in one gets nothing appended.
    if (s.empty() || s.ends_with("\xCC\x83")) return false;
    const std::optional<uint32_t> last = code_point_before(s, s.size());
    return last && is_one_of(*last, U"bcdfhjklmnpqrstvwzçŋɟɡɥɲʁʃʒ");
}

std::string FrenchRuleG2p::replace_last(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.rfind(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Unlike normalize_word it drops no character, and unlike ascii_lower it also lowers accented
// capitals.
std::string FrenchRuleG2p::lower_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : utf8_to_utf32(text)) append_utf8(out, lower_code_point(c));
    return out;
}

std::string FrenchRuleG2p::strip_stress_marks(std::string_view ipa) {
    std::string out(ipa);
    erase_all(out, kPrimaryStress);
    erase_all(out, kSecondaryStress);
    return out;
}

// ---- Lexicon and word lists ----

uint32_t FrenchRuleG2p::lower_code_point(uint32_t c) {
    // In Latin-1 each of these capitals lies 0x20 below its small letter: "É" 0xC9 becomes "é"
    // 0xE9. 0xD7 is left out because it is the multiplication sign. Œ and Ÿ do not follow that
    // distance and are handled one by one below.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return c + 0x20;
    if (c == 0x152) return 0x153;
    if (c == 0x178) return 0xFF;
    return c;
}

std::string FrenchRuleG2p::normalize_word(std::string_view word) { return key_letters(word, true); }

std::optional<std::string> FrenchRuleG2p::lookup_lexicon(const RuleLexicon& lexicon, const std::string& key) {
    if (const auto it = lexicon.find(key); it != lexicon.end()) return it->second;
    // Lets an elided form such as "l'" use the entry for "l" when it has none of its own. The
    // length test keeps a lone apostrophe from being looked up as "".
    if (key.size() >= 2 && key.back() == '\'')
        if (const auto it = lexicon.find(key.substr(0, key.size() - 1)); it != lexicon.end()) return it->second;
    return std::nullopt;
}

std::string FrenchRuleG2p::csv_first_field(std::string_view line) {
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.empty()) return "";
    if (line[0] != '"') return std::string(line.substr(0, line.find(',')));
    std::string field;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '"') {
            // Inside quotes a comma is ordinary text and a doubled quote stands for one quote. The
            // first single quote ends the field; if there is none, the rest of the line is taken.
            field.push_back(line[i]);
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            ++i;
        } else {
            break;
        }
    }
    return field;
}

void FrenchRuleG2p::load_pos_csv(std::istream& in, const std::string& tag, FrenchPosWords& pos_words) {
    std::string line;
    // The first line is always used up as the header and never read as a word form.
    if (!std::getline(in, line) || line.size() < 4 || line.find("form") == std::string::npos) return;
    std::unordered_set<std::string> forms;
    while (std::getline(in, line)) {
        const std::string field = csv_first_field(line);
        // Tokens contain no blanks, so an entry of several words could never match one.
        if (field.empty() || field == "-" || field.find(' ') != std::string::npos) continue;
        forms.insert(ascii_lower(field));
    }
    // Replaces an earlier list under the same tag instead of merging with it; when no form was
    // usable, the earlier list stays.
    if (!forms.empty()) pos_words[tag] = std::move(forms);
}

void FrenchRuleG2p::load_pos_csv_dir(const fs::path& folder, FrenchPosWords& pos_words) {
    pos_words.clear();
    const auto absent = [](const fs::file_status& status) {
        return status.type() == fs::file_type::not_found || status.type() == fs::file_type::unknown;
    };
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    // A missing path can also set the error code, so the file type decides: not_found and unknown
    // go on to the directory test and leave the lists empty, while an error with any other type is
    // thrown.
    if (error && !absent(status)) throw fs::filesystem_error("status", folder, error);
    if (!fs::is_directory(status)) return;

    std::vector<fs::path> files;
    // The extension is compared exactly, so "noun.CSV" is passed over.
    for (const ostrevane::FolderEntry& entry : ostrevane::list_folder(folder))
        if (entry.is_regular_file() && entry.path.extension() == ".csv") files.push_back(entry.path);
    for (const fs::path& path : files) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened is skipped without an error. The stem is upper-cased to
        // match pos_priority, so "noun.csv" fills "NOUN".
        if (in) load_pos_csv(in, ascii_upper(ostrevane::path_to_utf8(path.stem())), pos_words);
    }
}

// Tags are used as given, without the upper-casing of the folder version, so the caller must
// already write "NOUN".
void FrenchRuleG2p::load_pos_csv_files(const std::unordered_map<std::string, std::string>& files,
                                       FrenchPosWords& pos_words) {
    pos_words.clear();
    std::vector<std::pair<std::string_view, std::string_view>> sorted(files.begin(), files.end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [tag, text] : sorted) {
        std::istringstream in{std::string(text)};
        load_pos_csv(in, std::string(tag), pos_words);
    }
}

// ---- Number words ----

namespace {

// The index is the number itself, and below_100 builds everything from 17 up out of these.
// unit_word does not check its argument, so callers must keep it at 16 or less.
constexpr std::array<std::string_view, 17> kUnitWords = {"zéro", "un",   "deux", "trois",  "quatre",   "cinq",
                                                         "six",  "sept", "huit", "neuf",   "dix",      "onze",
                                                         "douze", "treize", "quatorze", "quinze", "seize"};
// Indexed by the tens digit minus 2, for 20 to 59 only.
constexpr std::array<std::string_view, 4> kTensWords = {"vingt", "trente", "quarante", "cinquante"};

std::string unit_word(unsigned n) { return std::string(kUnitWords[n]); }

}  // namespace

std::string FrenchRuleG2p::expand_digits(const std::string& text) {
    return expand_digit_runs(text, number_to_words, false);
}

std::string FrenchRuleG2p::number_to_words(std::string_view digits) {
    static constexpr std::array<std::string_view, 10> kDigitNames = {
        kUnitWords[0], kUnitWords[1], kUnitWords[2], kUnitWords[3], kUnitWords[4],
        kUnitWords[5], kUnitWords[6], kUnitWords[7], kUnitWords[8], kUnitWords[9]};
    return spell_digit_string(digits, kDigitNames,
                              [](int value) { return join_words(below_1_000_000(static_cast<unsigned>(value))); });
}

std::vector<std::string> FrenchRuleG2p::below_1_000_000(unsigned n) {
    if (n > 999999) throw std::out_of_range("below_1_000_000");
    if (n < 1000) return below_1000(n);
    std::vector<std::string> words;
    // One thousand is plain "mille" without "un", while 2021 gives "deux", "mille", "vingt-et-un".
    if (const unsigned thousands = n / 1000; thousands != 1) words = below_1000(thousands);
    words.emplace_back("mille");
    if (const unsigned rest = n % 1000; rest != 0)
        for (std::string& word : below_1000(rest)) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> FrenchRuleG2p::below_1000(unsigned n) {
    if (n > 999) throw std::out_of_range("below_1000");
    std::vector<std::string> words;
    // Zero gives no words at all, and below_1_000_000 passes that on for 0; "zéro" comes only from
    // below_100.
    if (n == 0) return words;
    const unsigned hundreds = n / 100;
    const unsigned rest = n % 100;
    if (hundreds == 0) return below_100(rest);
    if (hundreds >= 2) words.push_back(unit_word(hundreds));
    // "cent" takes its s only when multiplied and last: 200 is "deux cents", 201 is "deux cent
    // un", 100 is "cent".
    words.emplace_back(hundreds >= 2 && rest == 0 ? "cents" : "cent");
    if (rest != 0) words.push_back(below_100(rest)[0]);
    return words;
}

// Always returns exactly one word, which below_1000 relies on when it takes element 0. Each case
// assumes the earlier ones have returned, so their order must stay.
std::vector<std::string> FrenchRuleG2p::below_100(unsigned n) {
    if (n > 99) throw std::out_of_range("below_100");
    if (n <= 16) return {unit_word(n)};
    if (n <= 19) return {"dix-" + unit_word(n - 10)};
    if (n < 60) {
        const std::string tens(kTensWords[n / 10 - 2]);
        const unsigned units = n % 10;
        if (units == 0) return {tens};
        if (units == 1) return {tens + "-et-un"};
        return {tens + "-" + unit_word(units)};
    }
    if (n == 60) return {"soixante"};
    if (n == 71) return {"soixante-et-onze"};
    // From 70 on the count continues in the teens: 75 takes unit word 15 and gives
    // "soixante-quinze". Unit words end at 16, so 77 to 79 go through "dix-" below, and 97 to 99
    // likewise.
    if (n <= 76) return {"soixante-" + unit_word(n - 60)};
    if (n <= 79) return {"soixante-dix-" + unit_word(n - 70)};
    // Only the bare 80 has the final s; 81 is "quatre-vingt-un".
    if (n == 80) return {"quatre-vingts"};
    if (n == 90) return {"quatre-vingt-dix"};
    if (n <= 96) return {"quatre-vingt-" + unit_word(n - 80)};
    return {"quatre-vingt-dix-" + unit_word(n - 90)};
}

std::string FrenchRuleG2p::join_words(const std::vector<std::string>& words) { return ostrevane_tts::join_words(words); }

// ---- Factory ----

std::optional<RuleG2pSelection> try_make_french_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    if (!FrenchRuleG2p::matches_dialect(dialect)) return std::nullopt;
    // Filled by position with values that are all bool, so the order must follow the fields of
    // FrenchG2pFlags; a swap would still compile.
    const FrenchG2pFlags flags{options.french_with_stress, options.french_liaison, options.french_liaison_optional,
                               options.french_oov_rules, options.french_expand_cardinal_digits};
    const std::map<std::string, std::string> listed = load_french_pos_lists(options);
    std::unordered_map<std::string, std::string> lists(listed.begin(), listed.end());
    LexiconSource lexicon = find_lexicon(options, "fr/dict.tsv", "French", "french_dict_path");

    RuleG2pSelection selection;
    if (auto* text = std::get_if<std::string>(&lexicon)) {
        // Word lists given in memory take precedence, and the CSV folder is used only when there
        // are none.
        if (!lists.empty()) {
            selection.g2p = std::make_unique<FrenchRuleG2p>(std::move(*text), std::move(lists), flags);
        } else {
            selection.g2p = std::make_unique<FrenchRuleG2p>(std::move(*text), french_csv_dir(options), flags);
        }
    } else {
        const fs::path& path = std::get<fs::path>(lexicon);
        if (!lists.empty()) {
            // No constructor takes a lexicon path together with lists in memory, so the file is
            // read here and passed on as text.
            selection.g2p = std::make_unique<FrenchRuleG2p>(read_file_contents(path), std::move(lists), flags);
        } else {
            selection.g2p = std::make_unique<FrenchRuleG2p>(path, french_csv_dir(options), flags);
        }
    }
    // Always this one name, whichever accepted spelling of the dialect was asked for.
    selection.dialect = "fr-FR";
    selection.backend = RuleG2pBackend::French;
    return selection;
}

}  // namespace ostrevane_tts
