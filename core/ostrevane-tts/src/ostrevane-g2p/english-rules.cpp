/*
 * Turns written numbers and spelled-out words into IPA by table lookup. For a word,
 * rule_pronunciation has letters_to_ipa normalize it, try the function words, then scan the
 * letters from left to right against the grapheme table with single-letter rules as fallback;
 * add_primary_stress marks the joined result. For a number, number_to_ipa drops separators and
 * splits at the dot, and integer_reading chooses between cardinal words and digit names. The only
 * shared state is constant tables, so the functions can be called in any order.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rules.h"

#include <limits>

#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

// The index is the value, 0 to 19. These forms mostly carry the stress mark right before the
// vowel, while english_digit_names has it at the front: "one" is wˈʌn in a cardinal but ˈwʌn in a
// digit string.
const std::string_view english_number_words[20] = {
    "ˈzɪroʊ", "wˈʌn",    "tˈu",      "θɹˈi",   "fˈɔɹ",    "fˈaɪv",    "sˈɪks",    "sˈɛvən",    "ˈeɪt",   "nˈaɪn",
    "tˈɛn",   "ɪlˈɛvən", "twˈɛlv",   "θɝˈtin", "fɔɹˈtin", "fˈɪftin", "sˈɪkstin", "sˈɛvəntin", "ˈeɪtin", "nˈaɪntin",
};

const std::string_view english_tens_words[10] = {
    "", "", "twˈɛnti", "θˈɝdi", "fˈɔɹti", "fˈɪfti", "sˈɪksti", "sˈɛvənti", "ˈeɪti", "nˈaɪnti",
};

const std::string_view english_digit_names[10] = {
    "ˈzɪroʊ", "ˈwʌn", "ˈtu", "ˈθɹi", "ˈfɔɹ", "ˈfaɪv", "ˈsɪks", "ˈsɛvən", "ˈeɪt", "ˈnaɪn",
};

// Order matters: letters_to_ipa takes the first entry that matches, so a longer spelling must
// stand before any shorter one it starts with, as "eigh" before "ei" and "ear" before "ea". The
// sounds given for "th" and "gh" are not used directly; letters_to_ipa decides those two from the
// word around them.
const std::pair<std::string_view, std::string_view> english_grapheme_rules[60] = {
    {"tch", "tʃ"},  {"dge", "dʒ"},  {"tion", "ʃən"}, {"sion", "ʒən"}, {"sure", "ʒɚ"}, {"ture", "tʃɚ"},
    {"ough", "oʊ"}, {"augh", "ɔː"}, {"eigh", "eɪ"},  {"igh", "aɪ"},   {"oar", "ɔɹ"},  {"our", "aʊɹ"},
    {"oor", "ɔɹ"},  {"ear", "ɪɹ"},  {"eer", "ɪɹ"},   {"ier", "ɪɹ"},   {"air", "ɛɹ"},  {"are", "ɛɹ"},
    {"ire", "aɪɹ"}, {"ure", "jʊɹ"}, {"ai", "eɪ"},    {"ay", "eɪ"},    {"au", "ɔː"},   {"aw", "ɔː"},
    {"ea", "iː"},   {"ee", "iː"},   {"ei", "eɪ"},    {"ey", "eɪ"},    {"eu", "juː"},  {"ew", "juː"},
    {"ie", "iː"},   {"oa", "oʊ"},   {"oe", "oʊ"},    {"oi", "ɔɪ"},    {"oy", "ɔɪ"},   {"oo", "uː"},
    {"ou", "aʊ"},   {"ow", "oʊ"},   {"ph", "f"},     {"gh", ""},      {"ng", "ŋ"},    {"ch", "tʃ"},
    {"sh", "ʃ"},    {"th", "θ"},    {"wh", "w"},     {"qu", "kw"},    {"ck", "k"},    {"sch", "sk"},
    {"ss", "s"},    {"ll", "l"},    {"mm", "m"},     {"nn", "n"},     {"ff", "f"},    {"pp", "p"},
    {"tt", "t"},    {"zz", "z"},    {"rr", "ɹ"},     {"dd", "d"},     {"bb", "b"},    {"gg", "ɡ"},
};

// Table order outranks position in the word, and long vowels and diphthongs come before the plain
// vowels. "repeat" reads as ɹɛpiːt, and since "iː" is listed before "ɛ" the mark lands on the
// second vowel: ɹɛpˈiːt.
const std::string_view primary_stress_nuclei[36] = {
    "aɪ", "aʊ", "eɪ", "oʊ", "ɔɪ", "juː", "iː", "uː", "ɑː", "ɔː", "ɜː", "ɛɹ", "ɑɹ", "ɔɹ", "ɪɹ", "ʊɹ", "aɪɹ", "ɪə",
    "eə", "ʊə", "iə", "ə",  "ɪ",  "ɛ",  "æ",  "ʌ",   "ʊ",  "ɑ",  "ɔ",  "i",  "u",  "e",  "o",  "ɚ",  "ɝ",  "ɒ",
};

namespace {

// Built before main runs; only read afterwards.
const std::map<std::string, std::string, std::less<>> kFunctionWords = {
    {"the", "ðə"},   {"a", "ə"},     {"an", "æn"},    {"to", "tə"},   {"of", "əv"},   {"and", "ænd"},   {"or", "ɔɹ"},
    {"are", "ɑɹ"},   {"was", "wəz"}, {"were", "wɝ"},  {"from", "fɹʌm"}, {"have", "hæv"}, {"has", "hæz"}, {"been", "bɪn"},
    {"do", "du"},    {"does", "dʌz"}, {"your", "jɔɹ"}, {"you", "ju"},  {"they", "ðeɪ"}, {"their", "ðɛɹ"}, {"there", "ðɛɹ"},
};

constexpr std::string_view kHundred = "ˌhˈʌndɹɪd";
// Holds a joiner on both sides, so number_to_ipa adds none: "3.14" gives θɹˈi, this text, then
// ˈwʌnˌˈfɔɹ. kHundred has one only in front, since nothing may follow it.
constexpr std::string_view kPoint = "ˌˈpɔɪntˌ";
constexpr std::string_view kJoiner = "ˌ";
// The largest scale word is 10^12, so below this limit the count in front of it stays at 999 or
// less, which is what below_1000_to_ipa can read.
constexpr int64_t kWordLimit = 1000000000000000;  // 10^15

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter_or_digit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_ascii_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
// "y" counts as a vowel wherever it stands, so it never closes a syllable and is read by
// vowel_letter_ipa.
bool is_vowel_letter(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }
bool is_consonant_letter(char c) { return c >= 'a' && c <= 'z' && !is_vowel_letter(c); }

// True for empty text, which number_to_ipa needs to accept ".5" and "5.".
bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_ascii_digit(c)) return false;
    return true;
}

std::string integer_reading(std::string_view digits) {
    // A leading zero marks a code rather than a quantity: "007" is read as three digits. A lone
    // "0" goes on to the cardinal words.
    if (digits.size() >= 2 && digits[0] == '0') return digits_to_ipa(digits);
    // Values from 10^15 on (also past the 64-bit range) are read digit by digit.
    if (digits.size() <= 15) {
        // Fifteen digits reach at most 999999999999999, so the sum cannot overflow and stays under
        // kWordLimit.
        int64_t value = 0;
        for (char c : digits) value = value * 10 + (c - '0');
        if (auto words = cardinal_to_ipa(value)) return *words;
    }
    return digits_to_ipa(digits);
}

// Compares the whole word, not its start: "this" gets ð, but "thistle" gets θ.
bool is_voiced_th_word(std::string_view letters) {
    for (std::string_view word : {"the", "this", "that", "they", "then", "than", "there", "these", "those"})
        if (letters == word) return true;
    return false;
}

bool ends_in_vowel_sound(std::string_view piece) {
    if (piece.empty()) return false;
    const auto last = code_point_before(piece, piece.size());
    if (!last) return false;
    // The last code point is decoded whole because most of these symbols take two bytes in UTF-8;
    // a test on the last byte alone could not tell them apart.
    switch (*last) {
        case 'a': case 'e': case 'i': case 'o': case 'u': case 'y':
        case 0x00E6: case 0x025B: case 0x026A: case 0x0254: case 0x028A: case 0x0251: case 0x0252:
        case 0x0259: case 0x025A: case 0x025D: case 0x0268: case 0x0289:
            return true;
        default:
            return false;
    }
}

// The reading of the vowel letter at i and how many letters it takes.
std::pair<std::string_view, size_t> vowel_letter_ipa(std::string_view letters, size_t i) {
    const size_t n = letters.size();
    const char v = letters[i];
    // The "r" is taken together with the vowel, hence the count of 2; otherwise it would be read a
    // second time as a consonant. "car" gives k and ɑɹ.
    if (i + 1 < n && letters[i + 1] == 'r') {
        switch (v) {
            case 'a': return {"ɑɹ", 2};
            case 'e': return {"ɛɹ", 2};
            case 'i': return {"ɪɹ", 2};
            case 'o': return {"ɔɹ", 2};
            case 'u': return {"ʊɹ", 2};
            default: return {"aɪɹ", 2};
        }
    }
    // Vowel, one consonant and a final "e", as in "make", where i is 1 and n is 4. The n >= 3 test
    // comes first because n - 3 would wrap around for shorter words.
    const bool magic_e = n >= 3 && i == n - 3 && letters[n - 1] == 'e' && is_consonant_letter(letters[n - 2]);
    const bool closed = i + 1 < n && is_consonant_letter(letters[i + 1]);
    const bool last = i + 1 == n;
    // For "u" the three cases are "cute" with juː (magic e), "cut" with ʌ (closed) and "flu" with
    // uː (open). Magic e has to be tested first, since such a vowel is also closed.
    switch (v) {
        case 'a': return {magic_e ? "eɪ" : closed ? "æ" : "ɑː", 1};
        case 'e': return {magic_e ? "iː" : (!closed && !last) ? "iː" : "ɛ", 1};
        case 'i': return {closed && !magic_e ? "ɪ" : "aɪ", 1};
        case 'o': return {closed && !magic_e ? "ɒ" : "oʊ", 1};
        case 'u': return {magic_e ? "juː" : !closed ? "uː" : "ʌ", 1};
        default: return {closed ? "ɪ" : "aɪ", 1};
    }
}

std::string consonant_letter_ipa(std::string_view letters, size_t i) {
    const char c = letters[i];
    // "c" and "g" soften before "e", "i" or "y": "gem" starts with dʒ, "got" with ɡ. At the end of
    // the word there is no next letter and they stay hard.
    const bool soft = i + 1 < letters.size() && (letters[i + 1] == 'e' || letters[i + 1] == 'i' || letters[i + 1] == 'y');
    switch (c) {
        case 'c': return soft ? "s" : "k";
        case 'g': return soft ? "dʒ" : "ɡ";
        case 'j': return "dʒ";
        case 'q': return "k";
        case 'x': return "ks";
        case 'r': return "ɹ";
        default: return std::string(1, c);
    }
}

}  // namespace

// The table has static storage, so the reference stays valid. Code that runs in another file's
// static initializer must not rely on it, as the table may not be built yet.
const std::map<std::string, std::string, std::less<>>& english_function_words() { return kFunctionWords; }

// The token must not view the buffer behind out, because out is cleared before the token is copied
// into it.
void normalize_word_into(std::string_view token, std::string& out, size_t& front_trimmed) {
    // One pass over the pieces as decode_utf8_at cuts them: the kept text runs
    // from the first piece that is not a trimmable byte to the end of the last.
    size_t begin = token.size();
    // begin at token.size() and end at 0 mean that nothing has been kept yet. For "(Don't)" they
    // finish at 1 and 6, leaving "don't"; the apostrophe stays because a later kept piece moves
    // end past it.
    size_t end = 0;
    uint32_t code_point = 0;
    size_t length = 0;
    for (size_t i = 0; i < token.size(); i += length) {
        const auto byte = static_cast<unsigned char>(token[i]);
        if (byte < 0x80)
            length = 1;
        else
            decode_utf8_at(token, i, code_point, length);
        // A byte of 0x80 or above that decodes with length 1 is no ASCII letter or digit either,
        // so it is trimmed like punctuation.
        if (length == 1 && !is_ascii_letter_or_digit(byte)) continue;
        if (begin == token.size()) begin = i;
        end = i + length;
    }
    front_trimmed = begin;  // every trimmed piece is one byte
    out.clear();
    // Nothing was kept: out is empty and front_trimmed equals the full token size.
    if (end == 0) return;
    out.assign(token.substr(begin, end - begin));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string normalize_word(std::string_view token, size_t& front_trimmed) {
    std::string out;
    normalize_word_into(token, out, front_trimmed);
    return out;
}

std::string normalize_word(std::string_view token) {
    size_t front = 0;
    return normalize_word(token, front);
}

std::optional<std::string> english_number_to_ipa(std::string_view word) {
    // number_to_ipa skips spaces but refuses tabs and line ends, so those around the word have to
    // be cut here first.
    size_t b = 0;
    size_t e = word.size();
    while (b < e && is_ascii_space(word[b])) ++b;
    while (e > b && is_ascii_space(word[e - 1])) --e;
    if (b == e) return std::nullopt;
    return number_to_ipa(word.substr(b, e - b));
}

std::optional<std::string> number_to_ipa(std::string_view text) {
    // Only digits, one '.' and the skipped separators can make a number.
    for (char c : text)
        if (!is_ascii_digit(c) && c != '.' && c != ',' && c != '_' && c != ' ') return std::nullopt;
    // Separators are dropped wherever they stand, with no check of the grouping: "1,234" and
    // "12,34" both become 1234. A sign has already been refused above.
    std::string t;
    for (char c : text)
        if (c != ',' && c != '_' && c != ' ') t.push_back(c);
    if (t.empty()) return std::nullopt;
    const size_t dot = t.find('.');
    if (dot == std::string::npos) {
        if (!all_digits(t)) return std::nullopt;
        return integer_reading(t);
    }
    if (t.find('.', dot + 1) != std::string::npos) return std::nullopt;
    const std::string_view whole = std::string_view(t).substr(0, dot);
    const std::string_view fraction = std::string_view(t).substr(dot + 1);
    if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;
    // ".5" has no whole part and is read as zero point five. "5." has no fraction and is read as
    // plain five, without the point.
    std::string out = whole.empty() ? std::string(english_number_words[0]) : integer_reading(whole);
    if (!fraction.empty()) {
        out += kPoint;
        out += digits_to_ipa(fraction);
    }
    return out;
}

std::optional<std::string> cardinal_to_ipa(int64_t value) {
    if (value < 0 || value >= kWordLimit) return std::nullopt;
    if (value == 0) return std::string(english_number_words[0]);
    static constexpr std::pair<int64_t, std::string_view> kScales[] = {
        {1000000000000, "ˌtɹˈɪljən"}, {1000000000, "ˌbˈɪljən"}, {1000000, "ˌmˈɪljən"}, {1000, "ˌθˈaʊzənd"}};
    std::vector<std::string> pieces;
    int64_t rest = value;
    for (const auto& [scale, word] : kScales) {
        // Empty groups are skipped, so 1000005 gives only "one million" and "five", with no
        // thousands between.
        if (rest < scale) continue;
        pieces.push_back(below_1000_to_ipa(static_cast<int>(rest / scale)) + std::string(word));
        rest %= scale;
    }
    // A zero remainder adds nothing; otherwise 2000 would end in "zero".
    if (rest >= 1) pieces.push_back(below_1000_to_ipa(static_cast<int>(rest)));
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += kJoiner;
        out += pieces[i];
    }
    return out;
}

// 342 is read as 3, kHundred, a joiner and then 42 from below_100_to_ipa; 300 stops after
// kHundred. Larger values than the stated range would index past the number words.
std::string below_1000_to_ipa(int value) {
    if (value < 100) return below_100_to_ipa(value);
    std::string out(english_number_words[value / 100]);
    out += kHundred;
    if (value % 100 != 0) {
        out += kJoiner;
        out += below_100_to_ipa(value % 100);
    }
    return out;
}

std::string below_100_to_ipa(int value) {
    if (value < 20) return std::string(english_number_words[value]);
    std::string out(english_tens_words[value / 10]);
    if (value % 10 != 0) {
        out += kJoiner;
        out += english_number_words[value % 10];
    }
    return out;
}

std::string digits_to_ipa(std::string_view digits) {
    std::string out;
    for (char c : digits) {
        if (!is_ascii_digit(c)) continue;
        // Tests the output rather than the position, so skipped bytes at the front leave no stray
        // joiner.
        if (!out.empty()) out += kJoiner;
        out += english_digit_names[c - '0'];
    }
    return out;
}

std::string letters_to_ipa(std::string_view word) {
    const std::string normal = normalize_word(word);
    // Keeps only a-z, so inner apostrophes, digits and non-ASCII letters vanish: "don't" is looked
    // up and read as "dont".
    std::string letters;
    for (char c : normal)
        if (c >= 'a' && c <= 'z') letters.push_back(c);
    if (letters.empty()) return {};
    const auto& function_words = english_function_words();
    // Comes before the rules because they would read these words differently: "of" would give ɒf
    // instead of əv.
    if (const auto found = function_words.find(letters); found != function_words.end()) return found->second;

    const std::string_view view = letters;
    const size_t n = view.size();
    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < n) {
        // A final "e" is silent once something has been read, so "make" ends in k, while the word
        // "e" alone is still spoken. Spellings such as "ee" or "dge" have consumed their "e"
        // before this point.
        if (view[i] == 'e' && i == n - 1 && !pieces.empty()) {
            ++i;
            continue;
        }
        bool ruled = false;
        for (const auto& [graphemes, ipa] : english_grapheme_rules) {
            if (!view.substr(i).starts_with(graphemes)) continue;
            if (graphemes == "th") {
                pieces.emplace_back(is_voiced_th_word(view) ? "ð" : "θ");
            } else if (graphemes == "gh") {
                // Depends on the sound produced so far, not on the letters: "gh" adds nothing
                // after a vowel symbol and is ɡ elsewhere, as at the start of "ghost".
                const bool silent = !pieces.empty() && !pieces.back().empty() && ends_in_vowel_sound(pieces.back());
                pieces.emplace_back(silent ? "" : "ɡ");
            } else {
                pieces.emplace_back(ipa);
            }
            i += graphemes.size();
            ruled = true;
            break;
        }
        if (ruled) continue;
        if (is_vowel_letter(view[i])) {
            const auto [ipa, count] = vowel_letter_ipa(view, i);
            pieces.emplace_back(ipa);
            i += count;
        } else {
            pieces.push_back(consonant_letter_ipa(view, i));
            ++i;
        }
    }
    std::string out;
    for (const std::string& piece : pieces) out += piece;
    return out;
}

std::string add_primary_stress(std::string_view ipa) {
    if (ipa.empty() || ipa.starts_with(kPrimaryStress) || ipa.starts_with(kSecondaryStress)) return std::string(ipa);
    std::string out(ipa);
    for (std::string_view nucleus : primary_stress_nuclei) {
        // A byte search is enough, since a valid UTF-8 sequence cannot match from the middle of
        // another character. The mark goes right before the vowel, not before the syllable: kæt
        // becomes kˈæt.
        const size_t at = out.find(nucleus);
        if (at == std::string::npos) continue;
        out.insert(at, kPrimaryStress);
        return out;
    }
    // Reached when no vowel was found: "hmm" reads as hm and becomes ˈhm.
    return std::string(kPrimaryStress) + out;
}

// A word without any letter a-z, such as "42", stays empty here, because add_primary_stress puts
// no mark on empty text.
std::string rule_pronunciation(std::string_view word) { return add_primary_stress(letters_to_ipa(word)); }

}  // namespace ostrevane_tts
