/*
 * Scans text from left to right and cuts it after sentence-ending marks, giving the finished
 * pieces and whatever follows the last cut. Both public split functions go through one Splitter,
 * whose run() decodes code points, tracks bracket and quote depth and asks period_may_cut about
 * full stops. Each piece passes through add_piece, which may hold a short one in pending until the
 * next arrives. Text still held at the end goes to the front of the rest, so it is not lost.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/utterance-splitter.h"

#include <utf8proc.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-tts/option-values.h"
#include "core/ostrevane-utils/string-utils.h"

namespace ostrevane_tts {

namespace {

using AbbreviationSet = std::unordered_set<std::string>;

// Tests ASCII whitespace without the locale. Every byte of a multi-byte UTF-8 character is 0x80 or
// above, so a bytewise scan cannot take part of one for a space.
bool is_split_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Marks that end an utterance even with no whitespace after them, such as U+3002.
bool is_kind_b_mark(uint32_t c) {
    switch (c) {
        case 0x1362: case 0x0589: case 0x061F: case 0x06D4: case 0x0964:
        case 0x0965: case 0x3002: case 0xFF01: case 0xFF1F: case 0xFF61:
            return true;
        default:
            return false;
    }
}

// Marks that end an utterance only when whitespace follows, which keeps "3.14" and "10:30" whole.
// The semicolon counts for Greek alone, where it is the question mark.
bool is_kind_a_mark(uint32_t c, bool split_on_colon, bool greek) {
    switch (c) {
        case '.': case '!': case '?': case 0x2026:
            return true;
        case ':':
            return split_on_colon;
        case ';': case 0x037E:
            return greek;
        default:
            return false;
    }
}

// Closers directly after a mark stay with the utterance that the mark ends.
bool is_closer(uint32_t c) {
    switch (c) {
        case '"': case '\'': case ')': case ']': case '}': case 0x00BB: case 0x2018:
        case 0x2019: case 0x201D: case 0x300D: case 0x300F: case 0xFF09: case 0xFF3D:
            return true;
        default:
            return false;
    }
}

int bracket_step(uint32_t c) {
    switch (c) {
        case '(': case '[': case '{': case 0xFF08: case 0xFF3B: return 1;
        case ')': case ']': case '}': case 0xFF09: case 0xFF3D: return -1;
        default: return 0;
    }
}

// Straight quotes look the same at both ends, so they give no step; U+2019 gives none either, as
// it is also the apostrophe. Only the directed pairs listed here hold a cut back.
int quote_step(uint32_t c) {
    switch (c) {
        case 0x00AB: case 0x201C: case 0x300C: case 0x300E: return 1;
        case 0x00BB: case 0x201D: case 0x300D: case 0x300F: return -1;
        default: return 0;
    }
}

// Digits and combining marks are not letters, so they end the run that run() keeps for the period
// test: in "room 12." the word before the period is empty.
bool is_letter(uint32_t c) {
    if (c > 0x10FFFF) return false;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
            return true;
        default:
            return false;
    }
}

bool is_lower_letter(uint32_t c) {
    return c <= 0x10FFFF && utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LL;
}

// The leading ASCII letters of the language, lower-cased, at most two.
std::string language_code(std::string_view language) {
    // "en_us" gives "en" and "deu" gives "de"; an id that starts with a non-letter gives an empty
    // code, which selects no language table.
    std::string code;
    for (char c : language) {
        if (code.size() == 2) break;
        const bool upper = c >= 'A' && c <= 'Z';
        if (!upper && !(c >= 'a' && c <= 'z')) break;
        code.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return code;
}

// Consulted whatever the language. Entries are lower-case and lack the final period, because
// period_may_cut looks up just the lowered letters before it.
const AbbreviationSet& builtin_abbreviations() {
    static const AbbreviationSet set = {
        "dr", "mr", "mrs", "ms", "mx", "prof", "st", "jr", "sr", "vs", "etc", "al", "cf", "inc",
        "ltd", "co", "corp", "dept", "est", "fig", "no", "op", "p", "pp", "vol", "ed", "eds", "rev",
        "hon", "gov", "sen", "rep", "sgt", "capt", "lt", "col", "gen", "ave", "blvd", "approx"};
    return set;
}

// The sets are static, so the returned reference stays valid for as long as a Splitter holds it.
const AbbreviationSet& language_abbreviations(const std::string& code) {
    static const AbbreviationSet none;
    if (code == "de") {
        static const AbbreviationSet set = {"z", "b", "bzw", "ca", "ggf", "evtl", "usw", "bspw",
                                            "d", "h", "nr", "abb", "hr", "geb", "jh", "vgl"};
        return set;
    }
    if (code == "fr") {
        static const AbbreviationSet set = {"mme", "mlle", "mm", "env", "chap", "av", "apr", "ex", "cf"};
        return set;
    }
    if (code == "es") {
        static const AbbreviationSet set = {"sra", "srta", "ud", "uds", "dra", "ee", "uu", "p\xC3\xA1g",
                                            "n\xC3\xBAm"};
        return set;
    }
    if (code == "it") {
        static const AbbreviationSet set = {"sig", "sig.ra", "dott", "ing", "avv", "ecc", "pag"};
        return set;
    }
    if (code == "pt") {
        // The last literal is in two parts because "c" is a hex digit and would otherwise be read
        // as part of the \xA9 escape.
        static const AbbreviationSet set = {"sra", "dra", "exmo", "exma", "p\xC3\xA1g", "s\xC3\xA9" "c"};
        return set;
    }
    if (code == "nl") {
        static const AbbreviationSet set = {"dhr", "mevr", "bijv", "enz", "blz", "nl", "o", "a"};
        return set;
    }
    if (code == "ru" || code == "uk") {
        static const AbbreviationSet set = {
            "\xD0\xB3",                                  // г
            "\xD0\xB3\xD0\xB3",                          // гг
            "\xD0\xB4\xD1\x80",                          // др
            "\xD1\x82",                                  // т
            "\xD0\xBF",                                  // п
            "\xD0\xB4",                                  // д
            "\xD1\x82\xD1\x8B\xD1\x81",                  // тыс
            "\xD0\xBC\xD0\xBB\xD0\xBD",                  // млн
            "\xD0\xBC\xD0\xBB\xD1\x80\xD0\xB4",          // млрд
            "\xD1\x80\xD0\xB8\xD1\x81",                  // рис
            "\xD1\x81\xD1\x82\xD1\x80"};                 // стр
        return set;
    }
    return none;
}

size_t count_code_points(std::string_view text) { return utf8_to_utf32(text).size(); }

// The word before a period, ASCII lower-cased.
std::string lowered(std::string word) {
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return word;
}

// Good for one run() only, since result and pending build up. It keeps references, so the text and
// options must outlive it.
struct Splitter {
    const std::string& text;
    const UtteranceSplitOptions& options;
    const AbbreviationSet& own_abbreviations;
    UtteranceSplit result;
    std::string pending;

    void add_piece(std::string piece) {
        if (piece.empty()) return;
        // With a minimum of 5, "Hi." (3 code points) waits in pending; when "Go on." follows, the
        // joined "Hi. Go on." has 10 and is emitted.
        std::string candidate = pending.empty() ? std::move(piece) : pending + " " + piece;
        pending.clear();
        if (options.min_codepoints > 0 &&
            count_code_points(candidate) < static_cast<size_t>(options.min_codepoints)) {
            pending = std::move(candidate);
        } else {
            result.utterances.push_back(std::move(candidate));
        }
    }

    // False when the period at p is an abbreviation, an initial or followed
    // by a lower-case word. The letters before it begin at word_begin.
    bool period_may_cut(size_t word_begin, size_t p, size_t s) const {
        const std::string word = lowered(text.substr(word_begin, p - word_begin));
        // Covers initials ("J. Smith") and dotted forms: at the last period of "e.g." the letter
        // run is just "g". An empty word, as after a digit, passes on to the next tests.
        if (count_code_points(word) == 1) return false;
        if (builtin_abbreviations().count(word) != 0 || own_abbreviations.count(word) != 0) return false;
        uint32_t next = 0;
        size_t length = 0;
        // Keeps "Wait... what" together. When nothing follows the whitespace, decoding fails and
        // the period may cut.
        if (decode_utf8_at(text, s, next, length) && is_lower_letter(next)) return false;
        return true;
    }

    void run() {
        const bool greek = language_code(options.language) == "el";
        size_t p = 0;
        size_t c = 0;
        int b = 0;
        int q = 0;
        uint32_t x = 0;
        size_t n = 0;
        // text[word_begin, p) is the run of letters right before p, which
        // the period test reads; the positions are those of decoding from
        // the start.
        size_t word_begin = 0;
        // Moves past one code point without cutting. A letter leaves word_begin alone, so the run
        // grows; anything else restarts it after itself.
        auto step_over = [&](int b1, int q1) {
            b = b1;
            q = q1;
            p += n;
            if (!is_letter(x)) word_begin = p;
        };
        while (decode_utf8_at(text, p, x, n)) {
            // Clamping at zero keeps a stray closer, as in "1) see (a. B)", from cancelling the
            // opener that comes later.
            const int b1 = std::max(0, b + bracket_step(x));
            const int q1 = std::max(0, q + quote_step(x));
            const bool kind_b = is_kind_b_mark(x);
            if (!kind_b && !is_kind_a_mark(x, options.split_on_colon, greek)) {
                step_over(b1, q1);
                continue;
            }
            size_t e = p + n;
            int cb = 0;
            int cq = 0;
            uint32_t y = 0;
            size_t m = 0;
            // Looks ahead over the closers and sums their steps apart from b1 and q1, since they
            // take effect here only if the cut is made.
            while (decode_utf8_at(text, e, y, m) && is_closer(y)) {
                cb += bracket_step(y);
                cq += quote_step(y);
                e += m;
            }
            size_t s = e;
            while (s < text.size() && is_split_space(static_cast<unsigned char>(text[s]))) ++s;
            // A mark of the first kind at the very end of the text does not cut: more text may
            // follow, as when "3." becomes "3.14", so it stays in the rest.
            bool cut = kind_b || s != e;
            if (cut && x == '.') cut = period_may_cut(word_begin, p, s);
            // In "(Really? Yes.) Fine." the depth at "?" is 1, so there is no cut; at the period
            // the closer brings it to 1 - 1 = 0 and "(Really? Yes.)" is cut off.
            if (cut && (b1 + cb > 0 || q1 + cq > 0)) cut = false;
            if (!cut) {
                // Steps over the mark alone; the closers after it are then read as ordinary
                // characters, so their steps are counted once.
                step_over(b1, q1);
                continue;
            }
            add_piece(trim_blanks(std::string_view(text).substr(c, e - c)));
            // The next utterance starts after the whitespace, and decoding resumes there with the
            // closers' steps already included.
            c = s;
            p = s;
            word_begin = s;
            b = b1 + cb;
            q = q1 + cq;
        }
        // After a cut, c is already past the whitespace, so this skip matters when no cut was
        // made. Trailing whitespace stays in the rest.
        size_t begin = c;
        while (begin < text.size() && is_split_space(static_cast<unsigned char>(text[begin]))) ++begin;
        result.rest = text.substr(std::min(begin, text.size()));
        if (!pending.empty()) result.rest = result.rest.empty() ? pending : pending + " " + result.rest;
    }
};

}  // namespace

UtteranceSplit split_complete_utterances(std::string_view text, const UtteranceSplitOptions& options) {
    // The splitter refers to a std::string, so the view is copied into one that lives until run()
    // is done.
    const std::string owned(text);
    Splitter splitter{owned, options, language_abbreviations(language_code(options.language)), {}, {}};
    splitter.run();
    return std::move(splitter.result);
}

std::vector<std::string> split_utterances(std::string_view text, const UtteranceSplitOptions& options) {
    UtteranceSplit split = split_complete_utterances(text, options);
    // The rest includes any held-back piece, so a text shorter than min_codepoints still comes out
    // as one utterance.
    std::string rest = trim_blanks(split.rest);
    if (!rest.empty()) split.utterances.push_back(std::move(rest));
    return std::move(split.utterances);
}

UtteranceSplitOptions parse_split_options(const std::vector<std::pair<std::string, std::string>>& options,
                                          std::string language) {
    UtteranceSplitOptions result;
    result.language = std::move(language);
    // When a key occurs twice, the later value wins.
    for (const auto& [name, value] : options) {
        const std::string key = normalize_option_key(name);
        if (key == "split_on_colon") {
            result.split_on_colon = parse_bool(value);
        } else if (key == "min_codepoints") {
            const std::string trimmed = trim(value, " \t");
            result.min_codepoints = parse_int32_truncated(trimmed);
        }
    }
    return result;
}

}  // namespace ostrevane_tts
