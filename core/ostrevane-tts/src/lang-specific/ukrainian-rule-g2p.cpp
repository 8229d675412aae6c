/*
 * Turns Ukrainian text into IPA by letter rules. The text is cleaned, numbers are spelled if
 * wanted, and words go singly to rules_to_ipa, which splits them at hyphens. A piece is first
 * reduced to bare lower-case letters, by table or by full Unicode normalisation; letters_to_ipa
 * then walks them once, carrying flags about what came before. Softening edits the phone list in
 * place, so a consonant must be appended before it is softened. mark_stress comes last and works
 * on the joined string. Spelled numbers are read by the same letter rules.
 */
#include "core/ostrevane-tts/src/lang-specific/ukrainian-rule-g2p.h"

#include <utf8proc.h>

#include <array>
#include <optional>
#include <utility>

#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/stress-helpers.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace {

// The index is the value, 0 to 19, in the masculine form. The apostrophes matter: they are word
// characters, so п'ять runs through the letter rules as one word and becomes pjatʲ before stress.
constexpr std::array<std::string_view, 20> kOnes = {
    "нуль",     "один",         "два",         "три",          "чотири",       "п'ять",         "шість",
    "сім",      "вісім",        "дев'ять",     "десять",       "одинадцять",   "дванадцять",    "тринадцять",
    "чотирнадцять", "п'ятнадцять", "шістнадцять", "сімнадцять", "вісімнадцять", "дев'ятнадцять",
};
constexpr std::array<std::string_view, 10> kTens = {"",          "",         "двадцять",  "тридцять",   "сорок",
                                                    "п'ятдесят", "шістдесят", "сімдесят", "вісімдесят", "дев'яносто"};
constexpr std::array<std::string_view, 10> kHundreds = {"",       "сто",     "двісті",  "триста",   "чотириста",
                                                        "п'ятсот", "шістсот", "сімсот", "вісімсот", "дев'ятсот"};
constexpr std::array<std::string_view, 10> kDigitNames = {kOnes[0], kOnes[1], kOnes[2], kOnes[3], kOnes[4],
                                                          kOnes[5], kOnes[6], kOnes[7], kOnes[8], kOnes[9]};

// keep_letters folds the three accepted apostrophes into this one, so letters_to_ipa tests a
// single value.
constexpr char32_t kApostrophe = U'\'';
constexpr char32_t kDiaeresis = 0x0308;
constexpr char32_t kBreve = 0x0306;

bool is_apostrophe(uint32_t c) { return c == 0x27 || c == 0x2018 || c == 0x2019; }

utf8proc_int32_t category_of(uint32_t c) {
    return c <= 0x10FFFF ? utf8proc_category(static_cast<utf8proc_int32_t>(c)) : UTF8PROC_CATEGORY_CN;
}

// NFD through utf8proc (NUL bytes included); empty when utf8proc refuses.
std::optional<std::string> nfd_normalize(std::string_view text) {
    return unicode_form(text, UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
}

// These phones refuse the softness mark whatever follows. ts is among them, so ц before я passes
// the soften test in letters_to_ipa and still comes out as tsa.
bool is_never_softened(std::string_view phone) {
    return phone == "dʒ" || phone == "dz" || phone == "tʃ" || phone == "ts" || phone == "ʃtʃ" || phone == "ʒ" ||
           phone == "ʃ";
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// в has no entry because its phone depends on the next letter; letters_to_ipa fills it in. й and ь
// are handled there before this is called.
std::string consonant_ipa(char32_t c) {
    switch (c) {
        case U'б': return "b";
        case U'г': return "ɦ";
        case U'ґ': return "ɡ";
        case U'д': return "d";
        case U'ж': return "ʒ";
        case U'з': return "z";
        case U'к': return "k";
        case U'л': return "l";
        case U'м': return "m";
        case U'н': return "n";
        case U'п': return "p";
        case U'р': return "ɾ";
        case U'с': return "s";
        case U'т': return "t";
        case U'ф': return "f";
        case U'х': return "x";
        case U'ц': return "ts";
        case U'ч': return "tʃ";
        case U'ш': return "ʃ";
        case U'щ': return "ʃtʃ";
        default: return "";
    }
}

// Covers the vowels vowel_ipa can return; a vowel phone added there must be added here too, or it
// would not count for the stress.
bool is_nucleus_vowel(char32_t c) {
    return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || c == U'ɛ' || c == U'ɪ';
}

std::string cardinal_words(int value) {
    std::vector<std::string> words;
    if (value < 1000) {
        UkrainianRuleG2p::append_below_1000(value, words);
    } else {
        UkrainianRuleG2p::append_thousands(value / 1000, words);
        // A zero remainder is skipped, since append_below_1000 would add нуль after the thousands.
        if (value % 1000 != 0) UkrainianRuleG2p::append_below_1000(value % 1000, words);
    }
    return join_words(words);
}

}  // namespace

UkrainianRuleG2p::UkrainianRuleG2p(UkrainianG2pFlags flags) : dialect_("uk-UA"), flags_(flags) {}

UkrainianRuleG2p::UkrainianRuleG2p() : UkrainianRuleG2p(UkrainianG2pFlags{true, true}) {}

std::vector<std::string> UkrainianRuleG2p::dialect_ids() { return normalize_dialect_ids({"uk", "uk-UA", "ukrainian"}); }

bool UkrainianRuleG2p::matches_dialect(std::string_view dialect) {
    return normal_dialect_is_one_of(dialect, {"uk", "uk-ua", "ukrainian"});
}

std::string UkrainianRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) {
    text = clean_utf8_text(std::move(text));
    if (flags_.expand_cardinal_digits) return words_to_ipa(expand_digits(text), trace);
    return words_to_ipa(text, trace);
}

std::string UkrainianRuleG2p::expand_digits(std::string_view text) {
    return expand_digits_two_passes(text, " - ", number_to_words, false);
}

bool UkrainianRuleG2p::is_word_char(uint32_t c) {
    // The apostrophe belongs to the word because it decides whether a consonant is softened or a j
    // is heard.
    return c == '_' || is_apostrophe(c) || is_unicode_letter_or_digit(c);
}

std::string UkrainianRuleG2p::words_to_ipa(const std::string& text, std::vector<G2pWordTrace>* trace) const {
    const UkrainianRuleG2p words_only(UkrainianG2pFlags{flags_.with_stress, false});
    return convert_traced_words(
        text, is_word_char, [&](const std::string& word) { return words_only.word_to_ipa(word); },
        [](const std::string& word) { return word; }, trace, is_unicode_blank);
}

std::string UkrainianRuleG2p::word_to_ipa(const std::string& word) const {
    const std::string trimmed = trim_blanks(word);
    if (trimmed.empty()) return "";
    // The inner converter has expansion off, so reading the spelled words cannot start another
    // expansion, and the null trace keeps them out of the caller's trace.
    if (std::optional<std::string> number = number_word_ipa(
            trimmed, flags_.expand_cardinal_digits, number_to_words,
            [&](const std::string& words) {
                return UkrainianRuleG2p(UkrainianG2pFlags{flags_.with_stress, false}).text_to_ipa(words, nullptr);
            },
            is_digit_string))
        return *number;
    return rules_to_ipa(trimmed, flags_.with_stress);
}

// ---- Letter rules ----

namespace {

constexpr uint32_t kPlainTableEnd = 0x0500;

// The letters rules_to_ipa keeps of one code point below U+0500 standing
// alone, for the code points that are no mark and their own NFC: a piece of
// such code points keeps the letters of each in turn (none composes with its
// neighbours, and every mark their decompositions hold follows a starter of
// their own).
struct PlainLetters {
    char32_t letters[3] = {};
    uint8_t count = 0;
    // plain with a count of 0 is a real answer: a code point such as a digit that leaves no
    // letter. plain false sends the whole piece through normalisation.
    bool plain = false;
};

std::u32string letters_of_piece(std::string_view piece);

// Built on first use. The initialisation of a function-local static is thread-safe and the table
// is const afterwards, so several threads may read it.
const std::array<PlainLetters, kPlainTableEnd>& plain_letters_table() {
    static const std::array<PlainLetters, kPlainTableEnd> table = [] {
        std::array<PlainLetters, kPlainTableEnd> out{};
        for (uint32_t c = 1; c < kPlainTableEnd; ++c) {
            // Marks can join the letter before them, so they have no answer of their own.
            const utf8proc_int32_t category = category_of(c);
            if (category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC ||
                category == UTF8PROC_CATEGORY_ME)
                continue;
            std::string alone;
            append_utf8(alone, c);
            if (nfc_normalize(alone) != alone) continue;
            // Entries come from the slow path itself, so both routes agree.
            const std::u32string letters = letters_of_piece(alone);
            // More letters than fit leave the entry not plain instead of being cut off.
            if (letters.size() > 3) continue;
            out[c].plain = true;
            out[c].count = static_cast<uint8_t>(letters.size());
            for (size_t k = 0; k < letters.size(); ++k) out[c].letters[k] = letters[k];
        }
        return out;
    }();
    return table;
}

// NFC, lower case, marks stripped, letters kept.
std::u32string letters_of_piece(std::string_view piece) {
    std::string lowered;
    for (const char32_t c : UkrainianRuleG2p::lower_code_points(nfc_normalize(piece))) append_utf8(lowered, c);
    // strip_marks must run before keep_letters: it needs the breve and the diaeresis still in
    // place and returns й and ї composed, while keep_letters drops loose marks.
    return UkrainianRuleG2p::keep_letters(UkrainianRuleG2p::strip_marks(lowered));
}

// letters_of_piece from the table when every code point of the piece is in
// it as plain.
std::u32string piece_letters(std::string_view piece) {
    const std::array<PlainLetters, kPlainTableEnd>& table = plain_letters_table();
    std::u32string letters;
    letters.reserve(piece.size());
    size_t i = 0;
    uint32_t c = 0;
    size_t length = 0;
    while (decode_utf8_at(piece, i, c, length)) {
        // One code point outside the plain set redoes the whole piece, because a mark acts on the
        // letter before it: и followed by a combining breve must come out as й, not as и.
        if (c >= kPlainTableEnd || !table[c].plain) return letters_of_piece(piece);
        letters.append(table[c].letters, table[c].count);
        i += length;
    }
    return letters;
}

}  // namespace

std::string UkrainianRuleG2p::rules_to_ipa(const std::string& word, bool with_stress) {
    std::string out;
    size_t start = 0;
    // The second test lets an empty word through once; the break below ends that round.
    while (start < word.size() || start == 0) {
        size_t end = word.find('-', start);
        if (end == std::string::npos) end = word.size();
        const std::u32string letters = piece_letters(std::string_view(word).substr(start, end - start));
        // The hyphen is written back when something already stands before it, so a leading hyphen
        // vanishes. Letters are converted piece by piece, so each piece with a vowel gets its own
        // stress mark.
        if (!out.empty()) out.push_back('-');
        if (!letters.empty()) out += letters_to_ipa(letters, with_stress);
        if (end == word.size()) break;
        start = end + 1;
    }
    return out;
}

std::u32string UkrainianRuleG2p::lower_code_points(const std::string& text) {
    std::u32string out = utf8_to_utf32(text);
    for (char32_t& c : out) c = static_cast<char32_t>(unicode_simple_lower(c));
    return out;
}

std::string UkrainianRuleG2p::strip_marks(const std::string& text) {
    // Stress accents have to go while ї and й survive. Decomposition parts ї into і and a
    // diaeresis, й into и and a breve; those marks are kept and composed again at the end.
    const std::optional<std::string> decomposed = nfd_normalize(text);
    if (!decomposed) return text;
    std::string stripped;
    stripped.reserve(decomposed->size());
    uint32_t previous = 0;
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(*decomposed, i, cp, length)) {
        // The breve of й stays: й is a letter of its own.
        const bool keep = category_of(cp) != UTF8PROC_CATEGORY_MN || cp == kDiaeresis ||
                          (cp == kBreve && (previous == U'и' || previous == U'И'));
        if (keep) stripped.append(*decomposed, i, length);
        // A dropped mark counts as previous too, so a breve is kept just when it stands directly
        // after и.
        previous = cp;
        i += length;
    }
    // Without this step keep_letters would drop the kept marks and leave и and і.
    std::optional<std::string> composed = unicode_form(stripped, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    return composed ? std::move(*composed) : stripped;
}

std::u32string UkrainianRuleG2p::keep_letters(const std::string& text) {
    std::u32string out;
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(text, i, cp, length)) {
        i += length;
        if (is_apostrophe(cp)) {
            out.push_back(kApostrophe);
            continue;
        }
        const utf8proc_int32_t category = category_of(cp);
        if (category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT)
            out.push_back(static_cast<char32_t>(cp));
    }
    return out;
}

std::string UkrainianRuleG2p::letters_to_ipa(const std::u32string& letters, bool with_stress) {
    std::vector<std::string> phones;
    phones.reserve(letters.size());
    // at_start and after_vowel decide whether я, ю and є carry a j: моя gives moja because я
    // follows a vowel.
    bool at_start = true;
    bool after_vowel = false;
    // Set when a consonant, an apostrophe and an iotated vowel meet. The index jumps straight to
    // that vowel, which reads and clears the flag in the next round.
    bool after_apostrophe = false;
    // True after a hushing consonant, дж or дз. It blocks the softening of a consonant that
    // follows directly, so the л in шлях stays l.
    bool after_hard = false;
    size_t i = 0;
    while (i < letters.size()) {
        const char32_t c = letters[i];
        const char32_t next_letter = i + 1 < letters.size() ? letters[i + 1] : 0;
        if (c == kApostrophe) {
            ++i;
        } else if (c == U'д' && (next_letter == U'ж' || next_letter == U'з')) {
            phones.emplace_back(next_letter == U'ж' ? "dʒ" : "dz");
            at_start = after_vowel = false;
            after_hard = true;
            i += 2;
        } else if (c == U'ь') {
            palatalize_last(phones);
            after_hard = false;
            ++i;
        } else if (c == U'й') {
            phones.emplace_back("j");
            // Clearing at_start and after_vowel keeps a following я from adding a second j.
            at_start = after_vowel = after_hard = false;
            ++i;
        } else if (is_vowel_letter(c)) {
            phones.push_back(vowel_ipa(c, after_apostrophe || at_start || after_vowel, phones));
            at_start = after_apostrophe = after_hard = false;
            after_vowel = true;
            ++i;
        } else if (std::string phone = consonant_ipa(c); !phone.empty() || c == U'в') {
            // Softening and the choice for в look past apostrophes to the next real letter.
            size_t after = i + 1;
            while (after < letters.size() && letters[after] == kApostrophe) ++after;
            const char32_t next = after < letters.size() ? letters[after] : 0;
            const bool separated = next_letter == kApostrophe && next != 0 && is_iotated_vowel(next);
            // An iotated vowel softens the consonant before it unless an apostrophe parts them:
            // ліс gives lʲis, while п'ять keeps a plain p and gets a j.
            const bool soften = !after_hard && !separated && is_palatalizable(c) && next != 0 && is_iotated_vowel(next);
            // ʋ stands before a vowel or й, w elsewhere and at the end of a word: вона starts with
            // ʋ, любов ends in w.
            if (c == U'в') phone = (next != 0 && (is_vowel_letter(next) || next == U'й')) ? "ʋ" : "w";
            phones.push_back(std::move(phone));
            if (soften) palatalize_last(phones);
            at_start = after_vowel = false;
            if (separated) {
                after_apostrophe = true;
                after_hard = false;
                i = after;
            } else {
                after_hard = is_hushing(c);
                ++i;
            }
        } else {
            // A letter without a rule, such as a Latin one, is dropped and the flags keep their
            // state.
            ++i;
        }
    }
    std::string ipa;
    for (const std::string& phone : phones) ipa += phone;
    return with_stress ? mark_stress(ipa) : ipa;
}

std::string UkrainianRuleG2p::vowel_ipa(char32_t letter, bool j_context, const std::vector<std::string>& phones) {
    switch (letter) {
        case U'я': return j_context ? "ja" : "a";
        case U'ю': return j_context ? "ju" : "u";
        case U'є': return j_context ? "jɛ" : "ɛ";
        // ї loses its j after a softened consonant: following т it is i, but following ш, which
        // cannot be softened, it is ji.
        case U'ї': return !j_context && last_consonant_is_soft(phones) ? "i" : "ji";
        case U'а': return "a";
        case U'е': return "ɛ";
        case U'и': return "ɪ";
        case U'і': return "i";
        case U'о': return "o";
        case U'у': return "u";
        default: return "";
    }
}

void UkrainianRuleG2p::palatalize_last(std::vector<std::string>& phones) {
    // Touches the last non-empty phone and adds at most one mark. An empty list stays empty, as
    // with ь at the start of a word.
    for (auto it = phones.rbegin(); it != phones.rend(); ++it) {
        if (it->empty()) continue;
        if (!is_never_softened(*it) && !ends_with(*it, "ʲ")) *it += "ʲ";
        return;
    }
}

bool UkrainianRuleG2p::last_consonant_is_soft(const std::vector<std::string>& phones) {
    for (auto it = phones.rbegin(); it != phones.rend(); ++it) {
        const std::string& phone = *it;
        if (phone.empty() || phone[0] == 'j') continue;
        const char first = phone[0];
        if (first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u') continue;
        if (phone.size() >= 2 && (phone.starts_with("ɛ") || phone.starts_with("ʊ"))) continue;
        if (is_never_softened(phone)) return false;
        return ends_with(phone, "ʲ");
    }
    return false;
}

std::string UkrainianRuleG2p::mark_stress(const std::string& ipa) {
    constexpr std::string_view kSecondary = "\u02CC";
    // Ill-formed sequences read as U+FFFD, as every code point is read.
    std::string repaired;
    // Views either ipa or repaired; repaired is declared outside the if so that the view stays
    // valid.
    std::string_view text = ipa;
    if (!is_well_formed_utf8(ipa)) {
        repaired = to_well_formed_utf8(ipa);
        text = repaired;
    }
    std::string clean;
    clean.reserve(text.size() + kPrimaryStress.size());
    for (size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with(kPrimaryStress) || rest.starts_with(kSecondary)) {
            // Both marks take two bytes in UTF-8. With the old ones gone the new mark is the only
            // one, and the offsets below refer to the cleaned string.
            i += 2;
            continue;
        }
        clean.push_back(text[i++]);
    }
    // Byte offsets of the first and of the last two nuclei.
    size_t count = 0;
    size_t first = 0;
    size_t last = 0;
    size_t before_last = 0;
    uint32_t c = 0;
    size_t length = 0;
    for (size_t i = 0; decode_utf8_at(clean, i, c, length);) {
        const size_t at = i;
        i += length;
        bool nucleus = is_nucleus_vowel(c);
        // A j with a vowel after it is one nucleus that starts at the j, so the mark lands before
        // the glide. Skipping the vowel keeps it from being counted twice.
        if (c == U'j') {
            uint32_t next = 0;
            size_t next_length = 0;
            if (decode_utf8_at(clean, i, next, next_length) && is_nucleus_vowel(next)) {
                nucleus = true;
                i += next_length;
            }
        }
        if (!nucleus) continue;
        if (count == 0) first = at;
        before_last = last;
        last = at;
        ++count;
    }
    // Without a nucleus the input goes back untouched, old marks included.
    if (count == 0) return ipa;
    // A single nucleus takes the stress itself, otherwise the last but one does. україна gives
    // ukɾajina with the nuclei u, a, ji and a, so the mark goes before ji: ukɾaˈjina.
    clean.insert(count == 1 ? first : before_last, kPrimaryStress);
    return clean;
}

bool UkrainianRuleG2p::is_vowel_letter(char32_t c) {
    switch (c) {
        case U'а': case U'е': case U'є': case U'и': case U'і': case U'ї': case U'о': case U'у': case U'ю': case U'я':
            return true;
        default: return false;
    }
}

// і is listed although it has no j, because it softens the consonant before it like the others.
bool UkrainianRuleG2p::is_iotated_vowel(char32_t c) {
    return c == U'є' || c == U'і' || c == U'ї' || c == U'ю' || c == U'я';
}

bool UkrainianRuleG2p::is_palatalizable(char32_t c) {
    switch (c) {
        case U'б': case U'в': case U'г': case U'ґ': case U'д': case U'з': case U'к': case U'л': case U'м': case U'н':
        case U'п': case U'р': case U'с': case U'т': case U'ф': case U'х': case U'ц':
            return true;
        default: return false;
    }
}

bool UkrainianRuleG2p::is_hushing(char32_t c) { return c == U'ж' || c == U'ч' || c == U'ш' || c == U'щ'; }

// ---- Number words ----

std::string UkrainianRuleG2p::number_to_words(std::string_view digits) {
    return spell_digit_string(digits, kDigitNames, cardinal_words);
}

void UkrainianRuleG2p::append_below_1000(int n, std::vector<std::string>& words) {
    if (n < 0 || n > 999) return;
    if (n == 0) {
        words.emplace_back(kOnes[0]);
        return;
    }
    if (n / 100 != 0) words.emplace_back(kHundreds[static_cast<size_t>(n / 100)]);
    const int r = n % 100;
    if (r == 0) return;
    // Values below 20 are one word from kOnes, larger ones tens plus a unit: 342 gives триста
    // сорок два.
    if (r < 20) {
        words.emplace_back(kOnes[static_cast<size_t>(r)]);
    } else {
        words.emplace_back(kTens[static_cast<size_t>(r / 10)]);
        if (r % 10 != 0) words.emplace_back(kOnes[static_cast<size_t>(r % 10)]);
    }
}

// The noun тисяча is feminine, so the count below 100 comes from append_below_100_feminine: 2000
// gives дві тисячі, 21000 gives двадцять одна тисяча. A count of one is spoken too: 1000 gives
// одна тисяча.
void UkrainianRuleG2p::append_thousands(int t, std::vector<std::string>& words) {
    if (t < 1 || t > 999) return;
    const std::string thousand = thousands_word(t);
    if (t >= 100) words.emplace_back(kHundreds[static_cast<size_t>(t / 100)]);
    if (t < 100) {
        append_below_100_feminine(t, words);
    } else if (t % 100 != 0) {
        append_below_100_feminine(t % 100, words);
    }
    words.push_back(thousand);
}

void UkrainianRuleG2p::append_below_100_feminine(int n, std::vector<std::string>& words) {
    // Index 0 is a filler. одна and дві differ from kOnes; 3 and 4 are the same in both tables.
    static constexpr std::array<std::string_view, 5> kFeminine = {"", "одна", "дві", "три", "чотири"};
    if (n < 1 || n > 99) return;
    if (n <= 4) {
        words.emplace_back(kFeminine[static_cast<size_t>(n)]);
    } else if (n < 20) {
        words.emplace_back(kOnes[static_cast<size_t>(n)]);
    } else {
        words.emplace_back(kTens[static_cast<size_t>(n / 10)]);
        const int u = n % 10;
        if (u == 0) return;
        words.emplace_back(u <= 4 ? kFeminine[static_cast<size_t>(u)] : kOnes[static_cast<size_t>(u)]);
    }
}

std::string UkrainianRuleG2p::thousands_word(int t) {
    const int r = t % 100;
    const int u = t % 10;
    // 11 to 14 must be caught before the last digit is looked at: 11 gives тисяч although it ends
    // in 1, while 21 gives тисяча, 23 тисячі and 25 тисяч. Hundreds play no part, so 111 behaves
    // like 11.
    if (r >= 11 && r <= 14) return "тисяч";
    if (u == 1) return "тисяча";
    if (u >= 2 && u <= 4) return "тисячі";
    return "тисяч";
}

// Qualified so that the free function is called; the bare name would mean this method itself.
std::string UkrainianRuleG2p::join_words(const std::vector<std::string>& words) { return ostrevane_tts::join_words(words); }

std::optional<RuleG2pSelection> try_make_ukrainian_rule_g2p(std::string_view dialect,
                                                            const OstrevaneG2POptions& options) {
    if (!UkrainianRuleG2p::matches_dialect(dialect)) return std::nullopt;
    RuleG2pSelection selection;
    selection.g2p = std::make_unique<UkrainianRuleG2p>(
        UkrainianG2pFlags{options.ukrainian_with_stress, options.ukrainian_expand_cardinal_digits});
    // The same id is reported whichever accepted alias was asked for.
    selection.dialect = "uk-UA";
    selection.backend = RuleG2pBackend::Ukrainian;
    return selection;
}

}  // namespace ostrevane_tts
