#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "core/ostrevane-tts/src/lang-specific/text-forms.h"
#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/path-text.h"
#include "core/ostrevane-utils/per-thread.h"

namespace ostrevane_tts {

namespace {

utf8proc_category_t category_of(char32_t c) {
    if (c > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
    return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool is_whitespace(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || category_of(c) == UTF8PROC_CATEGORY_ZS;
}

bool is_punctuation_class(utf8proc_category_t category) {
    switch (category) {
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

bool is_punctuation_category(char32_t c) { return is_punctuation_class(category_of(c)); }

bool is_punctuation(char32_t c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) ||
           is_punctuation_category(c);
}

bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// What every step of the normalization and the splitting asks of one code
// point, as bits; a table for the Basic Multilingual Plane, built once.
enum : uint8_t {
    kDropped = 1,       // clean_text leaves it out
    kBlank = 2,         // is_whitespace (clean_text writes a space unless it drops it)
    kIdeograph = 4,     // is_cjk
    kNfcKept = 8,       // nfc_keeps
    kNfdKept = 16,      // nfd_keeps
    kPunctuation = 32,  // is_punctuation
    kPunctuationCategory = 64,
    kLowerKept = 128,   // lower-casing keeps it, and NFD too
};

char32_t lower_case_of(char32_t c) {
    if (c > 0x10FFFF) return c;
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// The bits of one code point, each as the step's own test gives it, from one
// category look-up.
uint8_t properties_of(char32_t c) {
    const utf8proc_category_t category = category_of(c);
    bool dropped = false;
    if (c == 0 || c == 0xFFFD) {
        dropped = true;
    } else if (c < 0x80) {
        dropped = c != 0x09 && c != 0x0A && c != 0x0D && (c < 0x20 || c == 0x7F);
    } else {
        dropped = category == UTF8PROC_CATEGORY_CN || category == UTF8PROC_CATEGORY_CC ||
                  category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_CO;
    }
    const bool ascii_punctuation = (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
                                   (c >= 123 && c <= 126);
    const bool nfd_kept = nfd_keeps(c);
    uint8_t bits = 0;
    if (dropped) bits |= kDropped;
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D) || category == UTF8PROC_CATEGORY_ZS) bits |= kBlank;
    if (is_cjk(c)) bits |= kIdeograph;
    if (nfc_keeps(c)) bits |= kNfcKept;
    if (nfd_kept) bits |= kNfdKept;
    if (ascii_punctuation || is_punctuation_class(category)) bits |= kPunctuation;
    if (is_punctuation_class(category)) bits |= kPunctuationCategory;
    if (nfd_kept && lower_case_of(c) == c) bits |= kLowerKept;
    return bits;
}

class CodePointTable {
public:
    // Built once, out of line, so that the look-up of the table inlines.
    [[gnu::noinline]] CodePointTable() {
        for (char32_t c = 0; c < kSize; ++c) bits_[c] = properties_of(c);
    }
    uint8_t operator()(char32_t c) const { return c < kSize ? bits_[c] : properties_of(c); }

private:
    static constexpr char32_t kSize = 0x10000;
    uint8_t bits_[kSize];
};

inline const CodePointTable& code_point_table() {
    static const CodePointTable table;
    return table;
}

// NFC or NFD (by `compose`) over the UTF-8 form; false when utf8proc refuses the text.
bool map_code_points(const std::u32string& text, bool compose, std::u32string& out) {
    const std::string utf8 = code_points_to_utf8(text);
    const std::optional<std::string> mapped = compose ? nfc_form(utf8) : nfd_form(utf8);
    if (!mapped) return false;
    out = utf8_to_utf32(*mapped);
    return true;
}

// Whether the settings strip accents: by default when they lower-case,
// else only when asked.
bool strips_accents(const WordPieceSettings& settings) {
    return settings.do_lower_case ? !(settings.strip_accents_given && !settings.strip_accents)
                                  : settings.strip_accents_given && settings.strip_accents;
}

// Lower-casing and accent stripping by the settings' rule.
std::u32string fold_case(std::u32string text, const WordPieceSettings& settings) {
    if (settings.do_lower_case) text = lower_case_code_points(text);
    if (strips_accents(settings)) text = strip_accent_marks(text);
    return text;
}

// nfc_code_points in place.
void compose_in_place(std::u32string& text) {
    if (nfc_by_ordering_harakat(text)) return;
    std::u32string composed;
    if (map_code_points(text, true, composed)) text = std::move(composed);
}

// Steps 1 to 3 of the normalized text, which the basic tokens share: the
// cleaning and the padding in one pass into `buffer` (grown, never shrunk),
// then NFC unless every code point written is one that NFC keeps.
void base_text_into(std::u32string_view text, const WordPieceSettings& settings, const CodePointTable& table,
                    std::vector<char32_t>& buffer, std::u32string& out) {
    const size_t most = settings.tokenize_chinese_chars ? 3 * text.size() : text.size();
    if (buffer.size() < most) buffer.resize(most);
    char32_t* const begin = buffer.data();
    char32_t* at = begin;
    // The bits every code point written has (a blank is written as a space,
    // which NFC keeps).
    uint8_t common = kNfcKept;
    for (const char32_t c : text) {
        const uint8_t bits = table(c);
        if (bits & kDropped) continue;
        if (bits & kBlank) {
            *at++ = U' ';
        } else if ((bits & kIdeograph) && settings.tokenize_chinese_chars) {
            at[0] = U' ';
            at[1] = c;
            at[2] = U' ';
            at += 3;
            common &= bits;
        } else {
            *at++ = c;
            common &= bits;
        }
    }
    out.assign(begin, at);
    if (!(common & kNfcKept)) compose_in_place(out);
}

std::u32string base_text(const std::u32string& text, const WordPieceSettings& settings) {
    std::vector<char32_t> buffer;
    std::u32string base;
    base_text_into(text, settings, code_point_table(), buffer, base);
    return base;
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

int64_t required_id(const std::optional<int64_t>& id) {
    if (!id) throw std::out_of_range("invalid unordered_map<K, T> key");
    return *id;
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
    if (!in) throw std::runtime_error("cannot open vocab: " + ostrevane::path_to_utf8(path));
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
    context.message_prefix = std::move(message_prefix);
    context.fold_case_in_text = fold_case_in_text;
    index_wordpiece_vocab(context);
    return context;
}

void index_wordpiece_vocab(WordPieceContext& context) {
    context.index = WordPieceIndex(context.vocab, context.unk_token, context.cls_token, context.sep_token);
}

namespace {

constexpr uint64_t kFibonacci = 0x9E3779B97F4A7C15ull;

}  // namespace

uint64_t WordPieceIndex::hash_of(std::u32string_view piece, bool continuation) {
    uint64_t hash = hash_start(continuation);
    for (const char32_t c : piece) hash = hash_step(hash, c);
    return hash;
}

WordPieceIndex::WordPieceIndex(const WordPieceVocab& vocab, const std::string& unk_token,
                               const std::string& cls_token, const std::string& sep_token)
    : vocab_size_(vocab.size()), unk_token_(unk_token), cls_token_(cls_token), sep_token_(sep_token), built_(true) {
    const auto id_of = [&](const std::string& token) -> std::optional<int64_t> {
        const auto found = vocab.find(token);
        if (found == vocab.end()) return std::nullopt;
        return found->second;
    };
    unk_id_ = id_of(unk_token);
    cls_id_ = id_of(cls_token);
    sep_id_ = id_of(sep_token);
    unknown_is_special_ = unk_token == cls_token || unk_token == sep_token;

    // A basic token is one punctuation mark or a run of code points none of
    // which is a blank or punctuation, and a piece is part of one: an entry
    // that no piece can spell ("[UNK]" for one) is left out, so that the
    // longest pieces looked up are as short as they can be.
    const CodePointTable& table = code_point_table();
    const auto is_run = [&](std::u32string_view points) {
        for (const char32_t c : points)
            if (table(c) & (kBlank | kPunctuation)) return false;
        return true;
    };
    keys_.reserve(vocab.size());
    std::string written;
    for (const auto& [entry, id] : vocab) {
        // A piece is always written as well-formed UTF-8, so an entry that is
        // not equals none; each other entry is its code points' UTF-8 alone.
        const std::u32string points = utf8_to_utf32(entry);
        written.clear();
        for (const char32_t c : points) append_utf8(written, c);
        if (written != entry || pool_.size() + points.size() > UINT32_MAX) continue;
        const bool plain = points.size() == 1 || (points.size() > 1 && is_run(points));
        const bool continuation =
            entry.starts_with("##") && points.size() > 2 && is_run(std::u32string_view(points).substr(2));
        if (!plain && !continuation) continue;
        const Entry value{id, entry == unk_token, entry == cls_token || entry == sep_token};
        const auto offset = static_cast<uint32_t>(pool_.size());
        pool_ += points;
        if (plain) {
            keys_.push_back({offset, static_cast<uint32_t>(points.size()), false, value});
            longest_plain_ = std::max(longest_plain_, points.size());
        }
        if (continuation) {
            keys_.push_back({offset + 2, static_cast<uint32_t>(points.size() - 2), true, value});
            longest_continuation_ = std::max(longest_continuation_, points.size() - 2);
        }
    }
    size_t slots = 16;
    int bits = 4;
    while (slots * 3 < keys_.size() * 4) {
        slots *= 2;
        ++bits;
    }
    slots_.assign(slots, 0);
    shift_ = 64 - bits;
    for (size_t k = 0; k < keys_.size(); ++k) {
        const Key& key = keys_[k];
        insert(hash_of(std::u32string_view(pool_).substr(key.offset, key.length), key.continuation),
               static_cast<uint32_t>(k));
        const char32_t c = pool_[key.offset];
        if (c >= kPlaneEnd) continue;
        uint32_t& page = pages_[key.continuation][c / kPageSize];
        if (page == 0) {
            firsts_.resize(firsts_.size() + kPageSize);
            page = static_cast<uint32_t>(firsts_.size() / kPageSize);
        }
        First& first = firsts_[(page - 1) * kPageSize + c % kPageSize];
        first.longest = std::max(first.longest, key.length);
        if (key.length == 1) {
            first.entry = key.entry;
            first.single = true;
        }
    }
}

void WordPieceIndex::insert(uint64_t hash, uint32_t key) {
    const size_t mask = slots_.size() - 1;
    for (size_t at = static_cast<size_t>((hash * kFibonacci) >> shift_);; at = (at + 1) & mask) {
        if (slots_[at] == 0) {
            slots_[at] = (hash >> 32) << 32 | (uint64_t{key} + 1);
            return;
        }
    }
}

const WordPieceIndex::Entry* WordPieceIndex::find(std::u32string_view piece, bool continuation) const {
    if (piece.size() == 1 && as_scalar(piece[0]) < kPlaneEnd) {
        const First* one = first(as_scalar(piece[0]), continuation);
        return one->single ? &one->entry : nullptr;
    }
    return find_hashed(hash_of(piece, continuation), piece, continuation);
}

const WordPieceIndex::Entry* WordPieceIndex::find_hashed(uint64_t hash, std::u32string_view piece,
                                                         bool continuation) const {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = hash >> 32;
    for (size_t at = static_cast<size_t>((hash * kFibonacci) >> shift_);; at = (at + 1) & mask) {
        const uint64_t slot = slots_[at];
        if (slot == 0) return nullptr;
        if (slot >> 32 != tag) continue;
        const Key& key = keys_[(slot & 0xFFFFFFFFu) - 1];
        if (key.continuation != continuation || key.length != piece.size()) continue;
        const char32_t* stored = pool_.data() + key.offset;
        bool same = true;
        for (size_t i = 0; i < piece.size() && same; ++i) same = stored[i] == as_scalar(piece[i]);
        if (same) return &key.entry;
    }
}

bool WordPieceIndex::split(std::u32string_view token, std::vector<Piece>& pieces) const {
    pieces.clear();
    if (token.size() > kMaxWordChars) return false;
    std::array<uint64_t, kMaxWordChars + 1> hashes;
    for (size_t start = 0; start < token.size();) {
        const bool continuation = start > 0;
        const char32_t c = as_scalar(token[start]);
        // A code point of the plane tells the longest key it starts and the
        // key of it alone; past the plane every length is looked up.
        const First* one = c < kPlaneEnd ? first(c, continuation) : nullptr;
        const size_t most = std::min<size_t>(token.size() - start, one ? one->longest : longest(continuation));
        const Entry* entry = nullptr;
        size_t length = most;
        const size_t shortest_hashed = one ? 2 : 1;
        if (most >= shortest_hashed) {
            uint64_t hash = hash_start(continuation);
            for (size_t k = 0; k < most; ++k) hashes[k + 1] = hash = hash_step(hash, token[start + k]);
            for (; length >= shortest_hashed; --length) {
                entry = find_hashed(hashes[length], token.substr(start, length), continuation);
                if (entry != nullptr) break;
            }
        }
        if (entry == nullptr && one != nullptr && one->single) {
            entry = &one->entry;
            length = 1;
        }
        if (entry == nullptr) return false;
        pieces.push_back({entry, start, length});
        start += length;
    }
    return true;
}

bool WordPieceIndex::built_for(const WordPieceVocab& vocab, const std::string& unk_token,
                               const std::string& cls_token, const std::string& sep_token) const {
    return built_ && vocab.size() == vocab_size_ && unk_token == unk_token_ && cls_token == cls_token_ &&
           sep_token == sep_token_;
}

WordPieceBreak wordpiece_break(char32_t c, const WordPieceSettings& settings) {
    if (c == 0x09 || c == 0x0A || c == 0x0D || category_of(c) == UTF8PROC_CATEGORY_ZS) return WordPieceBreak::blank;
    if (settings.tokenize_chinese_chars && is_cjk(c)) return WordPieceBreak::ideograph;
    return WordPieceBreak::none;
}

bool wordpiece_lone_mark(std::u32string_view text, size_t i, const WordPieceContext& context) {
    const WordPieceSettings& settings = context.settings;
    const bool strip = strips_accents(settings);
    if ((settings.do_lower_case || strip) && !context.fold_case_in_text) return false;
    if (i >= text.size()) return false;
    const char32_t c = text[i];
    // Stripping accents takes the overlay off again: these three decompose
    // into their mark and U+0338, which goes, and whatever composes with the
    // three marks they come from decomposes back into the mark and marks of
    // its own, which no other code point composes with.
    if (strip && (c == 0x2260 || c == 0x226E || c == 0x226F)) return true;
    constexpr uint8_t kKeptMark = kPunctuation | kNfcKept | kNfdKept | kLowerKept;
    if ((code_point_table()(c) & (kKeptMark | kDropped)) != kKeptMark) return false;
    if ((c != U'<' && c != U'=' && c != U'>') || strip) return true;
    if (i + 1 == text.size()) return true;
    const char32_t next = text[i + 1];
    return (next >= 0x20 && next < 0x7F) || next == 0x09 || next == 0x0A || next == 0x0D;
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

// The token indexes of each word (group_tokens_into_words with the [CLS] and
// [SEP] strings already told) into `words`, whose vectors are reused: those
// past the last word go to `spare`, and a word past the vectors there are
// takes one from it.
class WordBuilder {
public:
    WordBuilder(std::vector<std::vector<int32_t>>& spare, std::vector<std::vector<int32_t>>& words)
        : spare_(spare), words_(words) {}
    void start() {
        if (count_ == words_.size()) {
            if (spare_.empty()) {
                words_.emplace_back();
            } else {
                words_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            }
        }
        word_ = &words_[count_++];
        word_->clear();
    }
    void add(int32_t token) { word_->push_back(token); }
    void restart() { count_ = 0; }
    // The words past the last started go back to the spares.
    void finish() {
        // A vector grown by a long text is not kept.
        constexpr size_t kKeptMembers = 1024;
        while (words_.size() > count_) {
            if (words_.back().capacity() <= kKeptMembers) spare_.push_back(std::move(words_.back()));
            words_.pop_back();
        }
    }

private:
    std::vector<std::vector<int32_t>>& spare_;
    std::vector<std::vector<int32_t>>& words_;
    size_t count_ = 0;
    std::vector<int32_t>* word_ = nullptr;
};

void group_words(const std::vector<char>& special, const std::vector<WordPieceSpan>& offsets,
                 std::u32string_view text, const CodePointTable& table, std::vector<std::vector<int32_t>>& spare,
                 std::vector<std::vector<int32_t>>& words) {
    WordBuilder builder(spare, words);
    bool first = true;
    int32_t last_end = 0;
    for (size_t i = 0; i < special.size() && i < offsets.size(); ++i) {
        const WordPieceSpan span = offsets[i];
        if (special[i] || (span.begin == 0 && span.end == 0)) continue;
        bool split = first;
        if (!split) {
            const int32_t e = last_end;
            const int32_t b = span.begin;
            if (b > e) {
                bool blank = true;
                for (int32_t k = e; k < b && static_cast<size_t>(k) < text.size(); ++k)
                    if (!(table(text[static_cast<size_t>(k)]) & kBlank)) blank = false;
                split = blank;
            }
            if (!split && e > 0 && static_cast<size_t>(e) <= text.size()) {
                const char32_t before = text[static_cast<size_t>(e - 1)];
                const char32_t at = static_cast<size_t>(b) < text.size() ? text[static_cast<size_t>(b)] : 0;
                split = !(table(before) & kPunctuationCategory) && (table(at) & kPunctuationCategory);
            }
        }
        if (split) builder.start();
        first = false;
        builder.add(static_cast<int32_t>(i));
        last_end = span.end;
    }
    builder.finish();
}

// What one thread's encoder calls reuse, so that a call allocates only its
// result.
struct Scratch {
    std::vector<char32_t> chars;  // the cleaned and padded text
    std::u32string base;          // the base text, when it is not the normalized text
    std::u32string folded;        // the folded text, when it is not the normalized text
    std::u32string text;          // the normalized text of a count
    std::vector<std::u32string> tokens;
    std::vector<WordPieceIndex::Piece> pieces;
    std::vector<char> special;
    std::vector<std::vector<int32_t>> spare_words;
};

Scratch& thread_scratch() {
    static ostrevane::PerThread<Scratch> per_thread;
    return per_thread.get();
}

// A very long text leaves no buffers of its size behind.
[[gnu::noinline]] void release(Scratch& scratch) { scratch = Scratch{}; }
inline void release_if_large(Scratch& scratch) {
    constexpr size_t kKept = size_t{1} << 16;
    if (scratch.chars.capacity() > 3 * kKept || scratch.special.capacity() > kKept ||
        scratch.base.capacity() > kKept || scratch.text.capacity() > kKept || scratch.spare_words.size() > kKept / 16)
        release(scratch);
}

// The base text lower-cased and stripped of accents by the settings' rule,
// code point by code point, which is what fold_case gives on the whole and
// on every piece when each folded code point is one NFD keeps (or accents
// stay); false, with `out` of no use, otherwise.
bool fold_each(std::u32string_view base, bool lower, bool strip, const CodePointTable& table, std::u32string& out) {
    out.resize(base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        const char32_t c = base[i];
        const uint8_t bits = table(c);
        char32_t folded = c;
        bool kept = !strip || (bits & kNfdKept);
        if (lower && !(bits & kLowerKept)) {
            folded = lower_case_of(c);
            kept = !strip || nfd_keeps(folded);
        } else if (lower) {
            kept = true;
        }
        if (!kept) return false;
        out[i] = folded;
    }
    return true;
}

const WordPieceIndex& index_for(const WordPieceContext& context, std::unique_ptr<WordPieceIndex>& own) {
    if (context.index.built_for(context.vocab, context.unk_token, context.cls_token, context.sep_token))
        return context.index;
    own = std::make_unique<WordPieceIndex>(context.vocab, context.unk_token, context.cls_token, context.sep_token);
    return *own;
}

// The bits of a code point that every step keeps as it is under the
// settings: lower-casing keeps one with kLowerKept (which NFD keeps too),
// stripping alone one that NFD keeps.
uint8_t kept_bits(const WordPieceSettings& settings) {
    const bool lower = settings.do_lower_case;
    const bool strip = strips_accents(settings);
    return kNfcKept | (lower ? kLowerKept : 0) | (strip && !lower ? kNfdKept : 0);
}

// The tokens of a text each code point of which every step keeps as it is
// (or drops, or writes as a space, or pads, or, when the text is folded
// with `fold_in_text`, only lower-cases), found in the one pass that
// writes the normalized text into `text`: each code point is classified
// once, and a token's span is where it is written. Each token goes through
// add(id, begin, end, special, starts), `starts` telling whether a token
// that is not special begins a word as group_words would find. False, with
// the tokens added and `text` of no use, at the first code point that is
// not such or at a token that needs an unknown token the vocabulary lacks:
// the full steps then give the result and the error in their own order.
// Without `kGroup`, `starts` is always false.
template <bool kGroup, class Add>
bool encode_kept(std::u32string_view input, const WordPieceSettings& settings, bool fold_in_text,
                 const WordPieceIndex& index, std::u32string& text, Scratch& scratch, Add&& add) {
    const CodePointTable& table = code_point_table();
    const uint8_t kept = kept_bits(settings);
    const bool lower_in_text = settings.do_lower_case && fold_in_text;
    const bool strip = strips_accents(settings);
    const bool pad = settings.tokenize_chinese_chars;
    const size_t most = pad ? 3 * input.size() : input.size();
    if (scratch.chars.size() < most) scratch.chars.resize(most);
    char32_t* const begin = scratch.chars.data();
    char32_t* at = begin;
    const std::optional<int64_t>& unk = index.unk_id();
    const bool unknown_is_special = index.unknown_is_special();
    // The grouping: the text between two tokens that are not special is
    // blank unless a special token stands there.
    bool first = true;
    size_t last_end = 0;
    bool special_between = false;
    // A piece after the first of a run begins with a code point that is not
    // punctuation, so it starts a word only as the first token that is not
    // special (`inside`).
    const auto emit = [&](int64_t id, size_t from, size_t to, bool special, bool inside = false) {
        if constexpr (!kGroup) {
            add(id, from, to, special, false);
            return;
        }
        if (special) {
            special_between = true;
            add(id, from, to, true, false);
            return;
        }
        bool starts = first || (!inside && from > last_end && !special_between);
        if (!starts && !inside)
            starts = !(table(begin[last_end - 1]) & kPunctuationCategory) && (table(begin[from]) & kPunctuationCategory);
        first = false;
        special_between = false;
        last_end = to;
        add(id, from, to, false, starts);
    };
    // One code point alone: its entry is the one piece a split would find.
    const auto single = [&](size_t from) {
        const WordPieceIndex::Entry* entry = index.find(std::u32string_view(begin + from, 1), false);
        if (entry == nullptr || entry->unknown) {
            if (!unk) return false;
            emit(*unk, from, from + 1, unknown_is_special);
        } else {
            emit(entry->id, from, from + 1, entry->special);
        }
        return true;
    };
    const auto run = [&](size_t from, size_t to) {
        if (to - from == 1) return single(from);
        if (!index.split(std::u32string_view(begin + from, to - from), scratch.pieces)) {
            if (!unk) return false;
            emit(*unk, from, to, unknown_is_special);
            return true;
        }
        for (const WordPieceIndex::Piece& piece : scratch.pieces) {
            if (piece.entry->unknown) {
                if (!unk) return false;
                emit(*unk, from, to, unknown_is_special);
                return true;
            }
            emit(piece.entry->id, from + piece.begin, from + piece.begin + piece.length, piece.entry->special,
                 piece.begin > 0);
        }
        return true;
    };
    // Where the run of code points being read starts in the text; npos: none.
    size_t run_start = std::u32string_view::npos;
    const auto end_run = [&] {
        if (run_start == std::u32string_view::npos) return true;
        const size_t from = run_start;
        run_start = std::u32string_view::npos;
        return run(from, static_cast<size_t>(at - begin));
    };
    for (const char32_t c : input) {
        const uint8_t bits = table(c);
        if (bits & kDropped) continue;
        if (bits & kBlank) {
            if (!end_run()) return false;
            *at++ = U' ';
            continue;
        }
        char32_t written = c;
        if ((bits & kept) != kept) {
            // A letter that lower-casing alone changes, where the text holds
            // the folded form: its lower case goes into the run.
            if (!lower_in_text || !(bits & kNfcKept) || (bits & (kIdeograph | kPunctuation))) return false;
            written = lower_case_of(c);
            if ((strip && !nfd_keeps(written)) || (table(written) & (kDropped | kBlank | kPunctuation | kIdeograph)))
                return false;
        }
        if ((bits & kIdeograph) && pad) {
            if (!end_run()) return false;
            at[0] = U' ';
            at[1] = c;
            at[2] = U' ';
            at += 3;
            if (!single(static_cast<size_t>(at - begin) - 2)) return false;
        } else if (bits & kPunctuation) {
            if (!end_run()) return false;
            *at++ = c;
            if (!single(static_cast<size_t>(at - begin) - 1)) return false;
        } else {
            if (run_start == std::u32string_view::npos) run_start = static_cast<size_t>(at - begin);
            *at++ = written;
        }
    }
    if (!end_run()) return false;
    text.assign(begin, at);
    return true;
}

// The tokens of the text in order, each through add(id, begin, end, special)
// with its span in the normalized text, which is left in `text`; [CLS] and
// [SEP] are the caller's.
template <class Add>
void encode_tokens(std::u32string_view input, const WordPieceContext& context, const WordPieceIndex& index,
                   std::u32string& text, Scratch& scratch, Add&& add) {
    const WordPieceSettings& settings = context.settings;
    const CodePointTable& table = code_point_table();
    const bool lower = settings.do_lower_case;
    const bool strip = strips_accents(settings);

    // The basic tokens are read from `source`: the normalized text itself,
    // the folded text beside it, or the tokens of the general splitting.
    std::u32string_view source;
    bool source_is_text = false;
    bool general = false;
    if (!lower && !strip) {
        base_text_into(input, settings, table, scratch.chars, text);
        source = text;
        source_is_text = true;
    } else {
        // The text is the base or its folded form; the other goes to scratch.
        const bool fold_text = context.fold_case_in_text;
        std::u32string& base = fold_text ? scratch.base : text;
        std::u32string& folded = fold_text ? text : scratch.folded;
        base_text_into(input, settings, table, scratch.chars, base);
        if (fold_each(base, lower, strip, table, folded)) {
            source = folded;
            source_is_text = fold_text;
        } else {
            if (fold_text) text = fold_case(base, settings);
            scratch.tokens = tokens_of_base(base, settings);
            general = true;
        }
    }

    const bool unknown_is_special = index.unknown_is_special();
    size_t p = 0;
    // `at`: where the token stands in the source.
    const auto take = [&](std::u32string_view token, size_t at) {
        while (p < text.size() && text[p] == U' ') ++p;
        if (!(source_is_text && at == p) && !letters_match_at(text, p, token))
            throw std::runtime_error(context.message_prefix + "basic token alignment failed at offset " +
                                     std::to_string(p));
        const size_t begin = p;
        p += token.size();
        if (token.size() == 1) {
            // One code point, as every ideograph and punctuation mark is: its
            // entry is the one piece split would find, or there is none.
            const WordPieceIndex::Entry* entry = index.find(token, false);
            if (entry == nullptr || entry->unknown) {
                add(required_id(index.unk_id()), begin, p, unknown_is_special);
            } else {
                add(entry->id, begin, p, entry->special);
            }
            return;
        }
        if (!index.split(token, scratch.pieces)) {
            add(required_id(index.unk_id()), begin, p, unknown_is_special);
            return;
        }
        for (const WordPieceIndex::Piece& piece : scratch.pieces) {
            if (piece.entry->unknown) {
                add(required_id(index.unk_id()), begin, p, unknown_is_special);
                return;
            }
            add(piece.entry->id, begin + piece.begin, begin + piece.begin + piece.length, piece.entry->special);
        }
    };
    if (general) {
        for (const std::u32string& token : scratch.tokens) take(token, std::u32string_view::npos);
        return;
    }
    // The runs between blanks and punctuation, and each punctuation mark by
    // itself.
    const size_t n = source.size();
    for (size_t i = 0; i < n;) {
        const uint8_t bits = table(source[i]);
        if (bits & kBlank) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (!(bits & kPunctuation))
            while (j < n && !(table(source[j]) & (kBlank | kPunctuation))) ++j;
        take(source.substr(i, j - i), i);
        i = j;
    }
}

}  // namespace

std::vector<std::vector<int32_t>> group_tokens_into_words(const std::vector<std::string>& tokens,
                                                          const std::vector<WordPieceSpan>& offsets,
                                                          const std::u32string& text, const std::string& cls_token,
                                                          const std::string& sep_token) {
    std::vector<char> special;
    special.reserve(tokens.size());
    for (const std::string& token : tokens) special.push_back(token == cls_token || token == sep_token);
    std::vector<std::vector<int32_t>> spare;
    std::vector<std::vector<int32_t>> words;
    group_words(special, offsets, text, code_point_table(), spare, words);
    return words;
}

void encode_wordpiece(std::u32string_view input, const WordPieceContext& context, WordPieceEncoding& out,
                      WordPieceGrouping grouping) {
    Scratch& scratch = thread_scratch();
    std::unique_ptr<WordPieceIndex> own;
    const WordPieceIndex& index = index_for(context, own);
    // The ids and spans go straight into `out`, which holds nothing of use
    // after an error anyway; only the grouping needs to know the specials.
    std::vector<int64_t>& ids = out.ids;
    std::vector<WordPieceSpan>& offsets = out.offsets;
    std::vector<char>& special = scratch.special;
    const bool grouped = grouping == WordPieceGrouping::words;
    ids.clear();
    offsets.clear();
    special.clear();
    // Most tokens take a code point or more.
    ids.reserve(input.size() + 2);
    offsets.reserve(input.size() + 2);
    // The [CLS] id is looked up once the pieces are known, so that an
    // alignment failure is reported before a missing special token.
    ids.push_back(0);
    offsets.push_back({0, 0});
    // Inline in the one pass's loop, which adds every token through it.
    const auto push = [&](int64_t id, size_t begin, size_t end) __attribute__((always_inline)) {
        ids.push_back(id);
        offsets.push_back({static_cast<int32_t>(begin), static_cast<int32_t>(end)});
    };
    // The one pass groups the words as it goes; the full steps leave that
    // to group_words.
    WordBuilder words(scratch.spare_words, out.words);
    bool kept = false;
    if (grouped) {
        kept = encode_kept<true>(input, context.settings, context.fold_case_in_text, index, out.text, scratch,
                                 [&](int64_t id, size_t begin, size_t end, bool is_special, bool starts) {
                               if (!is_special) {
                                   if (starts) words.start();
                                   words.add(static_cast<int32_t>(ids.size()));
                               }
                               push(id, begin, end);
                           });
        if (!kept) {
            ids.resize(1);
            offsets.resize(1);
            words.restart();
            special.push_back(true);
            encode_tokens(input, context, index, out.text, scratch,
                          [&](int64_t id, size_t begin, size_t end, bool is_special) {
                              push(id, begin, end);
                              special.push_back(is_special);
                          });
        }
    } else {
        kept = encode_kept<false>(input, context.settings, context.fold_case_in_text, index, out.text, scratch,
                                  [&](int64_t id, size_t begin, size_t end, bool, bool) { push(id, begin, end); });
        if (!kept) {
            ids.resize(1);
            offsets.resize(1);
            encode_tokens(input, context, index, out.text, scratch,
                          [&](int64_t id, size_t begin, size_t end, bool) { push(id, begin, end); });
        }
    }
    ids.front() = required_id(index.cls_id());
    ids.push_back(required_id(index.sep_id()));
    offsets.push_back({0, 0});
    if (!grouped) {
        out.words.clear();
    } else if (kept) {
        words.finish();
    } else {
        special.push_back(true);
        group_words(special, offsets, out.text, code_point_table(), scratch.spare_words, out.words);
    }
    release_if_large(scratch);
}

WordPieceEncoding encode_wordpiece(const std::u32string& input, const WordPieceContext& context) {
    WordPieceEncoding encoding;
    encode_wordpiece(std::u32string_view(input), context, encoding);
    return encoding;
}

size_t count_wordpiece_ids(std::u32string_view input, const WordPieceContext& context) {
    Scratch& scratch = thread_scratch();
    std::unique_ptr<WordPieceIndex> own;
    const WordPieceIndex& index = index_for(context, own);
    size_t count = 2;
    if (!encode_kept<false>(input, context.settings, context.fold_case_in_text, index, scratch.text, scratch,
                     [&](int64_t, size_t, size_t, bool, bool) { ++count; })) {
        count = 2;
        encode_tokens(input, context, index, scratch.text, scratch, [&](int64_t, size_t, size_t, bool) { ++count; });
    }
    required_id(index.cls_id());
    required_id(index.sep_id());
    release_if_large(scratch);
    return count;
}

std::u32string decode_utf8_code_points(std::string_view text) { return utf8_to_utf32(text); }

std::string code_points_to_utf8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) append_utf8(out, c);
    return out;
}

}  // namespace ostrevane_tts
