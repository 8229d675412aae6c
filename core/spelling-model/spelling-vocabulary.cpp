/*
 * Turns a recognised phrase into a spelling action and settles it against the letter classifier's
 * prediction. A phrase is normalised, compared as a whole with the command words, stripped of a
 * leading case word and then looked up as a symbol, an "as in" form or a number. The resolver
 * combines that result with the prediction, letting commands through untouched. The word tables
 * are built once on first use, and lookups work because their keys have the same form as
 * normalised speech.
 */
#include "core/spelling-model/spelling-vocabulary.h"

#include <algorithm>
#include <map>

#include "core/spelling-model/spelling-model.h"

namespace {

using WordMap = std::unordered_map<std::string, std::string>;
using WordSet = std::unordered_set<std::string>;

// Written by output symbol for easy editing, then flipped into a map from spoken form to symbol.
// Keys must look as normalize_spoken_text leaves text: lower case, single spaces, no quotes or
// sentence marks. Hyphens survive normalising, which is why "x-ray", "xray" and "x ray" are
// separate keys.
const WordMap& letter_table() {
    static const WordMap table = [] {
        const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
            {"a", {"a", "ay", "hey", "aye", "alpha", "alfa"}},
            {"b", {"b", "bee", "bravo"}},
            {"c", {"c", "see", "sea", "charlie"}},
            {"d", {"d", "dee", "delta"}},
            {"e", {"e", "echo"}},
            {"f", {"f", "ef", "eff", "foxtrot", "fox trot"}},
            {"g", {"g", "gee", "golf"}},
            {"h", {"h", "aitch", "hotel"}},
            {"i", {"i", "eye", "india"}},
            {"j", {"j", "jay", "juliet", "juliett"}},
            {"k", {"k", "kay", "okay", "ok", "kilo"}},
            {"l", {"l", "el", "ell", "lima"}},
            {"m", {"m", "em", "mike"}},
            {"n", {"n", "en", "and", "november"}},
            {"o", {"o", "oh", "oscar"}},
            {"p", {"p", "pee", "papa"}},
            {"q", {"q", "queue", "cue", "quebec"}},
            {"r", {"r", "are", "ar", "ah", "uh-huh", "aww", "awe", "romeo"}},
            {"s", {"s", "es", "ess", "sierra"}},
            {"t", {"t", "tee", "tango"}},
            {"u", {"u", "you", "uniform"}},
            {"v", {"v", "vee", "victor"}},
            {"w", {"w", "double u", "double you", "whiskey", "whisky"}},
            {"x", {"x", "ex", "x-ray", "xray", "x ray"}},
            {"y", {"y", "why", "wye", "yankee"}},
            {"z", {"z", "zee", "zed", "zet", "zulu"}},
            {"0", {"zero", "0"}},
            {"1", {"one", "won", "1"}},
            {"2", {"two", "to", "too", "2"}},
            {"3", {"three", "3"}},
            {"4", {"four", "for", "4"}},
            {"5", {"five", "5"}},
            {"6", {"six", "6"}},
            {"7", {"seven", "7"}},
            {"8", {"eight", "ate", "8"}},
            {"9", {"nine", "niner", "9"}},
            {".", {"period", "dot", "full stop", "point"}},
            {",", {"comma"}},
            {":", {"colon"}},
            {";", {"semicolon", "semi colon"}},
            {"!", {"exclamation mark", "exclamation point", "exclamation", "bang"}},
            {"?", {"question mark"}},
            {"(", {"open parenthesis", "left parenthesis", "open paren", "left paren"}},
            {")", {"close parenthesis", "right parenthesis", "close paren", "right paren"}},
            {"[", {"open bracket", "left bracket"}},
            {"]", {"close bracket", "right bracket"}},
            {"{", {"open brace", "left brace", "open curly", "left curly"}},
            {"}", {"close brace", "right brace", "close curly", "right curly"}},
            {"@", {"at sign", "at", "at symbol"}},
            {"#", {"hash", "hashtag", "pound sign", "number sign", "pound"}},
            {"$", {"dollar sign", "dollar"}},
            {"%", {"percent", "percent sign", "per cent"}},
            {"^", {"caret", "carrot", "hat"}},
            {"&", {"ampersand", "and sign"}},
            {"*", {"asterisk", "star"}},
            {"-", {"hyphen", "dash", "minus"}},
            {"_", {"underscore", "under score"}},
            {"+", {"plus", "plus sign"}},
            {"=", {"equals", "equal sign", "equals sign"}},
            {"|", {"pipe", "vertical bar"}},
            {"\\", {"backslash", "back slash"}},
            {"/", {"forward slash", "slash"}},
            {"~", {"tilde"}},
            {"`", {"grave", "backtick", "back tick"}},
            {"'", {"apostrophe", "single quote"}},
            {"\"", {"quote", "double quote", "quotation mark"}},
            {" ", {"space"}},
        };
        WordMap map;
        // emplace keeps an existing entry, so a spoken form listed under two symbols would go to
        // the earlier group.
        for (const auto& [output, keys] : groups)
            for (const std::string& key : keys) map.emplace(key, output);
        return map;
    }();
    return table;
}

// Command words are compared in their normalised form, so "that's it" is
// kept as "thats it".
WordSet normalised_set(std::initializer_list<const char*> words) {
    WordSet set;
    for (const char* word : words) set.insert(normalize_spoken_text(word));
    return set;
}

// Also the source of the length-ordered list that interpret walks, so a case word added here
// reaches both.
const WordSet& case_table() {
    static const WordSet table = normalised_set({"upper case", "uppercase", "upper", "capital", "cap", "big", "shift"});
    return table;
}

// Longest first, so that a phrase is tried before its own prefix. With "upper" ahead of "upper
// case", the phrase "upper case a" would leave "case a", which means nothing; this order leaves
// "a". Words of equal length may come in any order, since two different ones cannot both begin the
// same phrase.
const std::vector<std::string>& case_by_length_table() {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> words(case_table().begin(), case_table().end());
        std::stable_sort(words.begin(), words.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        return words;
    }();
    return table;
}

// Recognisers may write one word or two, hence both "backspace" and "back space".
const WordSet& undo_table() {
    static const WordSet table =
        normalised_set({"undo", "delete", "backspace", "back space", "erase", "scratch that", "remove"});
    return table;
}

const WordSet& clear_table() {
    static const WordSet table = normalised_set({"clear", "clear all", "reset", "start over"});
    return table;
}

// These match a whole phrase, so "go" ends the spelling while a longer phrase containing it does
// not.
const WordSet& stop_table() {
    static const WordSet table =
        normalised_set({"stop", "end", "finish", "finished", "done", "complete", "that's it", "submit", "confirm",
                        "i'm done", "all done", "go", "enter"});
    return table;
}

// Each of these is also a spoken letter in the letter table, k or u, but is often said as plain
// speech. resolve_spelling therefore lets the classifier overrule them more easily.
const WordSet& okay_table() {
    static const WordSet table = normalised_set({"okay", "ok", "you"});
    return table;
}

using NumberMap = std::map<std::string, int32_t>;

// "zero" is absent: it adds nothing inside a number, and alone it is found in the letter table.
const NumberMap& ones_words() {
    static const NumberMap table = {{"one", 1}, {"two", 2},   {"three", 3}, {"four", 4}, {"five", 5},
                                    {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9}};
    return table;
}

// "ten" belongs here and not with the tens, because no ones word may follow it.
const NumberMap& teens_words() {
    static const NumberMap table = {{"ten", 10},      {"eleven", 11},  {"twelve", 12},   {"thirteen", 13},
                                    {"fourteen", 14}, {"fifteen", 15}, {"sixteen", 16},  {"seventeen", 17},
                                    {"eighteen", 18}, {"nineteen", 19}};
    return table;
}

const NumberMap& tens_words() {
    static const NumberMap table = {{"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
                                    {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
    return table;
}

// Plain ASCII tests keep the result independent of the locale; the range from tab to carriage
// return covers the newline and both feeds.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Lets two readings be compared without regard to case. Text with anything but letters in it is
// returned unchanged.
std::string lower_if_letters(const std::string& text) {
    if (!is_all_letters(text)) return text;
    std::string result = text;
    for (char& c : result) c = lower(c);
    return result;
}

}  // namespace

// One pass that lowers letters, drops quotes and sentence marks and reduces each run of spaces to
// one, turning "  That's  it! " into "thats it". Text made only of dropped characters comes out
// empty.
std::string normalize_spoken_text(const std::string& text) {
    std::string out;
    bool pending_space = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // In UTF-8 the curly quotes are E2 80 followed by 98, 99, 9C or 9D. Skipping two bytes
        // here and one in the loop header removes all three, so a curly apostrophe matches like a
        // straight one.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const unsigned char third = static_cast<unsigned char>(text[i + 2]);
            if (third == 0x98 || third == 0x99 || third == 0x9C || third == 0x9D) {
                i += 2;
                continue;
            }
        }
        // Dropped marks leave no space behind: "U.S." becomes "us", and "a,b" becomes "ab".
        if (c == '.' || c == ',' || c == '!' || c == '?' || c == '"' || c == '\'') continue;
        if (is_ascii_space(static_cast<char>(c))) {
            // A space is only noted here and is written before the next kept character, so leading
            // and trailing spaces never reach the output.
            if (!out.empty()) pending_space = true;
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
        }
        // Bytes outside ASCII pass through unchanged.
        out.push_back(lower(static_cast<char>(c)));
    }
    return out;
}

// Runs of spaces produce no empty words, so callers may read the first character of any word.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (is_ascii_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is cleared before reuse.
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Empty text is not a number, though all_of alone would say yes.
bool is_all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_all_letters(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_letter);
}

bool is_single_letter(const std::string& text) { return text.size() == 1 && is_ascii_letter(text[0]); }

// Carries the upper case of what was heard over to the classifier's letter: "b" with heard "D"
// gives "B". If either side is not a single letter, the letter is returned as it is.
std::string match_letter_case(const std::string& letter, const std::string& heard) {
    if (is_single_letter(letter) && is_single_letter(heard) && heard[0] >= 'A' && heard[0] <= 'Z')
        return std::string(1, upper(letter[0]));
    return letter;
}

void trim_spaces(std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    // Text of nothing but spaces has no first position to cut from and becomes empty.
    if (begin == std::string::npos) {
        text.clear();
        return;
    }
    const size_t end = text.find_last_not_of(' ');
    text = text.substr(begin, end - begin + 1);
}

// Reads an optional hundreds part, then a teen, a tens word with an optional ones word, or a ones
// word alone. "two hundred and forty-five" becomes two, hundred, forty, five and adds up as 200 +
// 40 + 5 = 245. Any word that does not fit makes the whole phrase no number.
std::optional<int32_t> parse_number_words(const std::string& phrase) {
    std::string spaced = phrase;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::vector<std::string> words;
    for (std::string& word : split_words(spaced))
        if (word != "and") words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    // Makes "a hundred" read as "one hundred".
    if (words[0] == "a") words[0] = "one";
    const NumberMap& ones = ones_words();
    const size_t n = words.size();
    int32_t value = 0;
    size_t i = 0;
    if (ones.count(words[0]) > 0 && n > 1 && words[1] == "hundred") {
        value = ones.at(words[0]) * 100;
        i = 2;
    } else if (words[0] == "hundred") {
        value = 100;
        i = 1;
    }
    // Of the ones words just "one" may stand before "thousand", and nothing may follow: "two
    // thousand" and "one thousand five" give none.
    if (i < n && ones.count(words[i]) > 0 && i + 1 < n && words[i + 1] == "thousand") {
        if (words[i] == "one" && i + 2 == n) return value + 1000;
        return std::nullopt;
    }
    if (i == 0 && words[0] == "thousand") {
        if (n == 1) return 1000;
        return std::nullopt;
    }
    if (i < n) {
        if (auto teen = teens_words().find(words[i]); teen != teens_words().end()) {
            value += teen->second;
            ++i;
        } else if (auto ten = tens_words().find(words[i]); ten != tens_words().end()) {
            value += ten->second;
            ++i;
            // The index moves on only if a ones word is there, so "twenty ten" leaves "ten" unread
            // and is refused below.
            if (i < n && ones.count(words[i]) > 0) value += ones.at(words[i++]);
        } else if (ones.count(words[i]) > 0) {
            value += ones.at(words[i++]);
        }
    }
    // Words left over mean the phrase was not one number; "five six" stops here instead of
    // becoming 5.
    if (i < n) return std::nullopt;
    // Values below 10 are left to the letter table, which maps the digit words to single
    // characters.
    if (value < 10 || value > 1000) return std::nullopt;
    return value;
}

// The tables are function-local statics, so the first construction builds them and later ones
// start from the same content.
SpellingVocabulary::SpellingVocabulary()
    : letter_words(letter_table()),
      case_words(case_table()),
      case_words_by_length(case_by_length_table()),
      undo_words(undo_table()),
      clear_words(clear_table()),
      stop_words(stop_table()),
      okay_words(okay_table()) {}

// Takes raw recognised text and normalises it itself, so "OK." matches.
bool SpellingVocabulary::is_okay_word(const std::string& text) const {
    return !okay_words.empty() && okay_words.count(normalize_spoken_text(text)) > 0;
}

// Reads forms such as "b as in boy". The left side must be a known spoken letter and the right
// side one word starting with that letter. The letter meant is what counts, not the way it was
// written: "see as in cat" gives "c". A separator that fails any test passes the phrase on to the
// next one.
std::optional<std::string> SpellingVocabulary::parse_letter_as_in(const std::string& phrase) const {
    for (const char* separator : {" as in ", " is for ", " like ", " for "}) {
        const std::string sep = separator;
        const size_t at = phrase.find(sep);
        // Nothing before the separator means that no letter was named.
        if (at == std::string::npos || at == 0) continue;
        std::string left = phrase.substr(0, at);
        std::string right = phrase.substr(at + sep.size());
        trim_spaces(left);
        trim_spaces(right);
        if (left.empty() || right.empty()) continue;
        auto letter = letter_words.find(left);
        // Digits and symbols are refused, so "two for ten" is not taken for a spelled letter.
        if (letter == letter_words.end() || !is_single_letter(letter->second)) continue;
        const std::vector<std::string> words = split_words(right);
        if (words.size() != 1) continue;
        if (lower(words[0][0]) != lower(letter->second[0])) continue;
        return letter->second;
    }
    return std::nullopt;
}

// The table comes first because it holds the short forms the later readers would miss: "for" gives
// "4" and "one" gives "1", which the number parser refuses as below 10. The phrase must already be
// normalised, as the lookup is exact.
std::optional<std::string> SpellingVocabulary::token_to_text(const std::string& phrase) const {
    if (auto found = letter_words.find(phrase); found != letter_words.end()) return found->second;
    if (auto letter = parse_letter_as_in(phrase)) return letter;
    if (auto number = parse_number_words(phrase)) return std::to_string(*number);
    if (phrase.empty()) return std::nullopt;
    // Digits are kept as text, so leading zeros survive: "007" stays "007".
    if (is_all_digits(phrase)) return phrase;
    // Lets a single printable ASCII symbol such as "@" stand for itself when the recogniser wrote
    // the character and not its name.
    if (phrase.size() == 1 && phrase[0] >= 32 && phrase[0] <= 126) return phrase;
    return std::nullopt;
}

SpellingResult SpellingVocabulary::interpret(const std::string& text) const {
    const std::string normalised = normalize_spoken_text(text);
    if (normalised.empty()) return {};
    // Commands are tested on the whole phrase before any symbol lookup, so a word added to both a
    // command table and the letter table acts as the command.
    if (stop_words.count(normalised) > 0) return {SpellingAction::Stop, {}};
    if (clear_words.count(normalised) > 0) return {SpellingAction::Clear, {}};
    if (undo_words.count(normalised) > 0) return {SpellingAction::Undo, {}};
    std::string rest = normalised;
    bool upper_case = false;
    for (const std::string& word : case_words_by_length) {
        // A case word with nothing after it names no character and gives the default result.
        if (normalised == word) return {};
        // The length test guarantees at least one character after the space, and the space test
        // keeps "cape" from matching "cap".
        if (normalised.size() > word.size() + 1 && normalised.compare(0, word.size(), word) == 0 &&
            normalised[word.size()] == ' ') {
            rest = normalised.substr(word.size() + 1);
            trim_spaces(rest);
            upper_case = true;
            break;
        }
    }
    std::optional<std::string> item = token_to_text(rest);
    if (!item || item->empty()) return {};
    // Case applies to single letters alone: "capital b" gives "B", while "shift one" still gives
    // "1".
    if (upper_case && is_single_letter(*item)) (*item)[0] = upper((*item)[0]);
    return {SpellingAction::Text, *item};
}

// Weighs the phrase's own reading against the classifier's prediction. The prediction may be null,
// in which case the reading stands or, without one, the default result is returned.
SpellingResult resolve_spelling(const std::string& heard_text, const SpellingResult& text_result,
                                const SpellingPrediction* prediction, const SpellingVocabulary& vocabulary) {
    if (text_result.action == SpellingAction::Stop || text_result.action == SpellingAction::Clear ||
        text_result.action == SpellingAction::Undo)
        return text_result;
    std::optional<std::string> reading;
    if (text_result.action == SpellingAction::Text) reading = text_result.text;
    if (prediction == nullptr) {
        if (reading) return {SpellingAction::Text, *reading};
        return {};
    }
    // Heard "you" reads as "u", but with a prediction of "q" at 0.4 that reading is dropped and
    // "q" is returned. Below 0.3 the reading stays in play.
    if (reading && prediction->score >= 0.3f && vocabulary.is_okay_word(heard_text)) reading.reset();
    // Without a reading the prediction is taken whatever its score.
    if (!reading) return {SpellingAction::Text, prediction->text};
    // On agreement the reading is returned because it carries the case: "B" against a predicted
    // "b" stays "B".
    if (lower_if_letters(*reading) == lower_if_letters(prediction->text)) return {SpellingAction::Text, *reading};
    const bool reading_digits = is_all_digits(*reading);
    const bool predicted_digits = is_all_digits(prediction->text);
    // When just one side is digits, that side wins at any score: "8" against "a" gives "8"
    // whichever of the two heard it.
    if (reading_digits != predicted_digits)
        return {SpellingAction::Text, reading_digits ? *reading : prediction->text};
    // Both are digits or neither is, so the score decides. With reading "D" and prediction "b", a
    // score of 0.4 keeps "D", while 0.7 gives "B", the predicted letter in the case that was
    // heard.
    if (prediction->score < 0.5f) return {SpellingAction::Text, *reading};
    return {SpellingAction::Text, match_letter_case(prediction->text, *reading)};
}
