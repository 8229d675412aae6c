/*
 * Rewrites IPA text into symbols a given voice can speak. A text is normally cleaned and brought
 * to NFC first, then ordered rule tables and a few position-dependent steps adapt it to the
 * language, and a last pass keeps, replaces or drops each code point according to the voice. Order
 * matters throughout: a rule sees what earlier rules wrote, and some tables count on it. The
 * tables are function-local statics, built on first use and only read afterwards, so calls share
 * no changing state.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/kept-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

namespace {

using RuleTable = IpaRuleTable;

// ".: " has to come before ".:". With the order reversed, "a.: b" would become "a.  b" with two
// blanks, because the shorter pattern adds a blank of its own.
const RuleTable& german_rules() {
    static const RuleTable rules = {
        {"t\u0361\u0283", "t\u0283"}, {"t\u0361s", "ts"}, {"d\u0361\u0292", "d\u0292"}, {"d\u0361z", "dz"},
        {"p\u0361f", "pf"},           {"\u0250\u032F", "\u027E"}, {"\u0281", "\u027E"},  {".: ", ". "},
        {".:", ". "},
    };
    return rules;
}

// Longer patterns come first. If the bare "sʰ" rule ran earlier, it would remove the ʰ that the
// whole-phrase patterns and "sʰe" look for, and they would never match.
const RuleTable& korean_rules() {
    static const RuleTable rules = {
        {"kams\u02B0ahamnida", "\u0261\u02C8\u0250ms\u0250h\u02CC\u0250pnid\u02CC\u0250"},
        {"has\u02B0ejo", "h\u02CC\u0250sej\u02CCo"},
        {"t\u025Bhanminkuk\u031A", "d\u025Bh\u02C8\u0250nminq\u02CCuq"},
        {"an\u0272j\u028C\u014B", "\u02C8\u0250nnj\u028C\u014B"},
        {"s\u02B0ejo", "s\u02CCejo"},
        {"s\u02B0e", "s\u02CCe"},
        {"s\u02B0", "s"},
    };
    return rules;
}

// The word patterns beginning with "tɕt" must run before the plain "tɕ" rule, which would
// otherwise turn their start into "tʃʲ". Both ɐ and ə become ʌ here, and the vowel table then
// takes them on to a: "ˈɐ" becomes "ˈʌ" and then "ˈa".
const RuleTable& russian_consonant_rules() {
    static const RuleTable rules = {
        {"t\u0255t\u02C8o", "\u0283to"}, {"t\u0255t\u02C8\u0254", "\u0283to"}, {"t\u0255to", "\u0283to"},
        {"t\u0255t\u028C", "\u0283to"},  {"t\u0361\u0255", "t\u0283\u02B2"},    {"d\u0361\u0290", "d\u0290"},
        {"t\u0361s", "ts"},              {"d\u0361z", "dz"},                    {"t\u0255", "t\u0283\u02B2"},
        {"\u0282", "\u0283"},            {"\u0250", "\u028C"},                  {"\u0259", "\u028C"},
    };
    return rules;
}

const RuleTable& russian_vowel_rules() {
    static const RuleTable rules = {
        {"\u02C8\u0268", "\u02C8y"}, {"\u02CC\u0268", "\u02CCy"}, {"\u02C8\u026B", "\u02C8\u026D"},
        {"\u02CC\u026B", "\u02CC\u026D"}, {"\u02C8\u028C", "\u02C8a"}, {"\u02CC\u028C", "\u02CCa"},
        {"\u02C8\u026A", "\u02C8i"}, {"\u02CC\u026A", "\u02CCi"}, {"\u02C8\u028A", "\u02C8u"},
        {"\u02CC\u028A", "\u02CCu"}, {"\u02C8\u0289", "\u02C8u"}, {"\u02CC\u0289", "\u02CCu"},
        {"\u026B", "\u026D"},        {"\u0268", "y"},             {"\u0289", "u"},
        {"\u028C", "a"},             {"\u026A", "i"},             {"\u028A", "u"},
    };
    return rules;
}

// A separate word "i" becomes ɪ, and the blank after it is part of each pattern, so an i at the
// very end of the text stays. Matches do not overlap: in "a i i b" the first match uses up the
// blank before the second i, giving "a ɪ i b".
const RuleTable& russian_conjunction_rules() {
    static const RuleTable rules = {
        {" i ", " \u026A "}, {")i ", ")\u026A "}, {"\u00ABi ", "\u00AB\u026A "}, {", i ", ", \u026A "},
    };
    return rules;
}

const RuleTable& russian_punctuation_rules() {
    static const RuleTable rules = {{", i ", ", \u026A "}, {"; i ", "; \u026A "}, {": i ", ": \u026A "}};
    return rules;
}

utf8proc_int32_t category_of(uint32_t c) {
    // Values beyond the last code point count as unassigned and are never passed to the library,
    // whose parameter is signed.
    if (c > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
    return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

// Beyond ASCII the separator categories decide, which takes in the ideographic space U+3000. The
// ASCII controls 9 to 13 are tested by value because their category is control, not separator.
bool is_voice_white_space(uint32_t c) {
    if (c < 128) return c == ' ' || (c >= 9 && c <= 13);
    const auto category = category_of(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

// Nonspacing and enclosing marks, punctuation and symbols have no nearby sound to offer. Modifier
// letters such as ʰ are not listed, so they still go through the search for a near sound.
bool is_dropped_category(uint32_t c) {
    switch (category_of(c)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_PC:
        case UTF8PROC_CATEGORY_PD:
        case UTF8PROC_CATEGORY_PS:
        case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI:
        case UTF8PROC_CATEGORY_PF:
        case UTF8PROC_CATEGORY_PO:
        case UTF8PROC_CATEGORY_SM:
        case UTF8PROC_CATEGORY_SC:
        case UTF8PROC_CATEGORY_SK:
        case UTF8PROC_CATEGORY_SO:
            return true;
        default:
            return false;
    }
}

// Sounds to try, in order, for a symbol the voice lacks.
const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& neighbouring_sounds() {
    // Some pairs point at each other, such as g and ɡ or r and ɾ. That is harmless only because a
    // candidate's own entry is never followed; a search that went on from candidate to candidate
    // could go round for ever.
    static const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> table = {
        {0x0250, {0x0259, 'a'}},    // ɐ → ə, a
        {0x0251, {'a'}},            // ɑ → a
        {0x00E6, {'a', 0x025B}},    // æ → a, ɛ
        {0x025B, {'e'}},            // ɛ → e
        {0x025C, {0x0259}},         // ɜ → ə
        {0x025A, {0x0259}},         // ɚ → ə
        {0x025D, {0x0259}},         // ɝ → ə
        {0x028C, {0x0259}},         // ʌ → ə
        {0x026A, {'i'}},            // ɪ → i
        {0x0268, {'i'}},            // ɨ → i
        {0x028F, {'y', 'i'}},       // ʏ → y, i
        {'y', {'i'}},               // y → i
        {0x028A, {'u'}},            // ʊ → u
        {0x0289, {'u'}},            // ʉ → u
        {0x026F, {'u'}},            // ɯ → u
        {0x0254, {'o'}},            // ɔ → o
        {0x0252, {'o', 0x0254}},    // ɒ → o, ɔ
        {0x0264, {'o'}},            // ɤ → o
        {0x00F8, {'e'}},            // ø → e
        {0x0153, {0x025B, 'e'}},    // œ → ɛ, e
        {0x0261, {'g'}},            // ɡ → g
        {'g', {0x0261}},            // g → ɡ
        {0x0279, {'r', 0x027E}},    // ɹ → r, ɾ
        {0x027E, {'r'}},            // ɾ → r
        {0x0281, {'r'}},            // ʁ → r
        {'r', {0x027E}},            // r → ɾ
        {0x026B, {'l'}},            // ɫ → l
        {0x026D, {'l'}},            // ɭ → l
        {0x028E, {'l'}},            // ʎ → l
        {0x0272, {'n'}},            // ɲ → n
        {0x014B, {'n'}},            // ŋ → n
        {0x0292, {'z'}},            // ʒ → z
        {0x0283, {'s'}},            // ʃ → s
        {0x0255, {0x0283, 's'}},    // ɕ → ʃ, s
        {0x0291, {0x0292, 'z'}},    // ʑ → ʒ, z
        {0x0282, {0x0283, 's'}},    // ʂ → ʃ, s
        {0x0290, {0x0292, 'z'}},    // ʐ → ʒ, z
        {0x03B2, {'b', 'v'}},       // β → b, v
        {0x00F0, {'d'}},            // ð → d
        {0x03B8, {'t'}},            // θ → t
        {0x0263, {0x0261, 'g'}},    // ɣ → ɡ, g
        {0x03C7, {'x', 'h'}},       // χ → x, h
        {'x', {'h'}},               // x → h
        {0x0266, {'h'}},            // ɦ → h
        {0x028B, {'v', 'w'}},       // ʋ → v, w
        {0x00E7, {0x0283, 'h'}},    // ç → ʃ, h
    };
    return table;
}

std::string utf8_of(uint32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// The closest sound the voice has for a symbol it lacks, or nothing.
std::string nearest_voice_symbol(uint32_t c, const std::function<bool(const std::string&)>& voice_has) {
    utf8proc_int32_t decomposed[8];
    utf8proc_int32_t boundclass = 0;
    // Only the canonical decomposition is asked for, so á yields a followed by its accent, while a
    // compatibility form such as ʰ is not reduced to h.
    const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), decomposed, 8,
                                                       UTF8PROC_DECOMPOSE, &boundclass);
    // The base letter is tried before the table. For ç that means c first, and only if the voice
    // lacks it ʃ and then h.
    if (n > 0 && static_cast<uint32_t>(decomposed[0]) != c) {
        const std::string base = utf8_of(static_cast<uint32_t>(decomposed[0]));
        if (voice_has(base)) return base;
    }
    for (const auto& [symbol, candidates] : neighbouring_sounds()) {
        if (symbol != c) continue;
        for (uint32_t candidate : candidates) {
            const std::string text = utf8_of(candidate);
            if (voice_has(text)) return text;
        }
        break;
    }
    // An empty result makes the caller leave the symbol out.
    return {};
}

// The question of the kept-form table for the normal form the options ask
// for; none for any other mapping.
std::optional<KeptForm> kept_form_of(int utf8proc_options) {
    // The whole set of options has to match. One flag more gives no answer, and unicode_form then
    // skips its shortcut and does the full work.
    switch (utf8proc_options) {
        case UTF8PROC_STABLE | UTF8PROC_COMPOSE: return KeptForm::nfc;
        case UTF8PROC_STABLE | UTF8PROC_DECOMPOSE: return KeptForm::nfd;
        case UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT: return KeptForm::nfkc;
        default: return std::nullopt;
    }
}

}  // namespace

// What utf8proc_map gives, with the canonical ordering of each run of marks
// done by a stable sort: utf8proc orders them by adjacent swaps, which takes
// time quadratic in the run's length.
std::optional<std::string> unicode_form(std::string_view text, int utf8proc_options) {
    const auto options = static_cast<utf8proc_option_t>(utf8proc_options);
    const std::optional<KeptForm> kept = kept_form_of(utf8proc_options);
    // Nothing would change in such a text, so it is copied without being decomposed.
    if (kept && utf8_form_keeps_all(text, *kept)) return std::string(text);
    std::vector<utf8proc_int32_t> points;
    points.reserve(text.size() + 1);
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(p, left, &c);
        // Malformed bytes make the whole call fail, which is why nfc_of cleans its text first.
        if (used < 0) return std::nullopt;
        p += used;
        left -= used;
        const size_t at = points.size();
        // Four places are enough for canonical decompositions. When more are needed, the library
        // returns the count it wants and the call is repeated with that much room; under
        // compatibility mapping U+FDFA alone expands to 18 code points.
        constexpr utf8proc_ssize_t kRoom = 4;
        points.resize(at + kRoom);
        int boundclass = 0;
        utf8proc_ssize_t n = utf8proc_decompose_char(c, points.data() + at, kRoom, options, &boundclass);
        if (n > kRoom) {
            points.resize(at + static_cast<size_t>(n));
            n = utf8proc_decompose_char(c, points.data() + at, n, options, &boundclass);
        }
        if (n < 0) return std::nullopt;
        // Gives back the unused places, so that the next code point is written directly after this
        // one.
        points.resize(at + static_cast<size_t>(n));
    }
    auto combining_class = [](utf8proc_int32_t c) { return utf8proc_get_property(c)->combining_class; };
    for (size_t i = 0; i < points.size();) {
        // Class 0 marks a starter, which never moves and bounds the runs of marks sorted below.
        if (combining_class(points[i]) == 0) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < points.size() && combining_class(points[j]) != 0) ++j;
        if (j - i > 1) {
            // Marks of equal class must keep their order, hence the stable sort. For a, U+0301
            // (class 230), U+0323 (class 220), the dot below moves in front of the acute.
            std::stable_sort(points.begin() + static_cast<std::ptrdiff_t>(i), points.begin() + static_cast<std::ptrdiff_t>(j),
                             [&](utf8proc_int32_t a, utf8proc_int32_t b) { return combining_class(a) < combining_class(b); });
        }
        i = j;
    }
    const auto count = static_cast<utf8proc_ssize_t>(points.size());
    points.push_back(0);  // the byte beyond the code points that the re-encoding asks for
    // Composes if the options ask for it and writes the UTF-8 bytes over the same buffer, which is
    // why the result is then read as characters. A code point takes at most four bytes, the size
    // of its own place, and the extra entry leaves room for the closing NUL.
    const utf8proc_ssize_t length = utf8proc_reencode(points.data(), count, options);
    if (length < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(points.data()), static_cast<size_t>(length));
}

// Runs the rules in table order, each over the whole text as the earlier ones left it. A rule does
// not search its own output again, but later rules do.
void apply_ipa_rules(std::string& text, const IpaRuleTable& rules) {
    // A pattern stands in the text only where each of its bytes does, so most
    // rules are passed over on the bytes the text may hold: those it held,
    // and those of every replacement made since.
    std::array<uint64_t, 4> present{};
    // A set of 256 bits in four words. Byte CA, which is 202, goes to word 3, bit 10. Bits are
    // never cleared, so the set may name a byte that is gone, which costs one needless search but
    // never skips a rule that could match.
    const auto note_bytes = [&](std::string_view bytes) {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            present[b >> 6] |= uint64_t{1} << (b & 63);
        }
    };
    const auto may_hold = [&](const std::string& pattern) {
        for (const char c : pattern) {
            const auto b = static_cast<unsigned char>(c);
            if (((present[b >> 6] >> (b & 63)) & 1) == 0) return false;
        }
        return true;
    };
    note_bytes(text);
    for (const auto& [from, to] : rules) {
        // An empty pattern would match at every position without moving the in-place loop forward.
        if (from.empty() || !may_hold(from)) continue;
        size_t found = text.find(from);
        if (found == std::string::npos) continue;
        // A longer replacement could overwrite text not yet read, so it goes through a new string.
        if (to.size() > from.size()) {
            text = replace_all(std::move(text), from, to);
        } else {
            // In place: what is written ends before the rest still searched.
            char* bytes = text.data();
            size_t write = found;
            size_t read = found;
            while (found != std::string::npos) {
                // Source and target may overlap, hence memmove. With ".: " to ". " in "a.: b", the
                // match at 1 is rewritten, write becomes 3 and read 4; the b then moves to 3 and
                // the size drops from 5 to 4.
                std::memmove(bytes + write, bytes + read, found - read);
                write += found - read;
                std::memcpy(bytes + write, to.data(), to.size());
                write += to.size();
                read = found + from.size();
                found = text.find(from, read);
            }
            const size_t rest = text.size() - read;
            std::memmove(bytes + write, bytes + read, rest);
            text.resize(write + rest);
        }
        // Later rules may look for bytes that only this replacement brought in, so they are added
        // before the next rule is tested.
        note_bytes(to);
    }
}

namespace {

// The NFC of a text the caller hands over, already clean.
std::string nfc_of_clean(std::string text) {
    if (utf8_form_keeps_all(text, KeptForm::nfc)) return text;
    // Should composition fail, the text is returned as it came.
    std::optional<std::string> composed = unicode_form(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    return composed ? std::move(*composed) : text;
}

// nfc_normalize of a text the caller hands over.
std::string nfc_of(std::string text) { return nfc_of_clean(clean_utf8_text(std::move(text))); }

}  // namespace

std::string nfc_normalize(std::string_view raw) { return nfc_of(std::string(raw)); }

// Composes first, so that the rules see one spelling of each letter. The ɝ step runs for every
// language; the others compare the id exactly, so "de-DE" gets no German rules.
std::string normalize_ipa_for_voice(std::string_view ipa, std::string_view language) {
    std::string s = nfc_normalize(ipa);
    fix_er_vowel(s);
    fix_korean_ipa(s, language);
    if (language == "de" || language == "de_de" || language == "german") fix_german_ipa(s);
    if (language == "zh" || language == "zh_hans" || language == "zh_cn" || language == "zt") s = fix_chinese_ipa(s);
    return s;
}

void fix_er_vowel(std::string& ipa) { ipa = replace_all(std::move(ipa), "\u025D", "\u025C\u02D0"); }

// Runs the phrase rules first, then puts a stress mark into each "jʌ" that begins a word. The
// start of the text needs its own test because no blank stands before it. A marked "jˈʌ" no longer
// matches, so a second run does not add another mark.
void fix_korean_ipa(std::string& ipa, std::string_view language) {
    if (language != "ko" && language != "ko_kr" && language != "korean") return;
    apply_ipa_rules(ipa, korean_rules());
    const std::string_view yeo = "j\u028C";
    if (std::string_view(ipa).starts_with(yeo)) ipa.replace(0, yeo.size(), "j\u02C8\u028C");
    ipa = replace_all(std::move(ipa), " j\u028C", " j\u02C8\u028C");
}

void fix_german_ipa(std::string& ipa) { apply_ipa_rules(ipa, german_rules()); }

std::string normalize_german_ipa(std::string ipa) {
    std::string s = nfc_normalize(ipa);
    fix_german_ipa(s);
    return s;
}

namespace {

// acute_to_stress_marks of a clean text.
void acute_marks_of_clean(std::string& s) {
    constexpr std::string_view kAcute = "\xCC\x81";
    size_t pos = 0;
    while ((pos = s.find(kAcute, pos)) != std::string::npos) {
        if (pos == 0) {
            // The position stays where it is after an erase, since the following text slides into
            // it and may begin with another acute.
            s.erase(0, kAcute.size());
            continue;
        }
        size_t start = utf8_step_back(s, pos);
        uint32_t cp = 0;
        size_t length = 0;
        if (!decode_utf8_at(s, start, cp, length) || start + length != pos) {
            s.erase(pos, kAcute.size());
            continue;
        }
        // A ʲ belongs to the consonant before it, so the mark goes in front of both: "tʲ" with an
        // acute becomes "ˈtʲ".
        if (cp == 0x02B2 && start > 0) start = utf8_step_back(s, start);
        // Either stress mark is two bytes long, so two bytes are compared. A letter that already
        // has a mark in front only loses its acute and is not marked twice.
        if (start >= 2) {
            const std::string_view before = std::string_view(s).substr(start - 2, 2);
            if (before == "\u02C8" || before == "\u02CC") {
                s.erase(pos, kAcute.size());
                continue;
            }
        }
        const std::string carrier = s.substr(start, pos - start);
        s.replace(start, pos + kAcute.size() - start, "\u02C8" + carrier);
        // Continues just after the carrier, with 2 for the bytes of the new mark. In "pɛ́t" the
        // acute is at 3 and its letter at 1, so the search goes on at 5, where the t now stands.
        pos = start + 2 + carrier.size();
    }
}

// fix_russian_ipa of a clean text: the rules keep it clean.
void fix_russian_clean(std::string& ipa) {
    std::string s = nfc_of_clean(std::move(ipa));
    apply_ipa_rules(s, russian_consonant_rules());
    acute_marks_of_clean(s);
    apply_ipa_rules(s, russian_vowel_rules());

    // "ʐ" stays only in "dʐ".
    constexpr std::string_view kRetroflex = "\u0290";
    for (size_t pos = 0; (pos = s.find(kRetroflex, pos)) != std::string::npos;) {
        // Looking at one byte is enough, because an ASCII d is never part of a longer sequence. In
        // "dʐʐ" the first ʐ is kept, while the second follows the last byte of the first and
        // becomes ʒ.
        if (pos > 0 && s[pos - 1] == 'd') {
            pos += kRetroflex.size();
            continue;
        }
        s.replace(pos, kRetroflex.size(), "\u0292");
        pos += 2;
    }

    // Has to follow the vowel rules, whose plain ɪ to i rule would undo the ɪ written here.
    apply_ipa_rules(s, russian_conjunction_rules());
    // At the start of the text there is no blank or bracket for the conjunction patterns to match.
    if (s.size() >= 2 && s.compare(0, 2, "i ") == 0) s.replace(0, 1, "\u026A");
    apply_ipa_rules(s, russian_punctuation_rules());
    ipa = std::move(s);
}

}  // namespace

void acute_to_stress_marks(std::string& s) {
    s = clean_utf8_text(std::move(s));
    acute_marks_of_clean(s);
}

void fix_russian_ipa(std::string& ipa) {
    ipa = clean_utf8_text(std::move(ipa));
    fix_russian_clean(ipa);
}

std::string normalize_russian_ipa(std::string ipa) {
    ipa = clean_utf8_text(std::move(ipa));
    fix_russian_clean(ipa);
    return ipa;
}

void replace_static_ipa_sequence(std::string& text) { text = replace_all(std::move(text), "c\u0327", "\u00E7"); }

// Returns 0 for an empty text and for more than one code point. A single ill-formed sequence
// counts as one and gives U+FFFD.
uint32_t single_code_point(std::string_view text) {
    uint32_t cp = 0;
    size_t length = 0;
    if (!decode_utf8_at(text, 0, cp, length) || length != text.size()) return 0;
    return cp;
}

// Takes the composed text one code point at a time, so a voice symbol made of several code points
// is never matched. The tests run in a fixed order: white space stays whatever the voice has, then
// the voice's own symbols, and only what is left is dropped or approximated.
std::string apply_voice_ipa_fixups_with(std::string_view ipa, const std::function<bool(const std::string&)>& voice_has,
                                        bool approximate) {
    const std::string s = nfc_normalize(ipa);
    std::string out;
    out.reserve(s.size() + 8);
    for (const std::string& piece : utf8_code_points(s)) {
        const uint32_t c = single_code_point(piece);
        if (c != 0 && is_voice_white_space(c)) {
            out += piece;
            continue;
        }
        // Asked before the category test, so a voice that has "." or a combining mark among its
        // symbols keeps it.
        if (voice_has(piece)) {
            out += piece;
            continue;
        }
        // Without approximation, a symbol the voice lacks is simply left out.
        if (c == 0 || is_dropped_category(c) || !approximate) continue;
        out += nearest_voice_symbol(c, voice_has);
    }
    return out;
}

}  // namespace ostrevane_tts
