/*
 * Cuts streamed reply text into sentences and turns its dashes into punctuation. push and flush
 * share pending: push takes finished sentences off its front, and flush hands out what is left, so
 * it belongs after the last piece. clean_dashes builds a new string, asking dash_run_length at
 * each position whether a dash starts there. trim_trailing_dashes works on its own, from the end
 * backwards.
 */
#include "app/common/spoken_text.h"

#include <algorithm>

#include "app/common/text.h"
#include "app/common/utf8.h"

namespace ostrevane {

namespace {

bool is_white(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_sentence_end(char c) { return c == '.' || c == '!' || c == '?'; }
bool clause_mark(char c) { return c == ',' || c == ':' || c == ';'; }

}  // namespace

std::vector<std::string> SentenceBuffer::push(std::string_view piece) {
    all.append(piece);
    pending.append(piece);
    std::vector<std::string> sentences;
    for (;;) {
        std::size_t cut = 0;
        // i is the length of the candidate sentence, so starting at min_length skips shorter ones:
        // with 10, "Hi. How are you? " is cut at 16, not at 3. A mark that ends pending waits,
        // since white space may not follow it.
        for (std::size_t i = std::max<std::size_t>(min_length, 1); i < pending.size(); ++i) {
            if (is_sentence_end(pending[i - 1]) && is_white(static_cast<unsigned char>(pending[i]))) {
                cut = i;
                break;
            }
        }
        if (cut == 0) break;
        const std::string_view sentence = trim(std::string_view(pending).substr(0, cut));
        if (!sentence.empty()) sentences.emplace_back(sentence);
        std::size_t rest = cut;
        while (rest < pending.size() && is_white(static_cast<unsigned char>(pending[rest]))) ++rest;
        pending.erase(0, rest);
    }
    return sentences;
}

std::optional<std::string> SentenceBuffer::flush() {
    const std::string rest(trim(pending));
    pending.clear();
    if (rest.empty()) return std::nullopt;
    return rest;
}

std::size_t dash_run_length(std::string_view text, std::size_t p) {
    const std::size_t n = text.size();
    if (p + 2 < n && static_cast<unsigned char>(text[p]) == 0xE2 &&
        static_cast<unsigned char>(text[p + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[p + 2]) == 0x93 ||
         static_cast<unsigned char>(text[p + 2]) == 0x94))
        return 3;
    if (p >= n || text[p] != '-') return 0;
    std::size_t count = 0;
    while (p + count < n && text[p + count] == '-') ++count;
    if (count >= 2) return count;
    // Judged by the blanks around it, so the hyphen in "well-known" and a list's "- " at the start
    // of a line stay.
    if (p > 0 && text[p - 1] == ' ' && p + 1 < n && text[p + 1] == ' ') return 1;
    return 0;
}

std::string clean_dashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t run = dash_run_length(text, i);
        if (run == 0) {
            out.push_back(text[i++]);
            continue;
        }
        i += run;
        while (i < text.size() && text[i] == ' ') ++i;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        // Nothing stands before the dash to pause after, so it goes with the blanks around it.
        if (out.empty() || out.back() == '\n' || out.back() == '(') continue;
        const char prev = out.back();
        if (i >= text.size() || text[i] == '\n' || text[i] == '\r') {
            if (!is_sentence_end(prev) && !clause_mark(prev)) out.push_back('.');
            continue;
        }
        const char next = text[i];
        if (is_sentence_end(next) || clause_mark(next) || next == ')') continue;
        // The mark already gives the pause: "Really? -- yes" becomes "Really? yes".
        if (is_sentence_end(prev) || clause_mark(prev)) {
            // A capital, digit or quote is taken as a new sentence: "Wait -- What" gives "Wait.
            // What", but "yes - no" gives "yes, no".
            out.push_back(' ');
        } else if ((next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') || next == '"' ||
                   next == '\'') {
            out += ". ";
        } else {
            out += ", ";
        }
    }
    return out;
}

std::size_t trim_trailing_dashes(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const char last = text[end - 1];
        if (last == '-' || last == ' ') {
            --end;
            continue;
        }
        // The whole character that ends here, if one does.
        Utf8Char character;
        // Tries the last 1 to 4 bytes; the length must equal back, or the character would end
        // before the text does.
        for (std::size_t back = 1; back <= 4 && back <= end && !character.valid; ++back) {
            const Utf8Char c = decode_utf8(text.substr(end - back, back));
            if (c.valid && c.length == back) character = c;
        }
        if (!character.valid) {
            --end;  // a broken sequence is cut as well
            continue;
        }
        if (character.code_point == U'\u2013' || character.code_point == U'\u2014') {
            end -= character.length;
            continue;
        }
        break;
    }
    return end;
}

}  // namespace ostrevane
