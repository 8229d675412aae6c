/*
 * Turns Korean text into IPA, one word at a time. text_to_ipa cleans and splits the text, spells
 * number tokens out as Hangul words, and takes the IPA of a word from the lexicon or from the
 * pronunciation rules; add_word then settles the stress mark and collects the result. The rules
 * break a word into initial, medial and final indexes, move or change consonants across syllable
 * borders, and look up IPA letters last, because a letter depends on its neighbours. Lexicon keys
 * and looked-up words both go through ko_nfc, so that equal words compare equal byte for byte.
 */
#include "core/ostrevane-tts/src/lang-specific/korean.h"

#include <utf8proc.h>

#include <array>
#include <sstream>
#include <utility>

#include "core/ostrevane-tts/src/lang-specific/lexicon-file.h"
#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "core/ostrevane-utils/log-utils.h"
#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

namespace {

// The block holds 19 initials x 21 medials x 28 finals = 11172 syllables in a regular order, so
// the three indexes follow from the offset by division.
constexpr uint32_t kFirstSyllable = 0xAC00;
constexpr uint32_t kLastSyllable = 0xD7A3;

constexpr std::array<std::string_view, 10> kDigitWords = {"영", "일", "이", "삼", "사", "오", "육", "칠", "팔", "구"};
constexpr std::array<std::string_view, 5> kGroupUnits = {"", "만", "억", "조", "경"};
// Four groups of four digits hold every value below this bound, which is what number_to_words has
// room for.
constexpr uint64_t kDigitByDigitFrom = 10000000000000000ULL;  // 10^16

// Initials and finals by their index.
enum Initial { kG = 0, kGG, kN, kD, kDD, kR, kM, kB, kBB, kS, kSS, kSilent, kJ, kJJ, kCh, kK, kT, kP, kH };
// The values are the Unicode final indexes (syllable offset % 28), so the order is fixed.
// is_voicing_final also relies on kFL to kFM being one unbroken range.
enum Final {
    kNone = 0, kFG, kFGG, kFGS, kFN, kFNJ, kFNH, kFD, kFL, kFLG, kFLM, kFLB, kFLS, kFLT, kFLP, kFLH,
    kFM, kFB, kFBS, kFS, kFSS, kFNg, kFJ, kFCh, kFK, kFT, kFP, kFH
};

bool is_ascii_blank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool is_aspirating_initial(int i) { return i == kG || i == kD || i == kB || i == kJ; }
// ㅅ is here but not among the aspirating initials: it has a tensed form "s-" but no aspirated one.
bool is_tensing_initial(int i) { return i == kG || i == kD || i == kB || i == kS || i == kJ; }
// Finals that tense a following plain consonant. ㅎ is left out because it aspirates instead, and
// the clusters that begin with ㄹ count as voicing finals.
bool is_obstruent_final(int f) {
    switch (f) {
        case kFG: case kFGG: case kFGS: case kFD: case kFB: case kFBS: case kFS: case kFSS:
        case kFJ: case kFCh: case kFK: case kFT: case kFP: return true;
        default: return false;
    }
}
// Together with is_obstruent_final this covers every final except ㅎ, and no final is in both sets.
// The range takes in ㄹ, its clusters and ㅁ.
bool is_voicing_final(int f) { return f == kNone || f == kFN || f == kFNJ || f == kFNH || (f >= kFL && f <= kFM) || f == kFNg; }

// The coda before ㄴ or ㅁ: velars "ŋ", dentals "n", labials "m".
std::string nasalised_coda(int f) {
    // In 국물 the ㄱ before ㅁ gives "ŋ", so the word becomes "ɡˈuŋmuɫ". ㄴ, ㅁ and ㅇ are nasal already
    // and keep their usual coda through the default.
    switch (f) {
        case kFG: case kFGG: case kFGS: case kFLG: case kFK: return "ŋ";
        case kFD: case kFLS: case kFLT: case kFLP: case kFLH: case kFS: case kFSS: case kFJ: case kFCh: case kFT: case kFH:
            return "n";
        case kFLB: case kFB: case kFBS: case kFP: return "m";
        default: return ko_final_to_ipa(f);
    }
}

// Indexed by HangulSyllable::medial. "ja" and "wa" still hold a plain "a" here; ko_normalize_ipa
// turns it into "ɐ" afterwards. ko_syllables_to_ipa tests the first byte for a glide, so "w" or
// "j" must stay in front.
constexpr std::array<std::string_view, 21> kNuclei = {"ɐ", "ɛ", "ja", "jɛ", "ʌ", "e", "jʌ", "je", "o", "wa", "wɛ",
                                                      "we", "jo", "u", "wʌ", "we", "wi", "ju", "ɯ", "ɯj", "i"};

// The value of an all-digit string when it fits in 64 bits.
std::optional<uint64_t> parse_u64(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161 a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Must match the form of the words that text_to_ipa and word_to_ipa look up, or entries stored in
// decomposed form would not be found.
std::string lexicon_key(std::string_view word) { return ko_nfc(word); }

// Whether the text holds only ASCII bytes other than NUL and well-formed
// precomposed Hangul syllables. Such a text is already clean and in NFC: none
// of these code points decomposes, and no two of them compose.
bool is_ascii_and_syllables(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b != 0 && b < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes EA to ED span U+A000 to U+DFFF, wider than the syllable block, so the decoded
        // value is checked again below. The length test comes before the two continuation bytes
        // are read.
        if (b < 0xEA || b > 0xED || i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80)
            return false;
        // For example 가 is EA B0 80: 0xA000 + (0x30 << 6) + 0 = 0xAC00.
        const uint32_t cp = (static_cast<uint32_t>(b & 0x0F) << 12) | (static_cast<uint32_t>(p[i + 1] & 0x3F) << 6) |
                            (p[i + 2] & 0x3F);
        if (cp < kFirstSyllable || cp > kLastSyllable) return false;
        i += 3;
    }
    return true;
}

// Whether ko_normalize_ipa without voicing would change nothing in the
// trimmed text but write every "a" as "ɐ": printable ASCII other than "c", and
// the letters and marks the rules write; none of them is a mark, has a
// decomposition or starts a rewrite, except in "tɕh".
bool only_rule_letters(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            // "c" is refused because ko_normalize_ipa rewrites it to "tɕ", and control characters
            // because that function uses some of them as placeholders.
            if (b < 0x20 || b == 0x7F || b == 'c') return false;
            ++i;
            continue;
        }
        if (i + 1 >= n) return false;
        const unsigned char c = p[i + 1];
        // A letter absent from this list only sends the text down the longer route. A letter
        // wrongly added would skip a rewrite, so any addition must be checked against the
        // replacements in ko_normalize_ipa.
        bool known = false;
        switch (b) {
            case 0xC5: known = c == 0x8B; break;  // ŋ
            case 0xC9:
                // ɐ ɕ ɛ ɡ ɫ ɯ ɾ
                known = c == 0x90 || c == 0x95 || c == 0x9B || c == 0xA1 || c == 0xAB || c == 0xAF || c == 0xBE;
                break;
            case 0xCA: known = c == 0x83 || c == 0x8C || c == 0x91; break;  // ʃ ʌ ʑ
            case 0xCB: known = c == 0x88 || c == 0x8C; break;               // ˈ ˌ
            default: break;
        }
        if (!known) return false;
        i += 2;
    }
    return text.find("t\u0255h") == std::string_view::npos;
}

}  // namespace

// ---- Converter ----

const LexiconLanguage& KoreanLanguage::language() {
    // Built on first use and shared by later calls. The last member is the normaliser with voicing
    // on, whereas rules_to_ipa calls the same function with voicing off.
    static const LexiconLanguage korean{
        "Korean", "ko-KR", "ko/dict.tsv", "korean_dict_path", RuleG2pBackend::Korean, "",
        {"ko", "ko-KR", "ko_kr", "korean", "Korean"}, {"ko", "ko-kr", "korean"}, lexicon_key, any_case_word, false,
        [](std::string ipa) { return ko_normalize_ipa(std::move(ipa), true); }};
    return korean;
}

std::filesystem::path KoreanRuleG2p::default_lexicon_path(const std::filesystem::path& root) {
    return root / "ko" / "dict.tsv";
}

// All words of text_to_ipa leave through here, whatever their source, so stress and logging are
// handled alike.
void KoreanRuleG2p::add_word(std::vector<std::string>& out, std::string ipa, const char* tag,
                             const std::string& logged) const {
    ipa = ko_place_primary_stress(std::move(ipa));
    // An empty reading is dropped so that joining does not leave two spaces in a row.
    if (ipa.empty()) return;
    if (flags_.log_conversions) ko_log_conversion(tag, logged, ipa);
    out.push_back(std::move(ipa));
}

std::string KoreanRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>*) {
    text = clean_utf8_text(std::move(text));
    std::string clean = ko_nfc(trim_blanks(text));
    if (clean.empty()) return "";
    for (char& c : clean) {
        // Without this, ko_hangul_only would delete the brackets and fuse 학교(서울) into a single
        // word. Replacing single bytes is fine in UTF-8, where ASCII values do not occur inside
        // longer sequences.
        if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') c = ' ';
    }
    std::vector<std::string> out;
    std::istringstream tokens(clean);
    std::string token;
    const bool numbers = flags_.korean_expand_cardinal_digits;
    while (tokens >> token) {
        if (numbers) {
            // The whole token is tried as a number first. Each piece becomes a word with its own
            // stress: "-5" gives 마이너스 and 오.
            if (auto pieces = ko_expand_number_token(token)) {
                for (const std::string& piece : *pieces) add_word(out, word_to_ipa(piece), "numeral", token + " -> " + piece);
                continue;
            }
            // Here the token starts with a digit but is not a plain number, for example a count
            // with its counter word.
            if (is_ascii_digit(static_cast<unsigned char>(token[0]))) {
                size_t head_end = 0;
                while (head_end < token.size() &&
                       (is_ascii_digit(static_cast<unsigned char>(token[head_end])) || token[head_end] == ',' ||
                        token[head_end] == '_'))
                    ++head_end;
                const std::string_view head = std::string_view(token).substr(0, head_end);
                // The tail keeps just its Hangul. When none is left, the token falls through to
                // the general path below.
                const std::string tail = head_end < token.size() ? ko_hangul_only(token.substr(head_end)) : "";
                if (!tail.empty()) {
                    // Succeeds for bare digits that fit in 64 bits. A head with "," or "_" fails
                    // here and is left to ko_expand_number_token.
                    if (const auto value = parse_u64(head)) {
                        std::vector<std::string> pieces = ko_mixed_number_words(*value);
                        // The counter joins the last piece before conversion, so that liaison and
                        // tensing work across the border. "2024년" gives 이천 and 이십사년. back() is
                        // valid because the list has at least one piece.
                        pieces.back() += tail;
                        for (const std::string& piece : pieces)
                            add_word(out, word_to_ipa(piece), "mixed-num+hangul", token + " -> " + piece);
                        continue;
                    }
                    // Reads a grouped head such as the one in "1,000원": 천 plus 원 becomes the
                    // single word 천원.
                    if (auto pieces = ko_expand_number_token(head)) {
                        std::string joined;
                        for (const std::string& piece : *pieces) joined += piece;
                        joined += tail;
                        add_word(out, word_to_ipa(joined), "mixed-num+hangul-fallback", token + " -> " + joined);
                        continue;
                    }
                }
            }
        }
        const std::string word = ko_hangul_only(token);
        if (word.empty()) {
            if (flags_.log_conversions) ko_log_conversion("skipped", token, "(no Hangul)");
            continue;
        }
        // The lexicon comes before the rules, so an entry overrides what the rules would produce.
        if (const auto found = lexicon_.find(word); found != lexicon_.end()) {
            add_word(out, found->second, "lexicon", word);
        } else {
            add_word(out, rules_to_ipa(word), "rules", word);
        }
    }
    return join_with(out, " ");
}

std::string KoreanRuleG2p::word_to_ipa(std::string_view piece) const {
    const std::string word = ko_nfc(trim_blanks(piece));
    if (word.empty()) return "";
    // The first lookup uses the whole piece, so a key with characters other than Hangul can match
    // here. The second one sees the syllables alone.
    if (const auto found = lexicon_.find(word); found != lexicon_.end()) return found->second;
    const std::string hangul = ko_hangul_only(word);
    if (hangul.empty()) return "";
    if (const auto found = lexicon_.find(hangul); found != lexicon_.end()) return found->second;
    return rules_to_ipa(hangul);
}

std::string KoreanRuleG2p::rules_to_ipa(std::string_view word) const {
    if (word.empty()) return "";
    // Voicing stays off because the rules have already chosen voiced or voiceless letters from the
    // context. With it on, the "p" of a word-initial ㅂ would turn into "b".
    return ko_normalize_ipa(ko_word_rules_to_ipa(word, flags_.syllable_separator), false);
}

// ---- Words and logging ----

std::string ko_hangul_only(std::string_view text) {
    if (is_ascii_and_syllables(text)) {
        // Its own NFC, whose only bytes above ASCII are syllables.
        std::string out;
        out.reserve(text.size());
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) out += c;
        return out;
    }
    // Composing comes first: conjoining jamo such as ᄀ + ᅡ count as a syllable only once they have
    // become 가. Single compatibility letters such as ㅋ stay outside the range and are dropped.
    const std::string nfc = ko_nfc(text);
    std::string out;
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(nfc, i, cp, length)) {
        if (cp >= kFirstSyllable && cp <= kLastSyllable) out.append(nfc, i, length);
        i += length;
    }
    return out;
}

std::string ko_place_primary_stress(std::string ipa) {
    static const std::string primary = "ˈ";
    static const std::string secondary = "ˌ";
    if (ipa.empty()) return ipa;
    const bool has_primary = ipa.find(primary) != std::string::npos;
    // A primary mark inside the string, or secondary marks alone, means stress is already placed.
    // A mark at the very front is different: it is taken off and put back before the first vowel,
    // so "ˈkɐ" becomes "kˈɐ".
    if ((has_primary && !ipa.starts_with(primary)) || (!has_primary && ipa.find(secondary) != std::string::npos))
        return ipa;
    std::string bare = ipa.starts_with(primary) ? ipa.substr(primary.size()) : ipa;
    if (bare.empty()) return ipa;
    // Vowels of more than one byte, compared as whole strings; the one-byte vowels are tested in
    // the loop. "j" and "w" are in neither set, so the mark lands after a glide, as in
    // ko_syllables_to_ipa.
    static const std::array<std::string_view, 5> wide_vowels = {"ɐ", "ɔ", "ɛ", "ɯ", "ʌ"};
    size_t i = 0;
    while (i < bare.size()) {
        const char c = bare[i];
        if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') break;
        const std::string_view rest = std::string_view(bare).substr(i);
        bool wide = false;
        for (const std::string_view vowel : wide_vowels) wide = wide || rest.starts_with(vowel);
        if (wide) break;
        uint32_t cp = 0;
        size_t length = 1;
        decode_utf8_at(bare, i, cp, length);
        i += length;
    }
    // i equals the size when no vowel was found, and the mark then goes to the front.
    bare.insert(i < bare.size() ? i : 0, primary);
    return bare;
}

void ko_log_conversion(std::string_view tag, std::string_view in, std::string_view out) {
    // Copies give the NUL-terminated strings that %s needs; a string_view does not promise a
    // terminator.
    const std::string t(tag), i(in), o(out);
    OSTREVANE_LOG("ko g2p [%s] %s -> %s", t.c_str(), i.c_str(), o.c_str());
}

// ---- Numbers ----

std::string ko_under_10000(int n) {
    if (n < 1 || n > 9999) return "";
    static constexpr std::array<std::string_view, 3> units = {"천", "백", "십"};
    const int digits[4] = {n / 1000, n / 100 % 10, n / 10 % 10, n % 10};
    std::string out;
    for (int place = 0; place < 3; ++place) {
        if (digits[place] == 0) continue;
        // A one before 천, 백 or 십 is not spoken: 1110 is 천백십 and 2305 is 이천삼백오. A final one is read
        // as 일.
        if (digits[place] != 1) out += kDigitWords[digits[place]];
        out += units[place];
    }
    if (digits[3] != 0) out += kDigitWords[digits[3]];
    return out;
}

std::string KoreanRuleG2p::number_to_words(uint64_t n) {
    if (n == 0) return std::string(kDigitWords[0]);
    if (n >= kDigitByDigitFrom) return ko_read_digits(std::to_string(n));
    // groups[0] holds the lowest four digits, and the index is also the index into kGroupUnits.
    int groups[4] = {0, 0, 0, 0};
    for (int g = 0; g < 4; ++g) {
        groups[g] = static_cast<int>(n % 10000);
        n /= 10000;
    }
    std::string out;
    bool pending_zero = false;
    for (int g = 3; g >= 0; --g) {
        if (groups[g] == 0) {
            if (!out.empty()) pending_zero = true;
            continue;
        }
        if (pending_zero) {
            out += kDigitWords[0];
            pending_zero = false;
        }
        // A single ten-thousand is just 만, so 12000 gives 만이천. The higher units keep their 일, as
        // in 일억.
        if (g == 1 && groups[g] == 1) {
            out += kGroupUnits[1];
        } else {
            out += ko_under_10000(groups[g]);
            out += kGroupUnits[g];
        }
    }
    return out;
}

std::string ko_read_digits(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (is_ascii_digit(static_cast<unsigned char>(c))) out += kDigitWords[c - '0'];
    return out;
}

std::string ko_drop_grouping_commas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',' && i > 0 && is_ascii_digit(static_cast<unsigned char>(text[i - 1]))) {
            const size_t run = digit_run_end(text, i + 1) - (i + 1);
            // A comma that stays is later taken as the decimal separator. "1,500" becomes 1500,
            // while "3,14" keeps its comma and reads 삼점일사.
            if (run > 0 && run % 3 == 0) continue;
        }
        out += text[i];
    }
    return out;
}

std::string ko_clean_number_token(std::string_view token) {
    std::string kept;
    // Underscores and blanks go first, so that they cannot break up the digit runs that the comma
    // rule measures: "1,0_00" becomes "1,000" and then "1000".
    for (const char c : trim_blanks(token))
        if (c != '_' && !is_ascii_blank(static_cast<unsigned char>(c))) kept += c;
    return ko_drop_grouping_commas(kept);
}

std::optional<std::vector<std::string>> ko_expand_number_token(std::string_view token) {
    // A byte that cleaning keeps and no number holds rules the token out
    // before any copy is made.
    for (const char c : token) {
        // Signs pass this quick test at any position; the digit checks further down refuse one
        // that is not at the front.
        const auto b = static_cast<unsigned char>(c);
        if (!is_ascii_digit(b) && !is_ascii_blank(b) && c != '_' && c != ',' && c != '.' && c != '+' && c != '-')
            return std::nullopt;
    }
    const std::string clean = ko_clean_number_token(token);
    std::string_view t = clean;
    if (t.empty()) return std::nullopt;
    const bool negative = t[0] == '-';
    // A plus sign is dropped without being read, while a minus becomes a word of its own at the
    // end.
    if (t[0] == '+' || t[0] == '-') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    size_t separator = 0;
    while (separator < t.size() && t[separator] != '.' && t[separator] != ',') {
        if (!is_ascii_digit(static_cast<unsigned char>(t[separator]))) return std::nullopt;
        ++separator;
    }
    std::string reading;
    if (separator == t.size()) {
        // Leading zeros mark a code rather than a quantity, so "007" is read 영영칠. A lone "0" goes
        // through number_to_words.
        if (t.size() >= 2 && t[0] == '0') {
            reading = ko_read_digits(t);
        } else {
            const auto value = parse_u64(t);
            // A value above 64 bits makes the whole token not a number, and the caller goes on
            // with its other branches.
            if (!value) return std::nullopt;
            reading = KoreanRuleG2p::number_to_words(*value);
        }
    } else {
        const std::string_view integer = t.substr(0, separator);
        // The split is at the first separator. A second one lands in the fraction and fails the
        // digit check, so "1.2.3" is not a number.
        const std::string_view fraction = t.substr(separator + 1);
        for (const char c : fraction)
            if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
        if (integer.empty() && fraction.empty()) return std::nullopt;
        if (integer.size() >= 2 && integer[0] == '0') return std::nullopt;
        // Stays zero when nothing precedes the separator, so ".5" reads 영점오.
        uint64_t value = 0;
        if (!integer.empty()) {
            const auto parsed = parse_u64(integer);
            if (!parsed) return std::nullopt;
            value = *parsed;
        }
        // The integer part is read as a quantity, but the fraction digit by digit.
        reading = KoreanRuleG2p::number_to_words(value) + "점" + ko_read_digits(fraction);
    }
    if (negative) return std::vector<std::string>{"마이너스", std::move(reading)};
    return std::vector<std::string>{std::move(reading)};
}

std::vector<std::string> ko_mixed_number_words(uint64_t n) {
    if (n == 0) return {std::string(kDigitWords[0])};
    if (n >= 100000000ULL) return {KoreanRuleG2p::number_to_words(n)};
    std::vector<std::string> pieces;
    // Rounds down to a multiple of 10000, so all ten-thousands form one piece. 123456 gives 십이만,
    // 삼천, 사백 and 오십육.
    const uint64_t high = n / 10000 * 10000;
    const uint64_t rest = n % 10000;
    if (high != 0) {
        pieces.push_back(KoreanRuleG2p::number_to_words(high));
        if (rest == 0) return pieces;
    }
    // The last two digits stay together as one piece, and zero parts are left out. A non-zero n
    // below 10^8 has at least one non-zero part, so the result is not empty.
    for (const uint64_t part : {rest / 1000 * 1000, rest % 1000 / 100 * 100, rest % 100})
        if (part != 0) pieces.push_back(KoreanRuleG2p::number_to_words(part));
    return pieces;
}

// ---- Pronunciation rules ----

std::vector<HangulSyllable> ko_decompose_syllables(std::string_view word) {
    const std::string trimmed = trim_blanks(word);
    std::vector<HangulSyllable> syllables;
    if (is_ascii_and_syllables(trimmed)) {
        syllables.reserve(trimmed.size() / 3);
        const auto* p = reinterpret_cast<const unsigned char*>(trimmed.data());
        for (size_t i = 0; i < trimmed.size();) {
            if (p[i] < 0x80) {
                ++i;
                continue;
            }
            // The continuation bytes are read without a bounds test because is_ascii_and_syllables
            // has already checked that each syllable is complete.
            const int s = static_cast<int>(((static_cast<uint32_t>(p[i] & 0x0F) << 12) |
                                            (static_cast<uint32_t>(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)) -
                                           kFirstSyllable);
            // The offset is initial * 588 + medial * 28 + final, with 588 = 21 * 28. For 한
            // (U+D55C) it is 10588, which gives initial 18, medial 0 and final 4, that is ㅎ, ㅏ, ㄴ.
            syllables.push_back(HangulSyllable{s / 588, (s / 28) % 21, s % 28});
            i += 3;
        }
        return syllables;
    }
    const std::string nfc = ko_nfc(trimmed);
    for_each_code_point(nfc, [&](uint32_t cp, size_t, size_t) {
        // A skipped character leaves no gap: the syllables on both sides become neighbours, and
        // the border rules apply between them.
        if (cp < kFirstSyllable || cp > kLastSyllable) return;
        const int s = static_cast<int>(cp - kFirstSyllable);
        syllables.push_back(HangulSyllable{s / 588, (s / 28) % 21, s % 28});
    });
    return syllables;
}

std::optional<std::pair<int, int>> ko_liaison_split(int final) {
    // A single or doubled final moves over whole and leaves no final behind. A cluster leaves its
    // first consonant: in 읽어 the ㄹ stays and the ㄱ moves.
    switch (final) {
        case kFG: return std::pair{kNone, kG};
        case kFGG: return std::pair{kNone, kGG};
        case kFGS: return std::pair{kFG, kS};
        case kFN: return std::pair{kNone, kN};
        case kFNJ: return std::pair{kFN, kJ};
        case kFNH: return std::pair{kFN, kH};
        case kFD: return std::pair{kNone, kD};
        case kFL: return std::pair{kNone, kR};
        case kFLG: return std::pair{kFL, kG};
        case kFLM: return std::pair{kFL, kM};
        case kFLB: return std::pair{kFL, kB};
        case kFLS: return std::pair{kFL, kS};
        case kFLT: return std::pair{kFL, kT};
        case kFLP: return std::pair{kFL, kP};
        case kFLH: return std::pair{kFL, kH};
        case kFM: return std::pair{kNone, kM};
        case kFB: return std::pair{kNone, kB};
        case kFBS: return std::pair{kFB, kS};
        case kFS: return std::pair{kNone, kS};
        case kFSS: return std::pair{kNone, kSS};
        case kFJ: return std::pair{kNone, kJ};
        case kFCh: return std::pair{kNone, kCh};
        case kFK: return std::pair{kNone, kK};
        case kFT: return std::pair{kNone, kT};
        case kFP: return std::pair{kNone, kP};
        case kFH: return std::pair{kNone, kH};
        default: return std::nullopt;
    }
}

std::string ko_word_rules_to_ipa(std::string_view word, std::string_view separator) {
    if (word.empty()) return "";
    std::vector<HangulSyllable> syllables = ko_decompose_syllables(word);
    if (syllables.empty()) return "";
    const size_t n = syllables.size();
    // Liaison has to finish before the liquid pass. That pass silences an initial after ㄹ, and
    // liaison would then move the ㄹ into the empty place and lose the long liquid.
    for (size_t i = 0; i + 1 < n; ++i) {
        HangulSyllable& here = syllables[i];
        HangulSyllable& next = syllables[i + 1];
        if (here.final == kNone || here.final == kFNg || next.initial != kSilent) continue;
        if (const auto split = ko_liaison_split(here.final)) {
            here.final = split->first;
            next.initial = split->second;
        }
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        HangulSyllable& here = syllables[i];
        HangulSyllable& next = syllables[i + 1];
        // The two tests work in sequence on the same pair. In 신라 the ㄴ first becomes ㄹ, then the
        // following ㄹ falls silent, which gives "sˈiɫɐ".
        if (here.final == kFN && next.initial == kR) here.final = kFL;
        if (here.final == kFL && next.initial == kR) next.initial = kSilent;
    }
    return ko_syllables_to_ipa(syllables, separator);
}

// Expects syllables that have been through liaison and the liquid rules. Each onset looks back at
// the previous final and each coda looks ahead at the next initial, so both sides of a border must
// agree.
std::string ko_syllables_to_ipa(const std::vector<HangulSyllable>& syllables, std::string_view separator) {
    std::string out;
    const size_t n = syllables.size();
    for (size_t i = 0; i < n; ++i) {
        const HangulSyllable& s = syllables[i];
        const HangulSyllable* prev = i > 0 ? &syllables[i - 1] : nullptr;
        const HangulSyllable* next = i + 1 < n ? &syllables[i + 1] : nullptr;

        std::string onset;
        if (s.initial == kSilent) {
        } else if (prev && prev->final == kFH && is_aspirating_initial(s.initial)) {
            // The ㅎ merges into this onset, and the coda branch below leaves it out of the
            // syllable before. 좋다 becomes "tɕˈothɐ".
            onset = ko_initial_to_ipa(s.initial, false, true);
        } else if (prev && is_obstruent_final(prev->final) && is_tensing_initial(s.initial)) {
            onset = ko_initial_to_ipa(s.initial, true, false);
        } else if (prev && is_voicing_final(prev->final)) {
            // After a vowel or a sonorant final, ㅈ, ㄱ and ㅂ take letters of their own. ㄷ needs no
            // case because its plain entry is already "d".
            onset = s.initial == kJ ? "dʑ" : s.initial == kG ? "q" : s.initial == kB ? "b"
                                                                   : ko_initial_to_ipa(s.initial, false, false);
        } else {
            onset = ko_initial_to_ipa(s.initial, false, false);
        }

        const std::string_view nucleus = s.medial >= 0 && s.medial < 21 ? kNuclei[s.medial] : "";
        // Primary stress goes on the first syllable and secondary on the third, fifth and so on,
        // so a two-syllable word has one mark.
        const std::string_view mark = i == 0 ? "ˈ" : (n >= 3 && i % 2 == 0) ? "ˌ" : "";

        std::string coda;
        if (s.final == kNone) {
        } else if (next && s.final == kFH && is_aspirating_initial(next->initial)) {
        } else if (next && (next->initial == kN || next->initial == kM)) {
            coda = nasalised_coda(s.final);
        } else {
            coda = ko_final_to_ipa(s.final);
        }

        // The first syllable always writes at least its stress mark, so from the second syllable
        // on the separator is added.
        if (!out.empty()) out += separator;
        out += onset;
        // The mark goes between glide and vowel: 왕 gives "wˈaŋ", not "ˈwaŋ". "ɯj" starts with its
        // vowel and takes the mark in front.
        if (!mark.empty() && nucleus.size() > 1 && (nucleus[0] == 'w' || nucleus[0] == 'j')) {
            out += nucleus[0];
            out += mark;
            out += nucleus.substr(1);
        } else {
            out += mark;
            out += nucleus;
        }
        out += coda;
    }
    return out;
}

std::string ko_initial_to_ipa(int initial, bool tensed, bool aspirated) {
    // Rows follow the Initial enum; columns are plain, tensed and aspirated. If both flags are
    // set, tensed wins.
    static constexpr std::array<std::array<std::string_view, 3>, 19> table = {{
        {"ɡ", "q-", "kh"}, {"q-", "q-", "q-"}, {"n", "n", "n"}, {"d", "t-", "th"}, {"t-", "t-", "t-"},
        {"ɾ", "ɾ", "ɾ"}, {"m", "m", "m"}, {"p", "p-", "ph"}, {"p-", "p-", "p-"}, {"s", "s-", "s"},
        {"s-", "s-", "s-"}, {"", "", ""}, {"tɕ", "tɕ", "tʃh"}, {"tɕ", "tɕ", "tɕ"}, {"tʃh", "tʃh", "tʃh"},
        {"kh", "kh", "kh"}, {"th", "th", "th"}, {"ph", "ph", "ph"}, {"h", "h", "h"},
    }};
    if (initial < 0 || initial >= 19) return "";
    return std::string(table[initial][tensed ? 1 : aspirated ? 2 : 0]);
}

std::string ko_final_to_ipa(int final) {
    // Many finals share one sound at the end of a syllable: ㅅ, ㅈ, ㅊ and ㅌ all give "t-". No final,
    // or an index out of range, gives "".
    switch (final) {
        case kFG: case kFGG: case kFGS: case kFK: return "q";
        case kFN: case kFNJ: case kFNH: return "n";
        case kFD: case kFS: case kFSS: case kFJ: case kFCh: case kFT: case kFH: return "t-";
        case kFL: case kFLG: case kFLM: case kFLB: case kFLS: case kFLT: case kFLP: case kFLH: return "ɫ";
        case kFM: return "m";
        case kFB: case kFBS: case kFP: return "p-";
        case kFNg: return "ŋ";
        default: return "";
    }
}

std::string ko_normalize_ipa(std::string ipa, bool voice_plain_stops) {
    std::string text = trim_blanks(ipa);
    if (text.empty()) return "";
    // A shortcut for what the rules write. It must give the same result as the full path, which is
    // why only_rule_letters is strict.
    if (!voice_plain_stops && only_rule_letters(text)) {
        if (text.find('a') == std::string::npos) return text;
        std::string out;
        out.reserve(text.size() + 8);
        for (const char c : text) {
            if (c == 'a') {
                out += "\u0250";
            } else {
                out += c;
            }
        }
        return out;
    }
    // Tense and unreleased stops are held as control bytes while the marks
    // are stripped, and come back as plain voiceless letters.
    static const std::array<std::pair<std::string, std::string>, 7> stops = {{
        {"k\u0348", "\x01K"}, {"t\u0348", "\x01T"}, {"p\u0348", "\x01P"}, {"s\u0348", "\x01S"},
        {"k\u031A", "\x03K"}, {"t\u031A", "\x03T"}, {"p\u031A", "\x03P"},
    }};
    // Must run before the marks are stripped, since U+0348 and U+031A would vanish and leave a
    // bare "k" that voicing turns into "ɡ". The capitals in the placeholders escape the lower-case
    // rewrites that follow.
    for (const auto& [from, to] : stops) ko_replace_all(text, from, to);
    text = ko_strip_marks(text);
    // Applied from first to last, so the order counts. "tɕʰ" has to precede "ɕʰ", or the result
    // would be "ttʃh", and both must precede the bare "ʰ".
    static const std::array<std::pair<std::string, std::string>, 20> replacements = {{
        {"sʰ", "s"}, {"tɕʰ", "tʃh"}, {"ɕʰ", "tʃh"}, {"ʃʰ", "tʃh"}, {"ʰ", "h"}, {"tɕh", "tʃh"}, {"ɭ", "ɫ"},
        {"ɰ", "ɯ"}, {"ɲ", "n"}, {"β", "b"}, {"ɦ", "h"}, {"ɟ", "tʃ"}, {"ʝ", "j"}, {"ɸ", "h"}, {"ø", "we"},
        {"ɘ", "ʌ"}, {"c", "tɕ"}, {"\uFFFD", ""}, {"ː", ""}, {"a", "ɐ"},
    }};
    for (const auto& [from, to] : replacements) ko_replace_all(text, from, to);
    if (voice_plain_stops) {
        // Aspirates, affricates and the "t-" and "p-" forms are hidden while single letters are
        // voiced, then restored. "kɐpɐ" becomes "ɡɐbɐ", but "khɐ" stays as it is.
        static const std::array<std::pair<std::string, std::string>, 8> keep = {{
            {"kh", "\x02KH"}, {"ph", "\x02PH"}, {"th", "\x02TH"}, {"tʃ", "\x02TC"},
            {"tɕ", "\x02TJ"}, {"t-", "\x02TD"}, {"ts", "\x02TS"}, {"p-", "\x02PD"},
        }};
        for (const auto& [from, to] : keep) ko_replace_all(text, from, to);
        ko_replace_all(text, "k", "ɡ");
        ko_replace_all(text, "p", "b");
        ko_replace_all(text, "t", "d");
        for (const auto& [from, to] : keep) ko_replace_all(text, to, from);
    }
    // Comes after voicing, so tense and unreleased stops return voiceless. The first byte of the
    // key is the bare letter.
    for (const auto& [from, to] : stops) ko_replace_all(text, to, from.substr(0, 1));
    return text;
}

std::string ko_strip_marks(const std::string& text) {
    const std::optional<std::string> decomposed = nfd_form(text);
    // When decomposition fails, the text is returned as it came, marks included.
    if (!decomposed) return text;
    std::string stripped;
    stripped.reserve(decomposed->size());
    for (const uint32_t cp : utf8_to_utf32(*decomposed)) {
        // The stress marks, "ʰ" and "ː" are modifier letters, not Mn, so they survive this step.
        // The range test keeps invalid values away from the category lookup.
        if (cp <= 0x10FFFF && utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_MN) continue;
        append_utf8(stripped, cp);
    }
    return ko_nfc(stripped);
}

void ko_replace_all(std::string& text, const std::string& from, const std::string& to) {
    text = ::replace_all(std::move(text), from, to);
}

std::string ko_nfc(std::string_view text) {
    // Text of ASCII and whole syllables is already in NFC, so it is copied without the cost of
    // normalising.
    if (is_ascii_and_syllables(text)) return std::string(text);
    return nfc_normalize(text);
}

// ---- Registry ----

std::optional<RuleG2pSelection> try_make_korean_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    // Word lines are diagnostics: they follow the front end's switch, off by
    // default, rather than writing every word of every text.
    return KoreanRuleG2p::select(dialect, options,
                                 KoreanG2pOptions{"", options.korean_expand_cardinal_digits, options.log_profiling});
}

}  // namespace ostrevane_tts
