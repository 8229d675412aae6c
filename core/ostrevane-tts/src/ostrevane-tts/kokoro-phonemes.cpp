/*
 * Rewrites IPA into single-symbol phoneme text by running ordered replacement tables over one
 * string, then drops what the vocabulary lacks and cuts the rest into chunks.
 * normalize_kokoro_phonemes runs the steps in a fixed order: compose, general table, language
 * rules, vocabulary filter, white space. Its result is the input split_phoneme_chunks expects.
 * Lengths are counted in code points, not bytes.
 */
#include "core/ostrevane-tts/src/ostrevane-tts/kokoro-phonemes.h"

#include <utf8proc.h>

#include <optional>
#include <utility>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/voice-ipa-fixups.h"

namespace ostrevane_tts {

namespace {

// One replacement, both sides in UTF-8. Rows of a table are applied from top to bottom, so a later
// row also sees what earlier rows wrote.
struct Rewrite {
    const char* from;
    const char* to;
};

// Affricates with and without the tie bar, then the diphthongs.
const Rewrite kGeneralTable[] = {
    {"t\u0361\u0283", "\u02A7"},
    {"d\u0361\u0292", "\u02A4"},
    {"t\u0283", "\u02A7"},
    {"d\u0292", "\u02A4"},
    {"e\u026A", "A"},
    {"a\u026A", "I"},
    {"a\u028A", "W"},
    {"o\u028A", "O"},
    {"\u0259\u028A", "Q"},
    {"\u0254\u026A", "Y"},
};
// English only: the r-coloured vowels.
const Rewrite kEnglishTable[] = {{"\u025D", "\u025C\u0279"}, {"\u025A", "\u0259\u0279"}};

const Rewrite kHindiRules[] = {{".", ""}, {"t\u032A", "t"}, {"d\u032A", "d"}};

const Rewrite kChineseInitials[] = {
    {"\u0288\u0282\u02B0", "\uAB67\u02B0"},
    {"\u0288\u0282", "\uAB67"},
    {"t\u0255\u02B0", "\u02A8\u02B0"},
    {"t\u0255", "\u02A8"},
    {"ts\u02B0", "\u02A6\u02B0"},
    {"ts", "\u02A6"},
    {"t\u0361\u0255", "\u02A8"},
    {"t\u0361s", "\u02A6"},
    {"a\u027B", "\u025A"},
    {"\u026F", "\u0268"},
    {"u\u0254", "wo"},
    {"\u0264\u014B", "\u0259\u014B"},
};

const Rewrite kChineseContours[] = {
    {"\u02E8\u02E9\u02E6", "\u2193"},
    {"\u02E5\u02E5", "\u2192"},
    {"\u02E7\u02E5", "\u2197"},
    {"\u02E5\u02E9", "\u2198"},
    {"\u02E9\u02E9", "\u2193"},
    {"\u02E5\u02E7", "\u2198"},
    {"\u02E7\u02E9", "\u2193"},
    {"\u02E8\u02E5", "\u2197"},
    {"\u02E5", "\u2192"},
    {"\u02E6", "\u2192"},
    {"\u02E7", ""},
    {"\u02E8", "\u2193"},
    {"\u02E9", "\u2193"},
};

const char* const kToneMarks[] = {"\u2192", "\u2197", "\u2193", "\u2198"};

template <size_t N>
void apply_rewrites(std::string& text, const Rewrite (&table)[N]) {
    // A row finishes its pass over the whole text before the next row starts, which makes the
    // order of the rows part of the result.
    for (const Rewrite& rewrite : table) replace_every(text, rewrite.from, rewrite.to);
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim_ascii(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_ascii_space(text[begin])) ++begin;
    while (end > begin && is_ascii_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string encode(const std::u32string& code_points, size_t begin, size_t end) {
    std::string out;
    for (size_t i = begin; i < end; ++i) append_utf8(out, code_points[i]);
    return out;
}

}  // namespace

void replace_every(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern matches at any position, so the loop below would not end.
    if (from.empty()) return;
    size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Stepping over the inserted text keeps a replacement that contains its own pattern from
        // being matched again without end.
        position += to.size();
    }
}

std::string nfc_or_same(std::string_view text) {
    std::optional<std::string> composed = unicode_form(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    return composed ? std::move(*composed) : std::string(text);
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool pending = false;
    for (char32_t code_point : utf8_to_utf32(text)) {
        if (is_kokoro_whitespace(code_point)) {
            // A blank is only noted here and written when a later symbol arrives. Leading blanks
            // are dropped because the output is still empty, trailing ones because no symbol
            // follows.
            if (!out.empty()) pending = true;
            continue;
        }
        if (pending) {
            out.push_back(' ');
            pending = false;
        }
        append_utf8(out, code_point);
    }
    return out;
}

void apply_kokoro_phoneme_table(std::string& text, char letter) {
    apply_rewrites(text, kGeneralTable);
    if (letter == 'a' || letter == 'b') apply_rewrites(text, kEnglishTable);
}

void kokoro_chinese_fixups(std::string& text) {
    apply_rewrites(text, kChineseInitials);
    apply_rewrites(text, kChineseContours);
    for (const char* mark : kToneMarks) {
        const std::string tone(mark);
        replace_every(text, "n" + tone, tone + "n");
        replace_every(text, "\u014B" + tone, tone + "\u014B");
    }
}

std::string normalize_kokoro_phonemes(std::string phonemes, char letter, const KokoroSymbols& vocab_symbols) {
    // Composing comes first so that a base and mark with a composed form reach the tables and the
    // one-code-point vocabulary test as a single symbol.
    std::string text = nfc_or_same(trim_ascii(phonemes));
    apply_kokoro_phoneme_table(text, letter);
    if (letter == 'h') {
        apply_rewrites(text, kHindiRules);
    } else if (letter == 'z') {
        kokoro_chinese_fixups(text);
    }
    std::string kept;
    kept.reserve(text.size());
    const std::string_view whole(text);
    for_each_code_point(whole, [&](uint32_t code_point, size_t offset, size_t length) {
        const std::string_view symbol = whole.substr(offset, length);
        // A symbol decodes alone as it does in the text, so the white-space
        // test reads the code point the text gave.
        if (vocab_symbols.count(symbol) != 0 || is_kokoro_whitespace(code_point)) kept += symbol;
    });
    // Blanks are collapsed after the filter because a dropped symbol can leave two of them side by
    // side: "a ? b" without "?" is "a", two spaces, "b".
    return collapse_whitespace(kept);
}

std::vector<std::string> split_phoneme_chunks(std::string_view phonemes) {
    std::vector<std::string> chunks;
    if (phonemes.empty()) return chunks;
    const std::u32string code_points = utf8_to_utf32(phonemes);
    if (code_points.size() <= kKokoroChunkCodePoints) {
        chunks.push_back(trim_ascii(phonemes));
    } else {
        size_t begin = 0;
        const size_t end = code_points.size();
        while (begin < end) {
            size_t cut = end;
            if (end - begin > kKokoroChunkCodePoints) {
                cut = begin + kKokoroChunkCodePoints;
                // Index begin + 510 exists because more than 510 code points remain, and a space
                // there still allows a full piece of 510. Stopping above begin keeps the cut ahead
                // of it, so the outer loop advances. Example: for 600 code points with the last
                // usable space at 505, the first piece is 0 to 504 and the next starts at 506.
                for (size_t i = begin + kKokoroChunkCodePoints; i > begin; --i) {
                    if (code_points[i] == U' ') {
                        cut = i;
                        break;
                    }
                }
            }
            size_t piece_begin = begin;
            size_t piece_end = cut;
            while (piece_begin < piece_end && code_points[piece_begin] == U' ') ++piece_begin;
            while (piece_end > piece_begin && code_points[piece_end - 1] == U' ') --piece_end;
            std::string piece = trim_ascii(encode(code_points, piece_begin, piece_end));
            if (!piece.empty()) chunks.push_back(std::move(piece));
            begin = cut;
            while (begin < end && code_points[begin] == U' ') ++begin;
        }
    }
    // The short branch pushes its trimmed text untested, so a string of blanks would otherwise
    // leave one empty chunk.
    std::erase_if(chunks, [](const std::string& chunk) { return chunk.empty(); });
    return chunks;
}

}  // namespace ostrevane_tts
