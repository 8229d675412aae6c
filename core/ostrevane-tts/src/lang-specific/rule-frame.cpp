/*
 * Turns raw lexicon lines and digit runs into the lookup keys, pronunciations and number words
 * that the language converters use. Digit expansion works in layers: one loop walks the digit
 * runs, two small matchers decide which runs count, and the expanders copy the text between
 * matches and hand the digits to the caller's speller. Language knowledge enters through function
 * pointers and word tables. The only state kept between calls is a character table built on first
 * use and never changed afterwards.
 */
#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <utf8proc.h>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"

namespace ostrevane_tts {

void load_rule_lexicon(std::istream& in, RuleLexicon& lexicon, LexiconKeyFunction key_of, LowerCaseTest is_lower,
                       PronunciationFunction prepare) {
    // The flag settles who owns a key: an entry from a lower-case word is final, one from any
    // other word can still be replaced once.
    struct Kept {
        std::string pronunciation;
        bool from_lower_case = false;
    };
    // The lines are settled among themselves here before the lexicon is touched, because the
    // lexicon has no place for the lower-case flag.
    std::unordered_map<std::string, Kept> kept;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string word = trim_blanks(std::string_view(line).substr(0, tab));
        if (word.empty()) continue;
        std::string key = key_of(word);
        if (key.empty()) continue;
        std::string pronunciation = trim_blanks(std::string_view(line).substr(tab + 1));
        const bool lower = is_lower(word);
        // If key_of folds case, "Porto" and "porto" meet at one key: the second line replaces the
        // first, and a further "porto" changes nothing.
        auto [it, inserted] = kept.try_emplace(std::move(key));
        if (inserted) {
            it->second = Kept{std::move(pronunciation), lower};
        } else if (lower && !it->second.from_lower_case) {
            it->second = Kept{std::move(pronunciation), true};
        }
    }
    lexicon.reserve(lexicon.size() + kept.size());
    for (auto& [key, entry] : kept) {
        if (lexicon.contains(key)) continue;
        // Running prepare here rather than while reading means it sees only the pronunciations
        // that are stored, once for each key.
        lexicon.emplace(key, prepare ? prepare(std::move(entry.pronunciation)) : std::move(entry.pronunciation));
    }
}

bool normal_dialect_is_one_of(std::string_view id, std::initializer_list<std::string_view> forms) {
    const std::string normal = normalize_dialect_id(id);
    if (normal.empty()) return false;
    for (const std::string_view form : forms)
        if (normal == form) return true;
    return false;
}

bool is_digit_string(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!is_ascii_digit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool is_number_token(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    // Each turn must consume at least one digit. This rejects the empty text, "12-" (after the '-'
    // the run is empty) and "1--2" with the same test.
    while (true) {
        const size_t end = digit_run_end(text, i);
        if (end == i) return false;
        if (end == n) return true;
        if (text[end] != '-') return false;
        i = end + 1;
    }
}

size_t digit_run_end(std::string_view text, size_t begin) {
    size_t i = begin;
    while (i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

namespace {

bool free_before(std::string_view text, size_t position) {
    return position == 0 || !is_ascii_word_byte(static_cast<unsigned char>(text[position - 1]));
}

bool free_after(std::string_view text, size_t position) {
    return position >= text.size() || !is_ascii_word_byte(static_cast<unsigned char>(text[position]));
}

// Visits each digit run at or after `from` in order; `match(begin, end)`
// turns a run that starts on a boundary into a match or declines it.
template <class Match>
DigitMatch scan_digit_runs(std::string_view text, size_t from, Match&& match) {
    // The walk moves by whole runs, so a number is never entered in the middle: in "a12" the run
    // fails the boundary before it, and "2" is not tried on its own.
    size_t p = from;
    while (p < text.size()) {
        if (!is_ascii_digit(static_cast<unsigned char>(text[p]))) {
            ++p;
            continue;
        }
        const size_t j = digit_run_end(text, p);
        if (free_before(text, p))
            if (const DigitMatch m = match(p, j); m.found) return m;
        // Only the first run is passed over after a declined match, so a later run can still open
        // a range: "a1-2-3" declines "1" but finds "2-3".
        p = j;
    }
    return DigitMatch{};
}

}  // namespace

DigitMatch find_bounded_digit_range(std::string_view text, size_t from) {
    return scan_digit_runs(text, from, [&](size_t p, size_t j) {
        // The length test comes first, since it covers both the '-' at j and the digit after it.
        if (j + 1 < text.size() && text[j] == '-' && is_ascii_digit(static_cast<unsigned char>(text[j + 1]))) {
            const size_t k = digit_run_end(text, j + 1);
            // For "10-20" this gives begin 0, end 5, second_begin 3 and first_end 2.
            if (free_after(text, k)) return DigitMatch{p, k, j + 1, j, true};
        }
        return DigitMatch{};
    });
}

DigitMatch find_bounded_digit_run(std::string_view text, size_t from) {
    return scan_digit_runs(text, from, [&](size_t p, size_t j) {
        return free_after(text, j) ? DigitMatch{p, j, j, j, true} : DigitMatch{};
    });
}

std::string expand_digit_ranges(std::string_view text, std::string_view joiner, NumberSpeller speller,
                                bool whole_word_only) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (DigitMatch m = find_bounded_digit_range(text, 0); m.found; m = find_bounded_digit_range(text, m.end)) {
        out.append(text.substr(copied, m.begin - copied));
        // Everything before `copied` is already in `out`. It advances before the whole-word test
        // so that a skipped range keeps this true as well.
        copied = m.end;
        // The scanner's boundary looks at ASCII bytes only, so digits right after "é" still match;
        // this test catches such neighbours.
        if (whole_word_only &&
            !(is_whole_word_at(text, m.begin, m.first_end) && is_whole_word_at(text, m.second_begin, m.end))) {
            out.append(text.substr(m.begin, m.end - m.begin));
            continue;
        }
        out += speller(text.substr(m.begin, m.first_end - m.begin));
        out += joiner;
        out += speller(text.substr(m.second_begin, m.end - m.second_begin));
    }
    out.append(text.substr(copied));
    return out;
}

std::string expand_digit_runs(std::string_view text, NumberSpeller speller, bool whole_word_only) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (DigitMatch m = find_bounded_digit_run(text, 0); m.found; m = find_bounded_digit_run(text, m.end)) {
        out.append(text.substr(copied, m.begin - copied));
        copied = m.end;
        const std::string_view digits = text.substr(m.begin, m.end - m.begin);
        if (whole_word_only && !is_whole_word_at(text, m.begin, m.end)) {
            out.append(digits);
        } else {
            out += speller(digits);
        }
    }
    out.append(text.substr(copied));
    return out;
}

std::string expand_digits_two_passes(std::string_view text, std::string_view joiner, NumberSpeller speller,
                                     bool whole_word_only) {
    // Ranges must go first: '-' is a word boundary, so the run pass would spell "10" and "20"
    // separately and leave the bare '-' in place of the joiner.
    return expand_digit_runs(expand_digit_ranges(text, joiner, speller, whole_word_only), speller, whole_word_only);
}

std::string spell_digit_string(std::string_view digits, const std::array<std::string_view, 10>& digit_names,
                               std::string (*cardinal)(int value)) {
    if (digits.empty()) return "";
    if (!is_digit_string(digits)) return std::string(digits);
    // "007" is read as three digit names, whatever its length; a lone "0" falls through to the
    // zero case below.
    if (digits.size() >= 2 && digits[0] == '0') {
        std::string out;
        for (const char c : digits) {
            if (!out.empty()) out.push_back(' ');
            out += digit_names[static_cast<size_t>(c - '0')];
        }
        return out;
    }
    // At most six digits remain after this, so the value stays within 999999 and cannot overflow
    // an int.
    if (digits.size() >= 7) return std::string(digits);
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    if (value == 0) return std::string(digit_names[0]);
    return cardinal(value);
}

std::optional<std::string> join_lexicon_pieces(const RuleLexicon& lexicon, const std::string& key) {
    std::string joined;
    bool first = true;
    for (const std::string& piece : non_empty_hyphen_pieces(key)) {
        const auto it = lexicon.find(piece);
        if (it == lexicon.end()) return std::nullopt;
        // A flag is needed rather than a test for empty text, because a piece's pronunciation may
        // itself be empty and must still be followed by the '-'.
        if (!first) joined.push_back('-');
        joined += it->second;
        first = false;
    }
    return joined;
}

std::string apostrophe_word_key(std::string_view word, bool (*kept_letter)(char32_t)) {
    std::string key;
    key.reserve(word.size());
    for (char32_t c : utf8_to_utf32(word)) {
        if (c == 0x2019) c = U'\'';
        // Lowering comes before the filter, so kept_letter needs to accept small letters only.
        c = lower_latin1(c);
        if (c == U'\'' || c == U'-' || kept_letter(c)) append_utf8(key, c);
    }
    return key;
}

std::string collapse_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// For 21 the ten word tens[2] is taken first, then leading_units[1] and the joiner are put in
// front of it. teens[0] is the word for ten, and tens[0] and tens[1] are not read. The indexes are
// unchecked, so the range of n is the caller's duty.
std::string unit_first_below_100(int n, const DigitWords& units, const DigitWords& teens, const DigitWords& tens,
                                 const DigitWords& leading_units, std::string_view joiner) {
    if (n < 10) return std::string(units[static_cast<size_t>(n)]);
    if (n < 20) return std::string(teens[static_cast<size_t>(n - 10)]);
    std::string out(tens[static_cast<size_t>(n / 10)]);
    if (n % 10 != 0) out.insert(0, std::string(leading_units[static_cast<size_t>(n % 10)]) + std::string(joiner));
    return out;
}

std::string join_words(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        // An empty word at the front adds no space, but one between two others leaves a double
        // space.
        if (!out.empty()) out.push_back(' ');
        out += word;
    }
    return out;
}

uint32_t unicode_simple_lower(uint32_t code_point) {
    // ASCII and the basic Cyrillic letters, which most text is made of.
    if (code_point < 0x80) return code_point >= 'A' && code_point <= 'Z' ? code_point + 0x20 : code_point;
    if (code_point >= 0x0410 && code_point <= 0x042F) return code_point + 0x20;
    if (code_point >= 0x0430 && code_point <= 0x045F) return code_point;
    // Values past the last code point return before the cast to a signed type.
    if (code_point > 0x10FFFF) return code_point;
    return static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(code_point)));
}

namespace {

bool is_letter_or_digit_category(uint32_t code_point) {
    if (code_point > 0x10FFFF) return false;
    // Combining marks are not among these categories, so an accent written as its own code point
    // counts as neither letter nor digit.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT: case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
            return true;
        default: return false;
    }
}

// Latin, Greek and Cyrillic, which most text is made of.
constexpr uint32_t kCategoryTableEnd = 0x0530;

const std::array<bool, kCategoryTableEnd>& letter_or_digit_table() {
    // A local static is initialised once even when several threads arrive together, and is only
    // read afterwards.
    static const std::array<bool, kCategoryTableEnd> table = [] {
        std::array<bool, kCategoryTableEnd> out{};
        for (uint32_t c = 0; c < kCategoryTableEnd; ++c) out[c] = is_letter_or_digit_category(c);
        return out;
    }();
    return table;
}

}  // namespace

bool is_unicode_letter_or_digit(uint32_t code_point) {
    if (code_point < kCategoryTableEnd) return letter_or_digit_table()[code_point];
    return is_letter_or_digit_category(code_point);
}

bool is_unicode_blank(uint32_t code_point) {
    if (code_point == 0x20 || (code_point >= 0x09 && code_point <= 0x0D)) return true;
    // No other code point below U+00A0 is a space separator.
    if (code_point < 0xA0) return false;
    // The no-break space U+00A0 is the first code point decided here.
    return code_point <= 0x10FFFF &&
           utf8proc_category(static_cast<utf8proc_int32_t>(code_point)) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace ostrevane_tts
