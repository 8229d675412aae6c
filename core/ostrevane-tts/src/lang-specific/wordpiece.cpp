#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

constexpr size_t kMaxWordChars = 100;

utf8proc_category_t category_of(char32_t c) {
    if (c > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
    return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool is_whitespace(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || category_of(c) == UTF8PROC_CATEGORY_ZS;
}

bool is_punctuation_category(char32_t c) {
    switch (category_of(c)) {
        case UTF8PROC_CATEGORY_PC:
        case UTF8PROC_CATEGORY_PD:
        case UTF8PROC_CATEGORY_PS:
        case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI:
        case UTF8PROC_CATEGORY_PF:
        case UTF8PROC_CATEGORY_PO: return true;
        default: return false;
    }
}

bool is_punctuation(char32_t c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) ||
           is_punctuation_category(c);
}

bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// NFC or NFD (by `compose`) over the UTF-8 form; false when utf8proc refuses the text.
bool map_code_points(const std::u32string& text, bool compose, std::u32string& out) {
    const std::string utf8 = code_points_to_utf8(text);
    const std::optional<std::string> mapped = compose ? nfc_form(utf8) : nfd_form(utf8);
    if (!mapped) return false;
    out = utf8_to_utf32(*mapped);
    return true;
}

// Lower-casing and accent stripping by the settings' rule.
std::u32string fold_case(std::u32string text, const WordPieceSettings& settings) {
    if (settings.do_lower_case) {
        text = lower_case_code_points(text);
        if (!(settings.strip_accents_given && !settings.strip_accents)) text = strip_accent_marks(text);
    } else if (settings.strip_accents_given && settings.strip_accents) {
        text = strip_accent_marks(text);
    }
    return text;
}

// Steps 1 to 3 of the normalized text, which the basic tokens share.
std::u32string base_text(const std::u32string& text, const WordPieceSettings& settings) {
    std::u32string cleaned = clean_text(text);
    if (settings.tokenize_chinese_chars) cleaned = pad_cjk_chars(cleaned);
    return nfc_code_points(cleaned);
}

std::vector<std::u32string> tokens_of_base(const std::u32string& base, const WordPieceSettings& settings) {
    std::vector<std::u32string> tokens;
    if (!settings.do_lower_case && !(settings.strip_accents_given && settings.strip_accents)) {
        // Nothing folded: the runs between blanks and punctuation, and each
        // punctuation mark by itself.
        std::u32string current;
        for (const char32_t c : base) {
            const bool blank = is_whitespace(c);
            if (!blank && !is_punctuation(c)) {
                current.push_back(c);
                continue;
            }
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
            if (!blank) tokens.emplace_back(1, c);
        }
        if (!current.empty()) tokens.push_back(std::move(current));
        return tokens;
    }
    for (const std::u32string& piece : split_on_whitespace(base)) {
        for (std::u32string& part : split_on_punctuation(fold_case(piece, settings))) {
            // Joining with spaces and splitting again drops the empty parts.
            for (std::u32string& token : split_on_whitespace(part)) tokens.push_back(std::move(token));
        }
    }
    return tokens;
}

int64_t required_id(const WordPieceVocab& vocab, const std::string& token) {
    const auto found = vocab.find(token);
    if (found == vocab.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
    return found->second;
}

}  // namespace

WordPieceVocab parse_vocab_text(std::string_view text) {
    WordPieceVocab vocab;
    int64_t id = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // The text after the last line feed is a line only when it holds
        // something, as a line reader sees it.
        if (last && line.empty()) break;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        vocab[std::string(line)] = id++;
        if (last) break;
        start = end + 1;
    }
    return vocab;
}

WordPieceVocab load_vocab_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open vocab: " + path.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_vocab_text(text);
}

WordPieceContext parse_wordpiece_context(std::string_view vocab_text, std::string_view config_text,
                                         bool default_lower_case, std::string message_prefix, bool fold_case_in_text) {
    const nlohmann::json config = nlohmann::json::parse(config_text);
    WordPieceContext context;
    context.settings.do_lower_case = default_lower_case;
    if (config.is_object()) {
        if (config.contains("do_lower_case")) context.settings.do_lower_case = config["do_lower_case"].get<bool>();
        if (config.contains("tokenize_chinese_chars"))
            context.settings.tokenize_chinese_chars = config["tokenize_chinese_chars"].get<bool>();
        const auto strip = config.find("strip_accents");
        if (strip != config.end() && !strip->is_null()) {
            context.settings.strip_accents = strip->get<bool>();
            context.settings.strip_accents_given = true;
        }
    }
    context.unk_token = config.at("unk_token").get<std::string>();
    context.cls_token = config.at("cls_token").get<std::string>();
    context.sep_token = config.at("sep_token").get<std::string>();
    context.vocab = parse_vocab_text(vocab_text);
    context.longest_entry = 0;
    for (const auto& [entry, id] : context.vocab) {
        // Lead bytes: the code points of a well-formed entry, the only kind
        // a looked-up piece can equal.
        size_t points = 0;
        for (const char byte : entry) points += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        context.longest_entry = std::max(context.longest_entry, points);
    }
    context.message_prefix = std::move(message_prefix);
    context.fold_case_in_text = fold_case_in_text;
    return context;
}

WordPieceBreak wordpiece_break(char32_t c, const WordPieceSettings& settings) {
    if (c == 0x09 || c == 0x0A || c == 0x0D || category_of(c) == UTF8PROC_CATEGORY_ZS) return WordPieceBreak::blank;
    if (settings.tokenize_chinese_chars && is_cjk(c)) return WordPieceBreak::ideograph;
    return WordPieceBreak::none;
}

std::u32string clean_text(const std::u32string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c == 0 || c == 0xFFFD) continue;
        if (c == 0x09 || c == 0x0A || c == 0x0D) {
            out.push_back(U' ');
            continue;
        }
        if (c < 0x80) {
            // The other ASCII controls are Cc.
            if (c >= 0x20 && c != 0x7F) out.push_back(c);
            continue;
        }
        switch (category_of(c)) {
            case UTF8PROC_CATEGORY_CN:
            case UTF8PROC_CATEGORY_CC:
            case UTF8PROC_CATEGORY_CF:
            case UTF8PROC_CATEGORY_CO: continue;
            default: break;
        }
        out.push_back(is_whitespace(c) ? U' ' : c);
    }
    return out;
}

std::u32string pad_cjk_chars(const std::u32string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (is_cjk(c)) {
            out.push_back(U' ');
            out.push_back(c);
            out.push_back(U' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::u32string nfc_code_points(const std::u32string& text) {
    std::u32string out = text;
    if (nfc_by_ordering_harakat(out)) return out;
    if (!map_code_points(text, true, out)) return text;
    return out;
}

std::vector<std::u32string> split_on_whitespace(const std::u32string& text) {
    std::vector<std::u32string> pieces;
    std::u32string current;
    for (const char32_t c : text) {
        if (is_whitespace(c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::u32string lower_case_code_points(const std::u32string& text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text)
        out.push_back(c > 0x10FFFF ? c : static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    return out;
}

std::u32string strip_accent_marks(const std::u32string& text) {
    if (nfd_keeps_all(text)) return text;
    std::u32string decomposed;
    if (!map_code_points(text, false, decomposed)) return text;
    std::u32string out;
    out.reserve(decomposed.size());
    for (const char32_t c : decomposed)
        if (category_of(c) != UTF8PROC_CATEGORY_MN) out.push_back(c);
    return out;
}

std::vector<std::u32string> split_on_punctuation(const std::u32string& text) {
    std::vector<std::u32string> pieces;
    std::u32string current;
    for (const char32_t c : text) {
        if (is_punctuation(c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
            pieces.emplace_back(1, c);
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::vector<std::u32string> basic_tokenize(const std::u32string& text, const WordPieceSettings& settings) {
    return tokens_of_base(base_text(text, settings), settings);
}

std::u32string wordpiece_normalized_text(const std::u32string& text, const WordPieceContext& context) {
    std::u32string base = base_text(text, context.settings);
    if (context.fold_case_in_text) return fold_case(std::move(base), context.settings);
    return base;
}

std::vector<std::string> wordpiece_split(const std::u32string& token, const WordPieceVocab& vocab,
                                         const std::string& unk_token, size_t max_chars) {
    std::vector<std::string> pieces;
    for (const std::u32string& part : split_on_whitespace(token)) {
        if (part.size() > max_chars) {
            pieces.push_back(unk_token);
            continue;
        }
        std::vector<std::string> found;
        size_t start = 0;
        bool bad = false;
        while (start < part.size()) {
            size_t end = part.size();
            std::string match;
            while (end > start) {
                std::string candidate = start > 0 ? "##" : "";
                candidate += code_points_to_utf8(part.substr(start, end - start));
                if (vocab.count(candidate) != 0) {
                    match = std::move(candidate);
                    break;
                }
                --end;
            }
            if (end == start) {
                bad = true;
                break;
            }
            found.push_back(std::move(match));
            start = end;
        }
        if (bad) {
            pieces.push_back(unk_token);
        } else {
            for (std::string& piece : found) pieces.push_back(std::move(piece));
        }
    }
    return pieces;
}

namespace {

// One vocabulary piece of a basic token: its id, where it starts in the token
// and how many code points it covers, and whether its string is the unknown,
// [CLS] or [SEP] token's.
struct TokenPiece {
    int64_t id = 0;
    size_t begin = 0;
    size_t length = 0;
    bool unknown = false;
    bool special = false;
};

// wordpiece_split of a basic token (which holds no white space) as pieces,
// each candidate looked up in one reused buffer and none longer than the
// longest entry; false when the token is the unknown token alone.
bool split_token(const std::u32string& token, const WordPieceContext& context, std::vector<TokenPiece>& pieces,
                 std::string& utf8, std::vector<size_t>& at, std::string& candidate) {
    pieces.clear();
    if (token.size() > kMaxWordChars) return false;
    utf8.clear();
    at.clear();
    size_t longest = context.longest_entry;
    for (const char32_t c : token) {
        at.push_back(utf8.size());
        // A value past U+10FFFF writes no bytes: no bound on the length then.
        if (c > 0x10FFFF) longest = static_cast<size_t>(-1);
        append_utf8(utf8, c);
    }
    at.push_back(utf8.size());
    size_t start = 0;
    while (start < token.size()) {
        size_t end = token.size() - start > longest ? start + longest : token.size();
        bool found = false;
        while (end > start) {
            candidate.assign(start > 0 ? "##" : "");
            candidate.append(utf8, at[start], at[end] - at[start]);
            const auto entry = context.vocab.find(candidate);
            if (entry != context.vocab.end()) {
                pieces.push_back({entry->second, start, end - start, candidate == context.unk_token,
                                  candidate == context.cls_token || candidate == context.sep_token});
                found = true;
                break;
            }
            --end;
        }
        if (!found) return false;
        start = end;
    }
    return true;
}

// group_tokens_into_words with the [CLS] and [SEP] strings already told.
std::vector<std::vector<int32_t>> group_words(const std::vector<char>& special,
                                              const std::vector<WordPieceSpan>& offsets, const std::u32string& text) {
    std::vector<std::vector<int32_t>> words;
    std::vector<int32_t> current;
    int32_t last_end = 0;
    for (size_t i = 0; i < special.size() && i < offsets.size(); ++i) {
        const WordPieceSpan span = offsets[i];
        if (special[i] || (span.begin == 0 && span.end == 0)) continue;
        if (!current.empty()) {
            const int32_t e = last_end;
            const int32_t b = span.begin;
            bool split = false;
            if (b > e) {
                bool blank = true;
                for (int32_t k = e; k < b && static_cast<size_t>(k) < text.size(); ++k)
                    if (!is_whitespace(text[static_cast<size_t>(k)])) blank = false;
                split = blank;
            }
            if (!split && e > 0 && static_cast<size_t>(e) <= text.size()) {
                const char32_t before = text[static_cast<size_t>(e - 1)];
                const char32_t at = static_cast<size_t>(b) < text.size() ? text[static_cast<size_t>(b)] : 0;
                split = !is_punctuation_category(before) && is_punctuation_category(at);
            }
            if (split) {
                words.push_back(std::move(current));
                current.clear();
            }
        }
        current.push_back(static_cast<int32_t>(i));
        last_end = span.end;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace

std::vector<std::vector<int32_t>> group_tokens_into_words(const std::vector<std::string>& tokens,
                                                          const std::vector<WordPieceSpan>& offsets,
                                                          const std::u32string& text, const std::string& cls_token,
                                                          const std::string& sep_token) {
    std::vector<char> special;
    special.reserve(tokens.size());
    for (const std::string& token : tokens) special.push_back(token == cls_token || token == sep_token);
    return group_words(special, offsets, text);
}

WordPieceEncoding encode_wordpiece(const std::u32string& input, const WordPieceContext& context) {
    const WordPieceSettings& settings = context.settings;
    const std::u32string base = base_text(input, settings);
    WordPieceEncoding encoding;
    encoding.text = context.fold_case_in_text ? fold_case(base, settings) : base;
    const std::u32string& text = encoding.text;

    std::vector<char> special;
    // The [CLS] id is looked up once the pieces are known, so that an
    // alignment failure is reported before a missing special token.
    encoding.ids.push_back(0);
    encoding.offsets.push_back({0, 0});
    special.push_back(true);

    const bool unknown_is_special = context.unk_token == context.cls_token || context.unk_token == context.sep_token;
    std::vector<TokenPiece> pieces;
    std::string utf8;
    std::vector<size_t> at;
    std::string candidate;
    size_t p = 0;
    for (const std::u32string& token : tokens_of_base(base, settings)) {
        while (p < text.size() && text[p] == U' ') ++p;
        if (!letters_match_at(text, p, token))
            throw std::runtime_error(context.message_prefix + "basic token alignment failed at offset " +
                                     std::to_string(p));
        const auto begin = static_cast<int32_t>(p);
        const auto end = static_cast<int32_t>(p + token.size());
        p += token.size();

        if (!split_token(token, context, pieces, utf8, at, candidate)) {
            encoding.ids.push_back(required_id(context.vocab, context.unk_token));
            encoding.offsets.push_back({begin, end});
            special.push_back(unknown_is_special);
            continue;
        }
        for (const TokenPiece& piece : pieces) {
            if (piece.unknown) {
                encoding.ids.push_back(required_id(context.vocab, context.unk_token));
                encoding.offsets.push_back({begin, end});
                special.push_back(unknown_is_special);
                break;
            }
            const auto q = static_cast<size_t>(begin) + piece.begin;
            if (!letters_match_at(text, q, std::u32string_view(token).substr(piece.begin, piece.length)))
                throw std::runtime_error(context.message_prefix + "subword span mismatch");
            encoding.offsets.push_back({static_cast<int32_t>(q), static_cast<int32_t>(q + piece.length)});
            encoding.ids.push_back(piece.id);
            special.push_back(piece.special);
        }
    }

    encoding.ids.front() = required_id(context.vocab, context.cls_token);
    encoding.ids.push_back(required_id(context.vocab, context.sep_token));
    encoding.offsets.push_back({0, 0});
    special.push_back(true);
    encoding.words = group_words(special, encoding.offsets, text);
    return encoding;
}

std::u32string decode_utf8_code_points(std::string_view text) { return utf8_to_utf32(text); }

std::string code_points_to_utf8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) append_utf8(out, c);
    return out;
}

}  // namespace ostrevane_tts
