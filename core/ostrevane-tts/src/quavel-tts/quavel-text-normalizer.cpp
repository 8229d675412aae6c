/*
 * Rewrites UTF-8 text into plainer characters and words that can be read aloud. The text is
 * decoded to code points, cleaned one character at a time, then rewritten token by token, and
 * encoded again after closing quotes are taken off. The cleaning pass has to come first: it leaves
 * single spaces with none at either end, and turns several hyphen forms into the ASCII one, which
 * the token pass relies on to split words and find ranges. Token helpers return an empty optional
 * when they do not recognise their input, so the next reading can be tried.
 */
#include "core/ostrevane-tts/src/quavel-tts/quavel-text-normalizer.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

using Text = std::u32string;
using View = std::u32string_view;

// The spoken text of a run of tokens and the number of tokens it used up, which the caller must
// skip.
struct DigitGroupReading {
    Text text;
    uint64_t count = 0;
};

// rest is a view into the token that was read, so it must not outlive that token's text.
struct NumberReading {
    Text text;
    View rest;
};

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// True for an empty view, so callers test the length as well.
bool all_digits(View v) { return std::all_of(v.begin(), v.end(), is_digit); }
// substr shortens to what is there, so a view shorter than the prefix simply compares unequal.
bool starts_with(View v, View prefix) { return v.substr(0, prefix.size()) == prefix; }

// Some of these lie inside the ranges of is_dropped_character, so clean_characters must ask this
// first or the quote would turn into a space.
bool is_double_quote_form(char32_t c) {
    switch (c) {
        case 0x00AB: case 0x00BB: case 0x201C: case 0x201D: case 0x201E: case 0x201F:
        case 0x2033: case 0x2036: case 0x2039: case 0x203A: case 0x275D: case 0x275E:
        case 0x2760: case 0x2E42: case 0x301D: case 0x301E: case 0x301F: case 0xFF02:
            return true;
        default:
            return false;
    }
}

bool is_apostrophe_form(char32_t c) {
    switch (c) {
        case 0x0060: case 0x00B4: case 0x02B9: case 0x02BB: case 0x02BC: case 0x2018: case 0x2019: case 0x201A:
        case 0x201B: case 0x2032: case 0x2035: case 0x275B: case 0x275C: case 0x275F: case 0xFF07:
            return true;
        default:
            return false;
    }
}

// En and em dashes are not here: they count as separators and become a space, while these forms
// become a hyphen and can still make a numeric range.
bool is_hyphen_form(char32_t c) { return c == 0x2010 || c == 0x2011 || c == 0x2012 || c == 0x2015; }

bool is_separator_character(char32_t c) {
    switch (c) {
        case 0x2013: case 0x2014: case 0x002A: case 0x005B: case 0x005D: case 0x007B: case 0x007D:
        case 0x2022: case 0x2023: case 0x25E6: case 0x00B7: case 0x279C: case 0x27A1:
            return true;
        default:
            return c >= 0x2190 && c <= 0x2193;
    }
}

// These characters leave a single space rather than vanish, so two words joined only by an emoji
// stay apart. Tabs and line breaks fall under the control range with the same result.
bool is_dropped_character(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
           c == 0xFE0F || c == 0x200D || c <= 0x001F || (c >= 0x007F && c <= 0x009F);
}

// The letters of U+00C0-U+024F and U+1E00-U+1EFF whose canonical
// decomposition is an ASCII letter and combining marks, with that letter; the
// Latin-1 letters that the model reads as they are stay out.
const std::vector<std::pair<char32_t, char32_t>>& folding_table() {
    // Built once, on the first lookup that needs it; initialisation of a local static is
    // thread-safe.
    static const std::vector<std::pair<char32_t, char32_t>> table = [] {
        static const View kept = U"ÀÁÂÃÄÅÇÈÉÊËÍÎÏÑÓÔÕÖÙÚÛÜàáâãäåçèéêëíîïñóôõöùúûü";
        std::vector<std::pair<char32_t, char32_t>> pairs;
        auto add_range = [&](char32_t first, char32_t last) {
            for (char32_t c = first; c <= last; ++c) {
                if (kept.find(c) != View::npos) continue;
                utf8proc_int32_t parts[8];
                int last_boundary = 0;
                const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, 8,
                                                                   UTF8PROC_DECOMPOSE, &last_boundary);
                // A letter without a decomposition gives 1 and an error is negative, while a count
                // above 8 means the buffer was too small. U+01D6 gives u and two marks and maps to
                // u; U+00F8 does not decompose and stays as it is.
                if (n < 2 || n > 8 || !is_ascii_letter(static_cast<char32_t>(parts[0]))) continue;
                bool marks = true;
                for (utf8proc_ssize_t i = 1; i < n; ++i) {
                    const utf8proc_category_t category = utf8proc_category(parts[i]);
                    marks = marks && (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
                                      category == UTF8PROC_CATEGORY_ME);
                }
                if (marks) pairs.emplace_back(c, static_cast<char32_t>(parts[0]));
            }
        };
        add_range(0x00C0, 0x024F);
        add_range(0x1E00, 0x1EFF);
        return pairs;
    }();
    return table;
}

std::optional<char32_t> fold_latin_diacritic(char32_t c) {
    // Spares ASCII and other low characters the linear search through the table.
    if (c < 0x00C0) return std::nullopt;
    for (const auto& [letter, ascii] : folding_table()) {
        if (letter == c) return ascii;
    }
    return std::nullopt;
}

// The views point at string literals, so they stay valid for the whole run.
std::optional<View> symbol_to_words(char32_t c) {
    switch (c) {
        case 0x00D7: return View(U"times");
        case 0x00F7: return View(U"divided by");
        case 0x00B1: return View(U"plus or minus");
        case 0x2030: return View(U"per mille");
        case 0x2211: return View(U"sigma");
        case 0x221A: return View(U"square root of");
        case 0x221E: return View(U"infinity");
        case 0x2248: return View(U"approximately");
        case 0x2260: return View(U"is not equal to");
        case 0x2264: return View(U"less than or equal to");
        case 0x2265: return View(U"greater than or equal to");
        default: return std::nullopt;
    }
}

const View kDigitWords[10] = {U"zero", U"one", U"two", U"three", U"four",
                              U"five", U"six", U"seven", U"eight", U"nine"};

bool ends_in_space(const Text& out) { return !out.empty() && is_space_character(out.back()); }

// Adds neither a leading space nor a second one, which keeps the cleaned text free of empty
// tokens.
void separator_space(Text& out) {
    if (!out.empty() && !ends_in_space(out)) out.push_back(U' ');
}

// Leaves a space after the word for whatever follows; callers trim the one left at the end of the
// text.
void spaced_word(Text& out, View word) {
    separator_space(out);
    out.append(word);
    if (!ends_in_space(out)) out.push_back(U' ');
}

void trim_trailing_space(Text& out) {
    while (ends_in_space(out)) out.pop_back();
}

// Expects a value of zero or more. Zero needs its own case because the loop would produce no
// digits for it.
Text decimal_digits(int64_t value) {
    if (value == 0) return U"0";
    Text digits;
    for (; value > 0; value /= 10) digits.push_back(static_cast<char32_t>(U'0' + value % 10));
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// Digits become words and letters stay single: 007 gives "zero zero seven" and 4B gives "four B".
Text spell_out_characters(View v) {
    Text out;
    for (char32_t c : v) {
        if (c == U'-') continue;
        if (!out.empty()) out.push_back(U' ');
        if (is_digit(c)) {
            out.append(kDigitWords[c - U'0']);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Core and tail: the tail is the longest suffix of trailing punctuation.
std::pair<View, View> split_tail(View token) {
    size_t end = token.size();
    while (end > 0 && is_trailing_punctuation(token[end - 1])) --end;
    return {token.substr(0, end), token.substr(end)};
}

// One to eight digits and ASCII capitals with at least one digit: 4B qualifies, while USA and a
// run of nine digits do not.
bool is_digit_group(View core) {
    if (core.empty() || core.size() > 8) return false;
    bool digit = false;
    for (char32_t c : core) {
        if (is_digit(c)) {
            digit = true;
        } else if (!(c >= U'A' && c <= U'Z')) {
            return false;
        }
    }
    return digit;
}

// Reads neighbouring groups as separate digits with a comma between groups, so "12 34 56." becomes
// "one two, three four, five six." Index i must be within the tokens.
std::optional<DigitGroupReading> read_digit_groups(const std::vector<View>& tokens, size_t i) {
    const bool plus = !tokens[i].empty() && tokens[i][0] == U'+';
    std::vector<View> groups;
    View tail;
    for (size_t j = i; j < tokens.size(); ++j) {
        auto [core, token_tail] = split_tail(tokens[j]);
        // A plus sign is not trailing punctuation, so it is still at the front of the core here. A
        // lone plus leaves an empty core and ends the run.
        if (j == i && plus) core.remove_prefix(1);
        if (!is_digit_group(core)) break;
        groups.push_back(core);
        // Punctuation closes the run, so groups on either side of a comma or full stop are not
        // read as one.
        if (!token_tail.empty()) {
            tail = token_tail;
            break;
        }
    }
    const size_t n = groups.size();
    const bool year_like = std::all_of(groups.begin(), groups.end(), [](View g) {
        return g.size() == 4 && (starts_with(g, U"19") || starts_with(g, U"20"));
    });
    const bool leading_zero = std::any_of(groups.begin(), groups.end(), [](View g) { return g[0] == U'0'; });
    // Three groups are enough unless they all look like years, as in "1999 2000 2001". Two need a
    // plus or a leading zero, so "10 20" stays two numbers and "020 7946" is read out. One group
    // never qualifies.
    if (!((n >= 3 && !year_like) || (n == 2 && (plus || leading_zero)))) return std::nullopt;
    DigitGroupReading reading;
    if (plus) reading.text = U"plus ";
    for (size_t g = 0; g < n; ++g) {
        if (g > 0) reading.text.append(U", ");
        reading.text.append(spell_out_characters(groups[g]));
    }
    reading.text.append(tail);
    reading.count = n;
    return reading;
}

// Only rising ranges are rewritten, and their numbers stay as digits. The split is at the first
// hyphen, so "10-20-30" leaves a right side that is no number and is refused.
std::optional<Text> rewrite_numeric_range(View core) {
    const size_t dash = core.find(U'-');
    if (dash == View::npos) return std::nullopt;
    const View left = core.substr(0, dash);
    const View right = core.substr(dash + 1);
    auto join = [&] {
        Text out(left);
        out.append(U" to ");
        out.append(right);
        return out;
    };
    auto short_number = [](View v) { return v.size() >= 2 && v.size() <= 3 && all_digits(v) && v[0] != U'0'; };
    if (short_number(left) && short_number(right)) {
        // Without leading zeros a shorter number is smaller, and at equal length comparing the
        // characters orders the digits as numbers. "20-10" is therefore left alone.
        if (left.size() < right.size() || (left.size() == right.size() && left < right)) return join();
        return std::nullopt;
    }
    auto year = [](View v) {
        return v.size() == 4 && all_digits(v) && (v[0] == U'1' || starts_with(v, U"20"));
    };
    if (!year(left)) return std::nullopt;
    if (year(right)) return left < right ? std::optional<Text>(join()) : std::nullopt;
    if (right.size() == 2 && all_digits(right)) {
        // A two-digit end is compared with the last two digits of the start: "1914-18" becomes
        // "1914 to 18", while "1999-05" is refused.
        return left.substr(2) < right ? std::optional<Text>(join()) : std::nullopt;
    }
    return std::nullopt;
}

// Takes an optional minus, digits with commas, decimals and trailing punctuation, and refuses the
// token if anything else remains. "1,234.5" gives "1 thousand 234 point 5", while "5%" and "1.2.3"
// are refused.
std::optional<NumberReading> read_plain_number(View token) {
    if (token.size() >= 2 && token[0] == U'0' && is_digit(token[1])) return std::nullopt;
    View v = token;
    const bool negative = !v.empty() && v[0] == U'-';
    if (negative) v.remove_prefix(1);
    size_t end = 0;
    while (end < v.size() && (is_digit(v[end]) || v[end] == U',')) ++end;
    while (end > 0 && v[end - 1] == U',') --end;
    if (end == 0) return std::nullopt;
    // Commas at the end of the digits were given back above, so "1,000," reads as 1000 and its
    // last comma goes to the rest.
    const View integer = v.substr(0, end);
    View after = v.substr(end);
    View decimals;
    if (after.size() >= 2 && after[0] == U'.' && is_digit(after[1])) {
        size_t d = 1;
        while (d < after.size() && is_digit(after[d])) ++d;
        decimals = after.substr(1, d - 1);
        after = after.substr(d);
    }
    if (!std::all_of(after.begin(), after.end(), is_trailing_punctuation)) return std::nullopt;

    constexpr int64_t kLimit = 1000000000000;  // 10^12: left as written
    int64_t value = 0;
    for (char32_t c : integer) {
        if (c == U',') continue;
        value = value * 10 + (c - U'0');
        if (value >= kLimit) return std::nullopt;  // stops before any overflow, however long the run
    }

    NumberReading reading;
    Text& text = reading.text;
    // Values from 1900 to 2099 stay as digits, like those below 1000, so they can still be read as
    // years.
    if ((value >= 1000 && value <= 1899) || value >= 2100) {
        static const std::pair<int64_t, View> kScales[] = {
            {1000000000, U"billion"}, {1000000, U"million"}, {1000, U"thousand"}};
        for (const auto& [divisor, word] : kScales) {
            // Picks the three digits that belong to this scale; empty groups are skipped. 2500000
            // gives "2 million 500 thousand".
            const int64_t g = (value / divisor) % 1000;
            if (g == 0) continue;
            if (!text.empty()) text.push_back(U' ');
            text.append(decimal_digits(g));
            text.push_back(U' ');
            text.append(word);
        }
        const int64_t r = value % 1000;
        if (r != 0) {
            // The value is at least 1000 here, so a scale word is already in the text and the
            // space cannot lead.
            text.push_back(U' ');
            text.append(decimal_digits(r));
        }
    } else {
        text = decimal_digits(value);
    }
    if (!decimals.empty()) {
        text.append(U" point ");
        text.append(decimals);
    }
    if (negative) text.insert(0, U"minus ");
    reading.rest = after;
    return reading;
}

// The order of attempts matters. Digits with a leading zero are spelled out before the range and
// number readings, and the number reading gets the whole token because it separates the
// punctuation itself.
std::optional<Text> rewrite_number_token(View token) {
    const auto [core, tail] = split_tail(token);
    if (core.size() >= 2 && core[0] == U'0' && all_digits(core)) {
        Text out = spell_out_characters(core);
        out.append(tail);
        return out;
    }
    if (auto range = rewrite_numeric_range(core)) {
        range->append(tail);
        return range;
    }
    if (auto reading = read_plain_number(token)) {
        reading->text.append(reading->rest);
        return std::move(reading->text);
    }
    const size_t dash = token.find(U'-');
    // A number joined to a word: "1500-seat" becomes "1 thousand 500-seat". The part before the
    // hyphen must be a number with nothing left over.
    if (dash != View::npos && dash + 1 < token.size() && is_ascii_letter(token[dash + 1])) {
        auto reading = read_plain_number(token.substr(0, dash));
        if (reading && reading->rest.empty()) {
            reading->text.append(token.substr(dash));
            return std::move(reading->text);
        }
    }
    return std::nullopt;
}

// Always returns at least one piece: an empty text gives one empty view. The views point into the
// text, which must outlive them.
std::vector<View> split_at_spaces(View text) {
    std::vector<View> pieces;
    size_t begin = 0;
    while (true) {
        const size_t space = text.find(U' ', begin);
        if (space == View::npos) {
            pieces.push_back(text.substr(begin));
            return pieces;
        }
        pieces.push_back(text.substr(begin, space - begin));
        begin = space + 1;
    }
}

// Reached when the token as a whole is not a number. The signs become words, and the parts they
// separated get the number reading of their own: "1500+200" becomes "1 thousand 500 plus 200".
Text expand_at_and_plus(View token) {
    if (token.find(U'@') == View::npos && token.find(U'+') == View::npos) return Text(token);
    Text s;
    for (char32_t c : token) {
        if (c == U'@') {
            spaced_word(s, U"at");
        } else if (c == U'+') {
            spaced_word(s, U"plus");
        } else {
            s.push_back(c);
        }
    }
    trim_trailing_space(s);
    Text out;
    bool first = true;
    for (View piece : split_at_spaces(s)) {
        if (!first) out.push_back(U' ');
        first = false;
        if (auto rewritten = rewrite_number_token(piece)) {
            out.append(*rewritten);
        } else {
            out.append(piece);
        }
    }
    return out;
}

}  // namespace

// Also used by the prompt planner, which adds a full stop after a final character of this kind.
// The multiplication and division signs sit among the Latin letters and are excluded.
bool is_word_character(char32_t c) {
    return is_digit(c) || is_ascii_letter(c) || (c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) ||
           (c >= 0x0370 && c <= 0x04FF) || (c >= 0x0900 && c <= 0x097F) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_space_character(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x00A0 || c == 0x2007 || c == 0x202F || c == 0x3000;
}

bool is_trailing_punctuation(char32_t c) {
    return c == U'!' || c == U'?' || c == U'.' || c == U':' || c == U',' || c == U';' || c == 0x2026;
}

std::string utf32_to_utf8(std::u32string_view text) {
    std::string out;
    // One byte per code point is exact for ASCII; other text makes the string grow.
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, static_cast<uint32_t>(c));
    return out;
}

// The first matching branch decides, so the order of the tests is part of the behaviour. Most
// branches look at the input, but spacing and the degree sign depend on what has been written so
// far.
std::u32string clean_characters(std::u32string_view in) {
    Text out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char32_t c = in[i];
        const bool has_prev = i > 0;
        const bool has_next = i + 1 < in.size();
        // Zero stands for the end of the text and matches none of the tests made on the next
        // character.
        const char32_t next = has_next ? in[i + 1] : 0;
        if (is_double_quote_form(c)) {
            out.push_back(U'"');
        } else if (is_apostrophe_form(c)) {
            out.push_back(U'\'');
        } else if (is_hyphen_form(c)) {
            out.push_back(U'-');
        } else if (c == 0x00B0 && !out.empty() && is_digit(out.back())) {
            // Singular only for a lone 1: "1°" gives "1 degree", while "21°" has a digit before
            // the 1 and gives "21 degrees".
            const bool single_one = out.back() == U'1' && (out.size() == 1 || !is_digit(out[out.size() - 2]));
            out.push_back(U' ');
            out.append(single_one ? U"degree" : U"degrees");
            out.push_back(U' ');
            // The letter counts as a unit only when no word character follows it, so "20°C"
            // becomes "20 degrees Celsius". The extra step of i then skips the letter.
            if ((next == U'C' || next == U'F') && (i + 2 >= in.size() || !is_word_character(in[i + 2]))) {
                out.append(next == U'C' ? U"Celsius" : U"Fahrenheit");
                ++i;
            }
        } else if (auto folded = fold_latin_diacritic(c)) {
            out.push_back(*folded);
        } else if (auto word = symbol_to_words(c)) {
            spaced_word(out, *word);
        } else if (c == U'~' && is_digit(next)) {
            spaced_word(out, U"about");
        } else if (is_separator_character(c)) {
            separator_space(out);
        } else if (c == 0x2026) {
            out.push_back(U'.');
        } else if (c == U'=') {
            spaced_word(out, U"equals");
        } else if (c == U':' && has_prev && has_next && !is_space_character(in[i - 1]) &&
                   !is_space_character(next)) {
            // A colon with no space on either side, as in 10:30, is kept. Others fall to the next
            // branch.
            out.push_back(U':');
        } else if (c == U':' || c == U';' || c == U'(' || c == U')') {
            // The space before the mark is removed so that the comma sits against the word: "one
            // (two) three" becomes "one, two, three".
            trim_trailing_space(out);
            out.push_back(U',');
            separator_space(out);
        } else if (is_dropped_character(c) || is_space_character(c)) {
            separator_space(out);
        } else {
            out.push_back(c);
        }
    }
    trim_trailing_space(out);
    return out;
}

// Expects single spaces, as clean_characters leaves them. Digit groups are tried first because
// they span several tokens, which reading one token at a time would break up.
std::u32string rewrite_tokens(std::u32string_view text) {
    const std::vector<View> tokens = split_at_spaces(text);
    Text out;
    out.reserve(text.size() + text.size() / 2);
    size_t i = 0;
    while (i < tokens.size()) {
        if (!out.empty()) out.push_back(U' ');
        if (auto reading = read_digit_groups(tokens, i)) {
            out.append(reading->text);
            // A reading covers at least two tokens, so the loop moves on.
            i += reading->count;
            continue;
        }
        if (auto rewritten = rewrite_number_token(tokens[i])) {
            out.append(*rewritten);
        } else {
            out.append(expand_at_and_plus(tokens[i]));
        }
        ++i;
    }
    return out;
}

std::string normalize_for_quavel(std::string_view text) {
    const std::u32string decoded = utf8_to_utf32(std::string(text));
    Text s = rewrite_tokens(clean_characters(decoded));
    while (!s.empty() && s.back() == U'"') s.pop_back();
    // Double quotes are already gone, so a single quote that stood inside one is now last. It is
    // dropped only after punctuation; after a letter, as in "the dogs'", it may be an apostrophe
    // and stays.
    if (s.size() >= 2 && s.back() == U'\'') {
        const char32_t before = s[s.size() - 2];
        if (before == U'.' || before == U'!' || before == U',' || before == U';' || before == U'?') s.pop_back();
    }
    return utf32_to_utf8(s);
}

}  // namespace ostrevane_tts
