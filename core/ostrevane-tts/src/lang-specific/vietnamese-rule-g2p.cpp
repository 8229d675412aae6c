/*
 * Turns Vietnamese text into IPA, by lexicon first and by spelling rules second. The text is
 * cleaned, put in NFC and split at whitespace; at each token the longest phrase found in the
 * lexicon wins, and a token without an entry is passed through if it is plain ASCII letters or
 * else read as a syllable. The rules work in a fixed order: tone mark off, then onset, coda and
 * nucleus, then the IPA put together with the tone contour at its end. Lookups and letter tables
 * rely on composed letters, so the stages keep returning to vi_nfc. The phrase length limit and
 * the letter table are prepared during construction.
 */
#include "core/ostrevane-tts/src/lang-specific/vietnamese-rule-g2p.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <stdexcept>

#include "core/ostrevane-tts/src/lang-specific/lexicon-file.h"
#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

// vi_split_coda takes the first entry that ends the letters. No entry is the ending of another, so
// their order does not affect the result; it would begin to count if such an entry were added.
const std::vector<std::string> vi_codas = {"ch", "nh", "ng", "c", "k", "m", "n", "p", "t"};

namespace {

std::string lexicon_key(std::string_view word) { return vi_nfc(word); }

bool is_opening_punctuation(uint32_t c) {
    switch (c) {
        case 0x22: case 0x27: case 0x28: case 0x5B: case 0x7B: return true;
        default: break;
    }
    return c == 0x201C || c == 0x201D || c == 0x2018 || c == 0x2019 || c == 0x00AB || c == 0x00BB || c == 0x2039 ||
           c == 0x203A || c == 0x2026;
}

bool is_closing_punctuation(uint32_t c) {
    switch (c) {
        case 0x22: case 0x29: case 0x5D: case 0x7D: case 0x2C: case 0x2E: case 0x3A: case 0x3B: case 0x21: case 0x3F:
            return true;
        default: break;
    }
    // Quotes, guillemets and the ellipsis may stand on either side of a word, so the non-ASCII
    // part of the opening set is shared. The bound keeps ASCII openers such as "(" from being cut
    // off the end.
    return c >= 0x80 && is_opening_punctuation(c);
}

uint32_t first_code_point(std::string_view text) {
    uint32_t cp = 0;
    size_t length = 0;
    if (!decode_utf8_at(text, 0, cp, length)) return 0;
    return cp;
}

uint32_t lower_code_point(uint32_t cp) {
    return cp <= 0x10FFFF ? static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))) : cp;
}

// True for an empty string too, which is why text_to_ipa drops empty tokens before asking. A digit
// makes it false.
bool is_ascii_word(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '\'';
    });
}

bool is_stop_coda(std::string_view coda) {
    return coda == "ch" || coda == "c" || coda == "k" || coda == "p" || coda == "t";
}

// 0 means that the mark is part of the letter and must be kept, as with the circumflex, breve and
// horn. Tone 1 has no mark and so never comes from here.
int tone_of_mark(uint32_t cp) {
    switch (cp) {
        case 0x0300: return 2;
        case 0x0309: return 3;
        case 0x0303: return 4;
        case 0x0301: return 5;
        case 0x0323: return 6;
        default: return 0;
    }
}

// A precomposed Latin letter that is its own NFC and whose decomposition
// without its tone marks composes back into one code point.
struct LatinLetter {
    uint32_t toneless = 0;  // 0: not such a letter
    int tone = 1;           // of its last tone mark; 1 when it has none
};

constexpr uint32_t kLatinFirst = 0x00C0;
constexpr uint32_t kLatinLast = 0x024F;
constexpr uint32_t kExtendedFirst = 0x1E00;
constexpr uint32_t kExtendedLast = 0x1EFF;
// The two ranges lie end to end in one array: 400 entries for the first, then 256. U+1EBF is
// therefore at 400 + 0xBF = 591.
constexpr size_t kLatinCount = kLatinLast - kLatinFirst + 1;
constexpr size_t kLetterCount = kLatinCount + (kExtendedLast - kExtendedFirst + 1);

// The letters of U+00C0-U+024F and U+1E00-U+1EFF (Vietnamese among them),
// worked out once through the same normal forms that vi_split_tone takes.
const std::array<LatinLetter, kLetterCount>& latin_letters() {
    // A function-local static is initialised once even when several threads arrive together, and
    // is only read after that.
    static const auto table = [] {
        std::array<LatinLetter, kLetterCount> letters{};
        auto fill = [&](uint32_t first, uint32_t last, size_t at) {
            for (uint32_t cp = first; cp <= last; ++cp) {
                const auto* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
                if (property->combining_class != 0) continue;
                if (property->category != UTF8PROC_CATEGORY_LU && property->category != UTF8PROC_CATEGORY_LL) continue;
                std::string letter;
                append_utf8(letter, cp);
                // A letter skipped here or by a later test keeps the default toneless value 0,
                // which latin_letter reports as null. Text holding it then takes the general
                // normalisation path.
                if (nfc_form(letter) != letter) continue;
                const std::optional<std::string> decomposed = nfd_form(letter);
                if (!decomposed) continue;
                int tone = 1;
                std::string kept;
                // For "ế" the decomposition is e, U+0302, U+0301: the acute sets tone 5, the other
                // two are kept and compose to "ê", so the entry is {ê, 5}.
                for_each_code_point(*decomposed, [&](uint32_t mark, size_t offset, size_t length) {
                    if (const int t = tone_of_mark(mark)) {
                        tone = t;
                    } else {
                        kept.append(*decomposed, offset, length);
                    }
                });
                const std::optional<std::string> composed = nfc_form(kept);
                if (!composed) continue;
                uint32_t toneless = 0;
                size_t length = 0;
                // Exactly one code point must remain, since an entry has room for one. "ḹ" without
                // its dot below is l plus a macron, which has no composed form, so it gets no
                // entry.
                if (!decode_utf8_at(*composed, 0, toneless, length) || length != composed->size()) continue;
                letters[at + (cp - first)] = LatinLetter{toneless, tone};
            }
        };
        fill(kLatinFirst, kLatinLast, 0);
        fill(kExtendedFirst, kExtendedLast, kLatinCount);
        return letters;
    }();
    return table;
}

// Null for ASCII as well as for unlisted letters, so callers must deal with ASCII separately. The
// pointer leads into the static table and stays valid.
const LatinLetter* latin_letter(uint32_t cp) {
    const LatinLetter* letter = nullptr;
    if (cp >= kLatinFirst && cp <= kLatinLast) {
        letter = &latin_letters()[cp - kLatinFirst];
    } else if (cp >= kExtendedFirst && cp <= kExtendedLast) {
        letter = &latin_letters()[kLatinCount + (cp - kExtendedFirst)];
    }
    return letter != nullptr && letter->toneless != 0 ? letter : nullptr;
}

// Whether the text is well-formed UTF-8 of ASCII other than NUL and the
// letters of latin_letters only. Such a text is already clean and in NFC:
// none of these code points changes under NFC, and no two of them compose.
bool is_plain_latin_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        uint32_t cp = 0;
        if (b < 0x80) {
            // nfc_normalize drops a NUL, so a text with one is not its own normal form and must
            // not take the shortcut in vi_nfc.
            if (b == 0) return false;
            ++i;
            continue;
        }
        // These lead bytes reach from U+00C0 to U+027F; latin_letter turns down what lies above
        // U+024F. The length test comes before the read, so a sequence cut off at the end falls
        // through to false.
        if (b >= 0xC3 && b <= 0xC9 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            cp = (static_cast<uint32_t>(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
            i += 2;
        } else if (b == 0xE1 && i + 2 < n && (p[i + 1] & 0xFC) == 0xB8 && (p[i + 2] & 0xC0) == 0x80) {
            // For "ế", bytes E1 BA BF, this is 0x1E00 + (2 << 6) + 0x3F = 0x1EBF.
            cp = kExtendedFirst + (static_cast<uint32_t>(p[i + 1] & 0x03) << 6) + (p[i + 2] & 0x3F);
            i += 3;
        } else {
            return false;
        }
        if (latin_letter(cp) == nullptr) return false;
    }
    return true;
}

}  // namespace

// ---- Converter ----

const LexiconLanguage& VietnameseLanguage::language() {
    static const LexiconLanguage vietnamese{
        "Vietnamese", "vi-VN", "vi/dict.tsv", "vietnamese_dict_path", RuleG2pBackend::Vietnamese, "",
        {"vi", "vi-VN", "vi_vn", "vie", "vietnamese", "Vietnamese"}, {"vi", "vi-vn", "vie", "vietnamese"},
        lexicon_key, any_case_word};
    return vietnamese;
}

VietnameseRuleG2p::VietnameseRuleG2p(std::string lexicon_text) : LexiconRuleG2p(std::move(lexicon_text), Flags{}) {
    // An empty lexicon stops construction, rather than leaving a converter that works by rules
    // alone.
    if (lexicon_.empty()) throw std::runtime_error("Vietnamese G2P: empty lexicon (in-memory)");
    count_phrase_words();
}

VietnameseRuleG2p::VietnameseRuleG2p(std::filesystem::path lexicon_path) : LexiconRuleG2p(lexicon_path, Flags{}) {
    if (lexicon_.empty())
        throw std::runtime_error("Vietnamese G2P: empty lexicon: " + ostrevane::path_to_utf8(lexicon_path));
    count_phrase_words();
}

// Finds how many tokens text_to_ipa has to look ahead: a key with two spaces has three words, and
// no longer run of tokens could match. Starting from 1 keeps single tokens being tried. It must
// run after the lexicon is loaded.
void VietnameseRuleG2p::count_phrase_words() {
    latin_letters();  // built here rather than in the first text
    max_phrase_words_ = 1;
    for (const auto& entry : lexicon_) {
        const int words = 1 + static_cast<int>(std::count(entry.first.begin(), entry.first.end(), ' '));
        max_phrase_words_ = std::max(max_phrase_words_, words);
    }
}

// Words found in the lexicon by the phrase search are the only ones entered in the trace; those
// passed through or made by the rules leave no entry. Blank input gives an empty string.
std::string VietnameseRuleG2p::text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) {
    text = clean_utf8_text(std::move(text));
    const std::string clean = vi_nfc(trim_blanks(text));
    if (clean.empty()) return "";
    std::vector<std::string> tokens;
    {
        std::istringstream in(clean);
        std::string token;
        while (in >> token) tokens.push_back(std::move(token));
    }
    // Each token's stripped form, made once for the phrase keys.
    std::vector<std::string> stripped(tokens.size());
    for (size_t t = 0; t < tokens.size(); ++t) stripped[t] = vi_strip_edge_punctuation(tokens[t]);

    std::vector<std::string> pieces;
    size_t i = 0;
    while (i < tokens.size()) {
        // Capped by the tokens left, so stripped[i + j] stays in range. It is at least 1, so the
        // unsigned countdown below ends at 0 without wrapping.
        const size_t n = std::min(tokens.size() - i, static_cast<size_t>(max_phrase_words_));
        bool matched = false;
        // Longest first, so a phrase beats its own first word: with a limit of 3, "a b c" is
        // looked up before "a b" and "a". Edge punctuation is already gone from each part, so "a,
        // b" also matches the key "a b".
        for (size_t k = n; k >= 1; --k) {
            std::string key = stripped[i];
            for (size_t j = 1; j < k; ++j) key += " " + stripped[i + j];
            key = vi_nfc(key);
            const auto found = lexicon_.find(key);
            if (found == lexicon_.end()) continue;
            if (words) words->push_back(G2pWordTrace{key, key, kVietnameseLexiconSource, found->second});
            // An entry with empty IPA still uses up its tokens, but adds no piece, since that
            // would put a double space in the result.
            if (!found->second.empty()) pieces.push_back(found->second);
            i += k;
            matched = true;
            break;
        }
        if (matched) continue;
        const std::string& s = stripped[i];
        ++i;
        if (s.empty()) continue;
        // An unlisted word of ASCII letters, hyphens and apostrophes skips the syllable rules and
        // comes out as its own lower-case spelling: "Tom" gives "tom".
        if (is_ascii_word(s)) {
            std::string lower = s;
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            pieces.push_back(std::move(lower));
        } else if (s.find('-') != std::string::npos && s[0] != '-') {
            std::string joined;
            size_t begin = 0;
            // A final hyphen leaves begin equal to the size, which gives one empty round; after it
            // begin is past the size and the loop ends. Empty parts and parts without IPA are left
            // out, so no doubled or dangling "-" appears.
            while (begin <= s.size()) {
                size_t end = s.find('-', begin);
                if (end == std::string::npos) end = s.size();
                if (end > begin) {
                    const std::string ipa = word_to_ipa(std::string_view(s).substr(begin, end - begin));
                    if (!ipa.empty()) {
                        if (!joined.empty()) joined += '-';
                        joined += ipa;
                    }
                }
                begin = end + 1;
            }
            if (!joined.empty()) pieces.push_back(std::move(joined));
        } else {
            // A token the rules cannot read, such as an unlisted "2024", comes back empty and
            // leaves no piece.
            std::string ipa = word_to_ipa(s);
            if (!ipa.empty()) pieces.push_back(std::move(ipa));
        }
    }
    return join_with(pieces, " ");
}

// Strips again because a part between hyphens can have punctuation of its own at its edges. The
// lexicon lookup keeps the case as written; lower-casing happens only in the rules.
std::string VietnameseRuleG2p::word_to_ipa(std::string_view token) const {
    const std::string key = vi_nfc(vi_strip_edge_punctuation(token));
    if (key.empty()) return "";
    if (const auto found = lexicon_.find(key); found != lexicon_.end()) return found->second;
    return vi_syllable_to_ipa(key);
}

std::string vi_strip_edge_punctuation(std::string_view text) {
    const std::string nfc = vi_nfc(trim_blanks(text));
    const std::string_view view = nfc;
    uint32_t cp = 0;
    size_t length = 0;
    size_t begin = 0;
    while (decode_utf8_at(view, begin, cp, length) && is_opening_punctuation(cp)) begin += length;
    // The normal form is well-formed, so stepping back meets the same code
    // points as reading forward.
    size_t end = view.size();
    // Works back from the end, one code point at a time, and never past begin. For ("đi"), the
    // forward loop drops the bracket and quote, and this one the comma, bracket and quote.
    while (end > begin) {
        const size_t start = utf8_step_back(view, end);
        decode_utf8_at(view, start, cp, length);
        if (!is_closing_punctuation(cp)) break;
        end = start;
    }
    // Reached with nothing left when the token is all punctuation, such as "..." or a lone
    // ellipsis.
    if (begin >= end) return "";
    return vi_nfc(trim_blanks(view.substr(begin, end - begin)));
}

// ---- Syllable rules ----

std::string vi_nfc(std::string_view text) {
    // Several stages call this on text that is already normalised; for plain Latin text that costs
    // a scan and a copy.
    if (is_plain_latin_text(text)) return std::string(text);
    return nfc_normalize(text);
}

std::string vi_lower_nfc(std::string_view text) {
    const std::string nfc = vi_nfc(text);
    std::string lower;
    lower.reserve(nfc.size());
    for_each_code_point(nfc, [&](uint32_t cp, size_t, size_t) { append_utf8(lower, lower_code_point(cp)); });
    return vi_nfc(lower);
}

// The tone must come off first, because the onset, coda and nucleus tables are spelled with
// toneless letters. "tiếng" gives tone 5 and "tiêng", then onset "t", nucleus "iê" as "iə" and
// coda "ng" as "ŋ", so the result is "tiəŋ˨˦".
std::string vi_syllable_to_ipa(std::string_view syllable) {
    const std::string trimmed = trim_blanks(syllable);
    if (trimmed.empty()) return "";
    std::string toneless;
    const int tone = vi_split_tone(vi_lower_nfc(trimmed), toneless);
    const auto [onset, rest] = vi_split_onset(toneless);
    // An onset alone is no syllable: "đ" by itself is used up whole and gives an empty string.
    if (rest.empty()) return "";
    const auto [nucleus_letters, coda] = vi_split_coda(rest);
    const std::string nucleus = vi_nucleus_to_ipa(nucleus_letters);
    if (nucleus.empty() && onset.empty() && coda.empty()) return "";
    const std::string rhyme = coda.empty() ? nucleus : vi_rhyme_to_ipa(nucleus_letters, nucleus, coda);
    const std::string segments = onset + rhyme;
    if (segments.empty()) return "";
    return vi_apply_tone(segments, tone, !coda.empty(), coda, nucleus);
}

int vi_split_tone(std::string_view syllable, std::string& toneless) {
    const std::string nfc = vi_nfc(syllable);
    if (is_plain_latin_text(nfc)) {
        // Letter by letter: each decomposes on its own, and what is left of
        // each composes on its own.
        int tone = 1;
        std::string kept;
        kept.reserve(nfc.size());
        size_t i = 0;
        uint32_t cp = 0;
        size_t length = 0;
        while (decode_utf8_at(nfc, i, cp, length)) {
            if (const LatinLetter* letter = latin_letter(cp)) {
                // A letter of tone 1, such as "ê" or "đ", must not reset a tone found earlier.
                // With two tone marks the last one counts, as in the general path below.
                if (letter->tone != 1) tone = letter->tone;
                append_utf8(kept, letter->toneless);
            } else {
                // The narrowing cast loses nothing: in plain Latin text whatever is not in the
                // letter table is ASCII.
                kept += static_cast<char>(cp);
            }
            i += length;
        }
        toneless = std::move(kept);
        return tone;
    }
    const std::optional<std::string> decomposed = nfd_form(nfc);
    if (!decomposed) {
        toneless = nfc;
        return 1;
    }
    int tone = 1;
    std::string kept;
    size_t i = 0;
    uint32_t cp = 0;
    size_t length = 0;
    while (decode_utf8_at(*decomposed, i, cp, length)) {
        // The same marks and numbers as in tone_of_mark, which fills the letter table. The two
        // must agree, or a syllable's tone would depend on which path it took.
        switch (cp) {
            case 0x0300: tone = 2; break;
            case 0x0309: tone = 3; break;
            case 0x0303: tone = 4; break;
            case 0x0301: tone = 5; break;
            case 0x0323: tone = 6; break;
            default: kept.append(*decomposed, i, length);
        }
        i += length;
    }
    // What is left is still decomposed, while the later tables hold composed letters. "ậ" is a,
    // U+0323, U+0302; without the dot below it must become "â" again to be found.
    toneless = vi_nfc(kept);
    return tone;
}

// Expects lower-case, toneless NFC and returns the onset's IPA with the letters still to be read.
// Sizes are in bytes, and longer spellings are tried before their first letter alone.
std::pair<std::string, std::string> vi_split_onset(std::string_view s) {
    const size_t n = s.size();
    if (n == 0) return {"", ""};
    auto after = [&](size_t k) { return std::string(s.substr(k)); };
    if (n >= 4 && s.starts_with("ngh") && vi_starts_with_front_vowel(s.substr(3))) return {"ŋ", after(3)};
    if (n >= 3 && s.starts_with("ng") && vi_starts_with_vowel(s.substr(2))) return {"ŋ", after(2)};
    if (n >= 3 && s.starts_with("ch")) return {"c", after(2)};
    if (n >= 3 && s.starts_with("gh") && vi_starts_with_front_vowel(s.substr(2))) return {"ɣ", after(2)};
    if (n >= 2 && s.starts_with("gi")) {
        // The i goes with the onset only if other letters follow: "gia" splits into "z" and "a",
        // while in "gi" alone it is needed as the nucleus.
        if (s == "gi" || s.substr(2) == "i") return {"ɣ", "i"};
        return {"z", after(2)};
    }
    static const std::array<std::pair<std::string_view, std::string_view>, 6> digraphs = {{
        {"qu", "kw"}, {"tr", "c"}, {"th", "tʰ"}, {"ph", "f"}, {"kh", "x"}, {"nh", "ɲ"},
    }};
    if (n >= 3) {
        for (const auto& [letters, ipa] : digraphs)
            if (s.starts_with(letters)) return {std::string(ipa), after(2)};
    }
    // "đ" takes two bytes in UTF-8, so the switch on a single byte below cannot match it.
    if (n >= 2 && s.starts_with("đ")) return {"d", after(std::string_view("đ").size())};
    if (n >= 2) {
        std::string_view ipa;
        switch (s[0]) {
            case 'b': ipa = "b"; break;
            case 'c': ipa = "k"; break;
            case 'k': ipa = "k"; break;
            case 'd': ipa = "z"; break;
            // An empty value means that the longer spelling failed its own test above. The letters
            // then stay in the rest, where the nucleus step passes over the consonants.
            case 'g': ipa = s.starts_with("gh") || s.starts_with("gi") ? "" : "ɣ"; break;
            case 'h': ipa = "h"; break;
            case 'l': ipa = "l"; break;
            case 'm': ipa = "m"; break;
            case 'n': ipa = s.starts_with("ng") || s.starts_with("nh") ? "" : "n"; break;
            case 'p': ipa = "p"; break;
            case 'r': ipa = "z"; break;
            case 's': ipa = "s"; break;
            case 't': ipa = s.starts_with("th") || s.starts_with("tr") ? "" : "t"; break;
            case 'v': ipa = "v"; break;
            case 'x': ipa = "s"; break;
            default: break;
        }
        if (!ipa.empty()) return {std::string(ipa), after(1)};
    }
    return {"", std::string(s)};
}

std::pair<std::string, std::string> vi_split_coda(std::string_view letters) {
    for (const std::string& coda : vi_codas) {
        // The strict comparison leaves at least one byte for the nucleus, so "nh" alone is not
        // taken as a coda.
        if (letters.size() > coda.size() && letters.ends_with(coda))
            return {std::string(letters.substr(0, letters.size() - coda.size())), coda};
    }
    return {std::string(letters), ""};
}

std::string vi_nucleus_to_ipa(std::string_view letters) {
    // The first match wins, so a longer spelling must stand before its own beginning: with "ươ"
    // ahead of "ươu", the latter would come out as "ɯəu" instead of "ɯəw".
    static const std::array<std::pair<std::string_view, std::string_view>, 36> patterns = {{
        {"iêu", "iəw"}, {"ươi", "ɯəj"}, {"ươu", "ɯəw"}, {"ươ", "ɯə"}, {"iê", "iə"}, {"yê", "iə"},
        {"uô", "uo"},   {"oa", "wa"},   {"oe", "wɛ"},   {"uy", "wj"}, {"ai", "aj"}, {"ay", "aj"},
        {"ao", "aw"},   {"au", "aw"},   {"âu", "əw"},   {"ây", "əj"}, {"ơi", "ɤj"}, {"ơu", "ɤw"},
        {"ưa", "ɯə"},   {"ưi", "ɯj"},   {"ưu", "ɯw"},   {"ia", "iə"}, {"iu", "iw"}, {"êu", "ew"},
        {"ơ", "ɤ"},     {"ư", "ɯ"},     {"ô", "o"},     {"â", "ɤ̆"},  {"ă", "ɐ"},  {"ê", "e"},
        {"e", "ɛ"},     {"o", "ɔ"},     {"a", "a"},     {"i", "i"},   {"y", "i"},  {"u", "u"},
    }};
    std::string out;
    size_t i = 0;
    while (i < letters.size()) {
        const std::string_view rest = letters.substr(i);
        bool found = false;
        for (const auto& [pattern, ipa] : patterns) {
            if (rest.starts_with(pattern)) {
                out += ipa;
                i += pattern.size();
                found = true;
                break;
            }
        }
        if (found) continue;
        uint32_t cp = 0;
        size_t length = 1;
        decode_utf8_at(letters, i, cp, length);
        // A character without a pattern, such as a digit or stray consonant, adds no IPA. Moving
        // on by its full length keeps the next comparison on a code point boundary.
        i += length;
    }
    return out;
}

std::string vi_rhyme_to_ipa(std::string_view nucleus_letters, std::string_view nucleus_ipa, std::string_view coda) {
    // In these rhymes the coda changes the vowel too, so nucleus and coda are replaced together:
    // "anh" gives "ɛŋ", not "aŋ". The tests use the spelling, as the IPA alone need not tell the
    // letters apart.
    if (coda == "nh" && nucleus_letters == "a") return "ɛŋ";
    if (coda == "nh" && nucleus_letters.starts_with("ê")) return "eŋ";
    if (coda == "ch" && nucleus_letters == "a") return "ɛk";
    return std::string(nucleus_ipa) + vi_coda_to_ipa(coda, nucleus_ipa);
}

std::string vi_coda_to_ipa(std::string_view coda, std::string_view nucleus_ipa) {
    if (coda == "nh") return "ŋ";
    if (coda == "ch") return "k";
    // After a rounded nucleus the final velar is closed with the lips as well: "ông" gives "oŋ͡m",
    // but "ang" gives "aŋ".
    if (coda == "ng") return vi_is_rounded_nucleus(nucleus_ipa) ? "ŋ͡m" : "ŋ";
    if (coda == "c" || coda == "k") return vi_is_rounded_nucleus(nucleus_ipa) ? "k͡p" : "k";
    if (coda == "m" || coda == "n" || coda == "p" || coda == "t") return std::string(coda);
    return "";
}

bool vi_is_rounded_nucleus(std::string_view ipa) {
    // Must come before the test of the ending: "ưu" is "ɯw", which ends in "w" but does not count
    // as rounded.
    if (ipa.find("ɯ") != std::string_view::npos) return false;
    return ipa.ends_with("o") || ipa.ends_with("ɔ") || ipa.ends_with("u") || ipa.ends_with("w");
}

std::string vi_tone_contour(int tone, std::string_view coda) {
    switch (tone) {
        case 2: return "˧˨";
        case 3: return "˧˩˨";
        case 4: return "˧ˀ˥";
        // Tone 5 is the only one whose contour depends on the coda: "các" gives "kak˦˥", "cá"
        // gives "ka˨˦".
        case 5: return is_stop_coda(coda) ? "˦˥" : "˨˦";
        case 6: return "˨ˀ˩";
        default: return "˧˧";
    }
}

std::string vi_apply_tone(std::string_view segments, int tone, bool has_coda, std::string_view coda,
                          std::string_view nucleus_ipa) {
    std::string out(segments);
    out += vi_tone_contour(tone, coda);
    // Tone 6 ends in a glottal stop in an open syllable, "mạ" giving "ma˨ˀ˩ʔ", and after "ng" with
    // a rounded nucleus, as in "cộng". Other codas go without it.
    if (tone == 6 && ((!has_coda && !segments.empty()) || (coda == "ng" && vi_is_rounded_nucleus(nucleus_ipa))))
        out += "ʔ";
    return out;
}

bool vi_starts_with_front_vowel(std::string_view text) {
    // Toned forms are listed too, so the answer is the same whether or not the tone has been taken
    // off.
    static constexpr std::array<uint32_t, 18> front = {
        U'i', U'ì', U'í', U'ỉ', U'ĩ', U'ị', U'e', U'è', U'é', U'ẹ', U'ẻ', U'ẽ', U'ê', U'ế', U'ề', U'ể', U'ễ', U'ệ'};
    if (text.empty()) return false;
    const uint32_t c = lower_code_point(first_code_point(text));
    return std::find(front.begin(), front.end(), c) != front.end();
}

bool vi_starts_with_vowel(std::string_view text) {
    // No toned vowels here, so the tone must already be off, as it is when vi_syllable_to_ipa
    // calls vi_split_onset. Before "à", "ng" would not be recognised as an onset.
    static constexpr std::array<uint32_t, 13> vowels = {U'a', U'e', U'i', U'o', U'u', U'y', U'â',
                                                        U'ê', U'ô', U'ă', U'ơ', U'ư', U'đ'};
    if (text.empty()) return false;
    const uint32_t c = lower_code_point(first_code_point(text));
    return std::find(vowels.begin(), vowels.end(), c) != vowels.end();
}

// ---- Registry ----

std::optional<RuleG2pSelection> try_make_vietnamese_rule_g2p(std::string_view dialect,
                                                             const OstrevaneG2POptions& options) {
    return VietnameseRuleG2p::select(dialect, options);
}

}  // namespace ostrevane_tts
