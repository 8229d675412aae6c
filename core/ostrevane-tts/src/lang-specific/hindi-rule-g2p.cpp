/*
 * Turns Hindi text into IPA. text_to_ipa cleans the text, writes digits out as Devanagari number
 * words and passes the result to words_to_ipa, which cuts it at ASCII white space and joins the
 * pronunciations with blanks. A word is looked up in lexicon_ by its NFC form; on a miss
 * parse_aksharas splits it into HindiAkshara records, apply_schwa_deletion empties some of their
 * vowels and render_word writes them out, in that order, because rendering and stress read the
 * vowels that deletion leaves. Conversion only reads lexicon_, flags_ and the constant tables.
 */
#include "core/ostrevane-tts/src/lang-specific/hindi-rule-g2p.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "core/ostrevane-tts/src/lang-specific/lexicon-file.h"
#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace {

constexpr char32_t kNukta = 0x093C;
constexpr char32_t kVirama = 0x094D;
constexpr char32_t kChandrabindu = 0x0901;
constexpr char32_t kAnusvara = 0x0902;
constexpr char32_t kVisarga = 0x0903;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kZwnj = 0x200C;
// A combining mark, so it is appended after the vowel it nasalizes; on a long vowel it follows the
// length mark.
constexpr std::string_view kTilde = "\u0303";

bool is_devanagari_digit(char32_t c) { return c >= 0x0966 && c <= 0x096F; }
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

constexpr char32_t kBlockFirst = 0x0900;
constexpr size_t kBlockSize = 0x80;

// A letter table over the Devanagari block; "" where the block has no row.
using LetterTable = std::array<std::string_view, kBlockSize>;

// The index is not checked, but the tables below are constexpr, so a row outside U+0900-U+097F
// stops the build instead of writing past the array.
constexpr LetterTable make_table(std::initializer_list<std::pair<char32_t, std::string_view>> rows) {
    LetterTable table{};
    for (const auto& [letter, ipa] : rows) table[letter - kBlockFirst] = ipa;
    return table;
}

constexpr LetterTable kConsonants = make_table({
    {U'क', "k"},  {U'ख', "kʰ"}, {U'ग', "g"},   {U'घ', "gʰ"}, {U'ङ', "ŋ"},   {U'च', "tʃ"}, {U'छ', "tʃʰ"},
    {U'ज', "dʒ"}, {U'झ', "dʒʰ"}, {U'ञ', "ɲ"},   {U'ट', "ʈ"},  {U'ठ', "ʈʰ"},  {U'ड', "ɖ"},  {U'ढ', "ɖʰ"},
    {U'ण', "ɳ"},  {U'त', "t"},  {U'थ', "tʰ"},  {U'द', "d"},  {U'ध', "dʰ"},  {U'न', "n"},  {U'प', "p"},
    {U'फ', "pʰ"}, {U'ब', "b"},  {U'भ', "bʰ"},  {U'म', "m"},  {U'य', "j"},   {U'र', "r"},  {U'ल', "l"},
    {U'ळ', "ɭ"},  {U'व', "ʋ"},  {U'श', "ʃ"},   {U'ष', "ʂ"},  {U'स', "s"},   {U'ह', "ɦ"},
});

// Keyed by the base letter because NFC writes these sounds as a letter plus U+093C. A letter
// without a row here keeps its plain sound: य with a nukta is still "j".
constexpr LetterTable kNuktaConsonants = make_table({
    {U'क', "q"}, {U'ख', "x"}, {U'ग', "ɣ"}, {U'ज', "z"}, {U'ड', "ɽ"}, {U'ढ', "ɽʰ"}, {U'फ', "f"},
});

constexpr LetterTable kIndependentVowels = make_table({
    {U'अ', "ə"}, {U'आ', "aː"}, {U'इ', "ɪ"}, {U'ई', "iː"}, {U'उ', "ʊ"},
    {U'ऊ', "uː"}, {U'ए', "eː"}, {U'ऐ', "ɛː"}, {U'ओ', "oː"}, {U'औ', "ɔː"},
});

constexpr LetterTable kVowelSigns = make_table({
    {U'ा', "aː"}, {U'ि', "ɪ"}, {U'ी', "iː"}, {U'ु', "ʊ"}, {U'ू', "uː"},
    {U'े', "eː"}, {U'ै', "ɛː"}, {U'ो', "oː"}, {U'ौ', "ɔː"},
});

// The range test stands first because it guards the index. A result that is present is never an
// empty string.
std::optional<std::string_view> look_up(const LetterTable& table, char32_t c) {
    if (c < kBlockFirst || c >= kBlockFirst + kBlockSize || table[c - kBlockFirst].empty()) return std::nullopt;
    return table[c - kBlockFirst];
}

// The first ten entries also serve number_to_words as the names of single digits, so each word
// must stay at the index of its number.
constexpr std::array<std::string_view, 20> kUnder20 = {
    "शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ",
    "दस", "ग्यारह", "बारह", "तेरह", "चौदह", "पंद्रह", "सोलह", "सत्रह", "अठारह", "उन्नीस"};
// Entries 0 and 1 are fillers: tokens_under_100 answers numbers below 20 from kUnder20.
constexpr std::array<std::string_view, 10> kTens = {"", "", "बीस", "तीस", "चालीस", "पचास", "साठ", "सत्तर", "अस्सी", "नब्बे"};
// 21-99 without the tens, by tens digit (2-9) and units digit (1-9).
constexpr std::array<std::array<std::string_view, 9>, 8> kCompound = {{
    {"इक्कीस", "बाईस", "तेईस", "चौबीस", "पच्चीस", "छब्बीस", "सत्ताईस", "अट्ठाईस", "उनतीस"},
    {"इकतीस", "बत्तीस", "तैंतीस", "चौंतीस", "पैंतीस", "छत्तीस", "सैंतीस", "अड़तीस", "उनतालीस"},
    {"इकतालीस", "बयालीस", "तैंतालीस", "चौवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास"},
    {"इक्यावन", "बावन", "तिरपन", "चौवन", "पचपन", "छप्पन", "सत्तावन", "अट्ठावन", "उनसठ"},
    {"इकसठ", "बासठ", "तिरसठ", "चौंसठ", "पैंसठ", "छियासठ", "सड़सठ", "अड़सठ", "उनहत्तर"},
    {"इकहत्तर", "बहत्तर", "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर", "सतहत्तर", "अठहत्तर", "उनासी"},
    {"इक्यासी", "बयासी", "तिरासी", "चौरासी", "पचासी", "छियासी", "सतासी", "अठासी", "नवासी"},
    {"इक्यानवे", "बानवे", "तिरानवे", "चौरानवे", "पचानवे", "छियानवे", "सत्तानवे", "अट्ठानवे", "निन्यानवे"},
}};
constexpr std::string_view kHundred = "सौ";
constexpr std::string_view kThousand = "हज़ार";

// word_to_ipa looks words up by hi_nfc too. If the two forms drifted apart, entries with nukta
// letters could stop matching.
std::string lexicon_key(std::string_view word) { return hi_nfc(word); }

// Devanagari's combining marks that sort (nukta, virama, the stress signs).
bool is_devanagari_sorted_mark(uint32_t cp) { return cp == 0x093C || cp == 0x094D || (cp >= 0x0951 && cp <= 0x0954); }

// Whether the text is well-formed UTF-8 of ASCII other than NUL, ZWNJ, ZWJ and
// the Devanagari block, in NFC by the block's own rules: no letter that NFC
// takes apart (U+0958-U+095F), no two sorting marks side by side (which NFC
// might reorder) and no nukta after the three letters it composes with.
bool is_plain_devanagari_text(std::string_view text) {
    // A refusal only sends the caller down the slower road through nfc_normalize. So a doubtful
    // text may be refused, but a text that NFC would change must not be accepted.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    uint32_t previous = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            if (b == 0) return false;
            previous = b;
            ++i;
            continue;
        }
        // Characters accepted beyond ASCII take three bytes. The length test must stay in front,
        // since the other two read the following bytes.
        if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
        const uint32_t cp = (static_cast<uint32_t>(b & 0x0F) << 12) | (static_cast<uint32_t>(p[i + 1] & 0x3F) << 6) |
                            (p[i + 2] & 0x3F);
        // The lead byte is tested beside the code point because the mask above drops its upper
        // bits: F0 A4 95 would otherwise pass as U+0915, the value of E0 A4 95.
        if (b == 0xE0 && cp >= 0x0900 && cp <= 0x097F) {
            // NFC replaces each of these with its base letter and a nukta: U+095B becomes U+091C
            // U+093C.
            if (cp >= 0x0958 && cp <= 0x095F) return false;
            if (is_devanagari_sorted_mark(cp)) {
                // NFC sorts neighbouring marks by class, and the nukta's class is below the
                // virama's, so a virama followed by a nukta would be swapped.
                if (is_devanagari_sorted_mark(previous)) return false;
                // NFC joins these pairs into one letter: U+0928 and a nukta become U+0929.
                if (cp == kNukta && (previous == 0x0928 || previous == 0x0930 || previous == 0x0933)) return false;
            }
        } else if (!(b == 0xE2 && (cp == kZwnj || cp == kZwj))) {
            return false;
        }
        // Joiners and ASCII are remembered too: standing between two marks, or between a letter
        // and its nukta, they keep NFC from reordering or composing across them.
        previous = cp;
        i += 3;
    }
    return true;
}

// The code points of a text that is_plain_devanagari_text accepts: ASCII
// bytes and three-byte sequences.
std::u32string plain_code_points(std::string_view text) {
    std::u32string cps;
    cps.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (p[i] < 0x80) {
            cps.push_back(p[i++]);
            continue;
        }
        cps.push_back((static_cast<char32_t>(p[i] & 0x0F) << 12) | (static_cast<char32_t>(p[i + 1] & 0x3F) << 6) |
                      (p[i + 2] & 0x3F));
        i += 3;
    }
    return cps;
}

// A negative value turns into a huge unsigned one, for which tokens_0_999999 returns no words.
std::string cardinal(int value) { return HindiRuleG2p::join_words(HindiRuleG2p::tokens_0_999999(static_cast<unsigned>(value))); }

// U+0900-U+097F are E0 A4 80 - E0 A5 BF; E0 always starts a sequence, so a
// byte search finds what decoding would.
bool has_devanagari(std::string_view text) {
    for (size_t at = text.find('\xE0'); at != std::string_view::npos; at = text.find('\xE0', at + 1)) {
        // Fewer than two bytes follow this E0, so neither it nor a later one can begin a whole
        // three-byte character.
        if (at + 2 >= text.size()) return false;
        const auto second = static_cast<unsigned char>(text[at + 1]);
        const auto third = static_cast<unsigned char>(text[at + 2]);
        // क is E0 A4 95 and passes; the Thai letter E0 B8 81 fails on its second byte.
        if ((second == 0xA4 || second == 0xA5) && (third & 0xC0) == 0x80) return true;
    }
    return false;
}

bool is_punctuation_category(uint32_t cp) {
    if (cp > 0x10FFFF) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO: return true;
        default: return false;
    }
}

// Categories P* of the code point, from a table for ASCII and the Devanagari
// block, which hold nearly every code point of Hindi text.
bool is_punctuation(uint32_t cp) {
    // Filled on the first call; C++ makes the initialization of a local static thread-safe, so
    // threads can share it. ASCII takes the first 128 entries and the Devanagari block the next
    // 128: the danda U+0964 is at 0x80 + 0x64 = 0xE4.
    static const auto table = [] {
        std::array<bool, 2 * kBlockSize> punctuation{};
        for (uint32_t c = 0; c < kBlockSize; ++c) {
            punctuation[c] = is_punctuation_category(c);
            punctuation[kBlockSize + c] = is_punctuation_category(kBlockFirst + c);
        }
        return punctuation;
    }();
    if (cp < kBlockSize) return table[cp];
    if (cp >= kBlockFirst && cp < kBlockFirst + kBlockSize) return table[kBlockSize + (cp - kBlockFirst)];
    return is_punctuation_category(cp);
}

// The word without punctuation at either end, cut on byte offsets so that the
// bytes kept are the bytes given; empty when nothing else is left.
std::string_view without_edge_punctuation(std::string_view word) {
    size_t begin = 0;
    size_t end = 0;
    bool any = false;
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(word, i, cp, length)) {
        // begin is set once while end moves on with each character that is not punctuation, so
        // marks inside the word survive: "(राम-सीता)," becomes "राम-सीता".
        if (!is_punctuation(cp)) {
            if (!any) begin = i;
            any = true;
            end = i + length;
        }
        i += length;
    }
    return any ? word.substr(begin, end - begin) : std::string_view();
}

}  // namespace

// ---- Converter ----

const LexiconLanguage& HindiLanguage::language() {
    static const LexiconLanguage hindi{"Hindi", "hi-IN", "hi/dict.tsv", "hindi_dict_path", RuleG2pBackend::Hindi, "",
                                       {"hi", "hi-IN", "hindi"}, {"hi", "hi-in", "hindi"}, lexicon_key,
                                       any_case_word};
    return hindi;
}

// Depends on the working folder at the time of the call, so the same program started elsewhere
// looks for another file.
std::filesystem::path HindiRuleG2p::default_lexicon_path() { return lexicon_path_under(std::filesystem::current_path()); }

std::filesystem::path HindiRuleG2p::lexicon_path_under(std::filesystem::path root) { return root / "hi" / "dict.tsv"; }

std::string HindiRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>*) {
    text = clean_utf8_text(std::move(text));
    // With the flag off, Devanagari digits stay in the text, and a word holding one is silent
    // unless the lexicon has it, because parse_aksharas refuses it.
    if (flags_.expand_cardinal_digits) text = devanagari_digits_to_words(expand_digits(std::move(text)));
    return words_to_ipa(text);
}

std::string HindiRuleG2p::words_to_ipa(std::string_view text) const {
    const std::string clean = hi_nfc(trim_blanks(text));
    std::string out;
    out.reserve(clean.size());
    auto add = [&out](const std::string& ipa) {
        // A word without a pronunciation leaves no second blank behind.
        if (ipa.empty()) return;
        if (!out.empty()) out += ' ';
        out += ipa;
    };
    size_t i = 0;
    while (i < clean.size()) {
        while (i < clean.size() && is_ascii_space(static_cast<unsigned char>(clean[i]))) ++i;
        size_t end = i;
        while (end < clean.size() && !is_ascii_space(static_cast<unsigned char>(clean[end]))) ++end;
        if (end == i) break;
        const std::string_view token = std::string_view(clean).substr(i, end - i);
        i = end;
        // The "-" that expand_digits puts between the ends of a range takes the other branch and
        // is dropped there: "5-10" becomes "पाँच - दस" and yields the IPA of two words.
        if (has_devanagari(token)) {
            add(word_to_ipa(token));
        } else if (flags_.expand_cardinal_digits) {
            // Digits can still stand here when words_to_ipa is called directly. The punctuation
            // goes first, since is_digit_string is asked about the whole string: "(250)" has to
            // become "250".
            const std::string bare = trim_punctuation(token);
            if (!is_digit_string(bare)) continue;
            // The number words are converted one at a time, as the lexicon lookup takes single
            // words: "250" gives "दो सौ पचास" and three calls.
            std::istringstream words(number_to_words(bare));
            std::string word;
            while (words >> word) add(word_to_ipa(word));
        }
    }
    return out;
}

std::string HindiRuleG2p::word_to_ipa(std::string_view word) const {
    const std::string_view bare = without_edge_punctuation(word);
    if (bare.empty()) return "";
    const std::string key = hi_nfc(bare);
    // An entry is returned as stored: with_stress does not touch it, and an empty value makes the
    // word silent.
    if (const auto found = lexicon_.find(key); found != lexicon_.end()) return found->second;
    // An example, नमक without a lexicon entry: the parser gives "nə", "mə", "kə", deletion drops
    // the last vowel, and the first of the two equal weights is stressed, so the result is
    // "ˈnə.mə.k".
    std::optional<std::vector<HindiAkshara>> syllables = parse_aksharas(key);
    if (!syllables) return "";
    apply_schwa_deletion(*syllables);
    return render_word(*syllables, flags_.with_stress);
}

std::string HindiRuleG2p::trim_punctuation(std::string_view word) { return std::string(without_edge_punctuation(word)); }

// ---- Numbers ----

std::string HindiRuleG2p::number_to_words(std::string_view digits) {
    std::array<std::string_view, 10> names;
    for (size_t d = 0; d < 10; ++d) names[d] = kUnder20[d];
    return spell_digit_string(digits, names, cardinal);
}

std::vector<std::string> HindiRuleG2p::tokens_0_999999(unsigned n) {
    if (n > 999999) return {};
    // Taken before the split so that 0 reaches its own word; further down a rest of 0 has to add
    // nothing.
    if (n < 1000) return tokens_0_999(static_cast<int>(n));
    const int thousands = static_cast<int>(n / 1000);
    const int rest = static_cast<int>(n % 1000);
    std::vector<std::string> words;
    // A single thousand has no multiplier: 1000 gives "हज़ार", 25003 gives "पच्चीस हज़ार तीन".
    if (thousands != 1) words = tokens_0_999(thousands);
    words.emplace_back(kThousand);
    if (rest == 0) return words;
    const std::vector<std::string> tail = rest >= 100 ? tokens_0_999(rest) : tokens_under_100(rest);
    words.insert(words.end(), tail.begin(), tail.end());
    return words;
}

std::vector<std::string> HindiRuleG2p::tokens_0_999(int n) {
    if (n < 0 || n > 999) return {};
    if (n == 0) return {std::string(kUnder20[0])};
    const int hundreds = n / 100;
    const int rest = n - 100 * hundreds;
    std::vector<std::string> words;
    // A single hundred has no multiplier either: 105 gives "सौ पाँच", 205 gives "दो सौ पाँच".
    if (hundreds >= 2) words.emplace_back(kUnder20[hundreds]);
    if (hundreds >= 1) words.emplace_back(kHundred);
    // Without this return tokens_under_100(0) would add "शून्य" to the round hundreds.
    if (rest == 0) return words;
    const std::vector<std::string> tail = tokens_under_100(rest);
    words.insert(words.end(), tail.begin(), tail.end());
    return words;
}

std::vector<std::string> HindiRuleG2p::tokens_under_100(int n) {
    if (n < 0 || n > 99) return {};
    if (n < 20) return {std::string(kUnder20[n])};
    if (n % 10 == 0) return {std::string(kTens[n / 10])};
    // 47 reads row 4 - 2 = 2 and column 7 - 1 = 6, "सैंतालीस". The tests above keep both indices
    // in range: the tens are at least 2 and the units are not 0.
    return {std::string(kCompound[n / 10 - 2][n % 10 - 1])};
}

std::string HindiRuleG2p::join_words(const std::vector<std::string>& words) { return join_with(words, " "); }

std::string HindiRuleG2p::expand_digits(std::string text) {
    return expand_digits_two_passes(text, " - ", number_to_words, false);
}

std::string HindiRuleG2p::devanagari_digits_to_words(std::string text) {
    // U+0966-U+096F are E0 A5 A6 - E0 A5 AF.
    bool digits_in_text = false;
    // The third byte has to be tested as well, because these two also begin other signs of the
    // block, such as ी (E0 A5 80). A text without such digits is returned as it came.
    for (size_t at = text.find("\xE0\xA5"); at != std::string::npos && !digits_in_text;
         at = text.find("\xE0\xA5", at + 1)) {
        // A sequence cut off by the end of the text reads as 0 and is no digit.
        const auto last = at + 2 < text.size() ? static_cast<unsigned char>(text[at + 2]) : 0;
        digits_in_text = last >= 0xA6 && last <= 0xAF;
    }
    if (!digits_in_text) return text;
    std::string out;
    out.reserve(text.size());
    std::string digits;
    for_each_code_point(text, [&](uint32_t cp, size_t at, size_t length) {
        if (is_devanagari_digit(cp)) {
            // Collected in ASCII for number_to_words: "२५" becomes "25" and then "पच्चीस".
            digits += static_cast<char>('0' + (cp - 0x0966));
            return;
        }
        // std::exchange hands the run over and empties the buffer in one step, so the next run
        // starts afresh.
        if (!digits.empty()) out += number_to_words(std::exchange(digits, {}));
        out.append(text, at, length);
    });
    // A run at the very end has no following character to write it out.
    if (!digits.empty()) out += number_to_words(digits);
    return out;
}

// ---- Letter rules ----

bool HindiRuleG2p::is_consonant(char32_t c) { return look_up(kConsonants, c).has_value(); }

std::optional<std::vector<HindiAkshara>> HindiRuleG2p::parse_aksharas(std::string_view word) {
    // Normalized here too, so that a direct caller need not do it: the nukta step below expects
    // the base letter and its nukta as two code points.
    const std::u32string cps =
        is_plain_devanagari_text(word) ? plain_code_points(word) : utf8_to_utf32(nfc_normalize(word));
    const size_t n = cps.size();
    std::vector<HindiAkshara> syllables;
    // The cap limits only the memory claimed ahead; the vector still grows past 64.
    syllables.reserve(std::min<size_t>(n, 64));
    size_t pos = 0;
    auto skip_joiners = [&] {
        while (pos < n && (cps[pos] == kZwj || cps[pos] == kZwnj)) ++pos;
    };
    auto read_signs = [&](HindiAkshara& s) {
        // The signs are read in this order and each at most once. A repeated sign, or one out of
        // order, is left to the main loop, which steps over it.
        if (pos < n && cps[pos] == kChandrabindu) {
            s.nasalized = true;
            ++pos;
        }
        if (pos < n && cps[pos] == kAnusvara) {
            s.anusvara = true;
            ++pos;
        }
        if (pos < n && cps[pos] == kVisarga) {
            s.visarga = true;
            ++pos;
        }
    };
    while (pos < n) {
        skip_joiners();
        if (pos >= n) break;
        const char32_t c = cps[pos];
        // One digit rejects the whole word, with the syllables already read.
        if (is_devanagari_digit(c)) return std::nullopt;
        // A vowel letter is a syllable without consonants. Its inherent_schwa stays false even for
        // अ, so deletion cannot drop a vowel that was written.
        if (const auto vowel = look_up(kIndependentVowels, c)) {
            HindiAkshara s;
            s.vowel = std::string(*vowel);
            ++pos;
            skip_joiners();
            read_signs(s);
            syllables.push_back(std::move(s));
            continue;
        }
        if (!is_consonant(c)) {
            ++pos;
            continue;
        }
        HindiAkshara s;
        bool closed = false;
        // Each turn takes one consonant and goes on only across a virama: क्या puts "k" and "j"
        // into one syllable, which then takes "aː" from the sign ा.
        while (true) {
            skip_joiners();
            if (pos >= n || !is_consonant(cps[pos])) break;
            const char32_t letter = cps[pos++];
            std::optional<std::string_view> ipa;
            if (pos < n && cps[pos] == kNukta) {
                ++pos;
                ipa = look_up(kNuktaConsonants, letter);
            }
            // Finds a row whenever it is reached, because is_consonant has asked the same table;
            // the dereference below relies on that.
            if (!ipa) ipa = look_up(kConsonants, letter);
            s.consonants.emplace_back(*ipa);
            if (pos >= n || cps[pos] != kVirama) break;
            ++pos;
            skip_joiners();
            // A virama with no consonant after it closes the syllable. The vowel stays unset, so
            // no schwa is supplied and the syllable weighs 0.
            if (pos >= n || !is_consonant(cps[pos])) {
                closed = true;
                break;
            }
        }
        if (closed) {
            if (pos < n && cps[pos] == kVisarga) {
                s.visarga = true;
                ++pos;
            }
            syllables.push_back(std::move(s));
            continue;
        }
        if (pos < n) {
            if (const auto sign = look_up(kVowelSigns, cps[pos])) {
                s.vowel = std::string(*sign);
                ++pos;
            }
        }
        // No vowel sign and no closing virama: the vowel is the unwritten one, and this is the
        // branch that marks it as droppable.
        if (!s.vowel) {
            s.vowel = "ə";
            s.inherent_schwa = true;
        }
        read_signs(s);
        syllables.push_back(std::move(s));
    }
    if (syllables.empty()) return std::nullopt;
    return syllables;
}

void HindiRuleG2p::apply_schwa_deletion(std::vector<HindiAkshara>& syllables) {
    // A word of one syllable keeps its vowel: न stays "nə".
    if (syllables.size() < 2) return;
    auto drop_if_inherent = [](HindiAkshara& s) {
        if (s.inherent_schwa && s.vowel && *s.vowel == "ə") {
            s.vowel = std::string();
            s.inherent_schwa = false;
        }
    };
    drop_if_inherent(syllables.back());
    // Only the consonants of the next syllable are read, so one deletion cannot set off another.
    for (size_t i = 0; i + 1 < syllables.size(); ++i) {
        const std::vector<std::string>& next = syllables[i + 1].consonants;
        if (next.empty()) continue;
        const std::string_view first = next.front();
        // Prefixes let the aspirated "tʃʰ" and "dʒʰ" count too. In बचत the "tʃ" empties the vowel
        // before it and the word end empties the last one: "b", "tʃə", "t".
        if (first.starts_with("tʃ") || first.starts_with("dʒ") || first.starts_with("ʃ") || first == "ɲ")
            drop_if_inherent(syllables[i]);
    }
}

std::string HindiRuleG2p::render_akshara(const std::vector<HindiAkshara>& syllables, size_t index) {
    const HindiAkshara& s = syllables[index];
    std::string out;
    for (const std::string& consonant : s.consonants) out += consonant;
    if (s.vowel) {
        std::string v = *s.vowel;
        if (s.nasalized && !v.empty()) v += kTilde;
        std::string nasal;
        if (s.anusvara) {
            const HindiAkshara* next = nullptr;
            // Syllables made of a vowel alone are passed over, so the deciding consonant may stand
            // further on. This is why the method needs the whole list.
            for (size_t j = index + 1; j < syllables.size() && !next; ++j)
                if (!syllables[j].consonants.empty()) next = &syllables[j];
            if (next && !next->consonants.front().empty()) {
                // In हिंदी the next consonant is "d", so the first syllable becomes "ɦɪn".
                nasal = homorganic_nasal(next->consonants.front());
            } else {
                // With no consonant ahead the anusvara nasalizes the vowel itself: मैं gives "mɛː"
                // and the tilde.
                v += kTilde;
            }
        }
        out += v;
        out += nasal;
    }
    // Outside the vowel test, so that a syllable closed by a virama keeps its visarga.
    if (s.visarga) out += "ɦ";
    return out;
}

std::string HindiRuleG2p::homorganic_nasal(std::string_view c) {
    if (c.empty()) return "ŋ";
    auto begins = [c](std::initializer_list<std::string_view> heads) {
        for (const std::string_view head : heads)
            if (c.starts_with(head)) return true;
        return false;
    };
    // Has to come before the test for "t" and "d", with which these affricates also begin; "tʃ"
    // would otherwise get "n".
    if (begins({"tʃ", "dʒ"}) || c == "ɲ") return "ɲ";
    if (begins({"k", "g", "q"})) return "ŋ";
    if (begins({"ʈ", "ɖ", "ɳ", "ɽ"})) return "ɳ";
    if (begins({"t", "d", "n"})) return "n";
    if (begins({"p", "b", "m"})) return "m";
    // Reached by sounds outside the groups above, such as "s", "r", "ʃ", "x" and "f".
    return "n";
}

int HindiRuleG2p::syllable_weight(const HindiAkshara& s) {
    if (!s.vowel || s.vowel->empty()) return 0;
    // Compared with the vowel alone and not the rendered piece, so a tilde or nasal does not
    // change the weight. A long vowel added to the letter tables must be added here too, or it
    // weighs 1.
    static constexpr std::array<std::string_view, 7> long_vowels = {"aː", "iː", "uː", "eː", "oː", "ɛː", "ɔː"};
    for (const std::string_view vowel : long_vowels)
        if (*s.vowel == vowel) return 2;
    return 1;
}

std::string HindiRuleG2p::render_word(const std::vector<HindiAkshara>& syllables, bool with_stress) {
    std::vector<std::string> pieces;
    std::vector<int> weights;
    pieces.reserve(syllables.size());
    weights.reserve(syllables.size());
    for (size_t i = 0; i < syllables.size(); ++i) {
        std::string piece = render_akshara(syllables, i);
        // Piece and weight are skipped together, which keeps the two lists parallel for
        // join_with_stress.
        if (piece.empty()) continue;
        pieces.push_back(std::move(piece));
        weights.push_back(syllable_weight(syllables[i]));
    }
    if (with_stress && !pieces.empty()) return join_with_stress(pieces, weights);
    return join_with(pieces, ".");
}

std::string HindiRuleG2p::join_with_stress(const std::vector<std::string>& pieces, const std::vector<int>& weights) {
    if (pieces.empty()) return "";
    // A lone piece gets no mark, even with stress switched on.
    if (pieces.size() == 1) return pieces.front();
    int best = 0;
    size_t stressed = 0;
    for (size_t i = 0; i < pieces.size() && i < weights.size(); ++i) {
        // Strictly greater, so the first of equal weights wins: किताब weighs 1, 2, 0 and gives
        // "kɪ.ˈtaː.b".
        if (weights[i] > best) {
            best = weights[i];
            stressed = i;
        }
    }
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '.';
        // best is still 0 when no piece has a vowel, and then nothing is marked.
        if (best >= 1 && i == stressed) out += "ˈ";
        out += pieces[i];
    }
    return out;
}

std::string hi_nfc(std::string_view text) {
    if (is_plain_devanagari_text(text)) return std::string(text);
    return nfc_normalize(text);
}

std::string hindi_text_to_ipa(const std::string& text, bool with_stress, std::vector<G2pWordTrace>* words,
                              bool expand_cardinal_digits, const std::filesystem::path& lexicon_path) {
    // Builds a converter for each call, so a caller with many texts is better served by keeping
    // one HindiRuleG2p.
    HindiRuleG2p g2p(lexicon_path.empty() ? HindiRuleG2p::default_lexicon_path() : lexicon_path,
                     HindiG2pFlags{with_stress, expand_cardinal_digits});
    return g2p.text_to_ipa(text, words);
}

// ---- Registry ----

std::optional<RuleG2pSelection> try_make_hindi_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    // The flags are filled by position and both are bool, so reordering the fields of
    // HindiG2pFlags would swap them without a compile error.
    return HindiRuleG2p::select(dialect, options,
                                HindiG2pFlags{options.hindi_with_stress, options.hindi_expand_cardinal_digits});
}

}  // namespace ostrevane_tts
