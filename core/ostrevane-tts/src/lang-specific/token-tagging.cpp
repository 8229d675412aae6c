#include "core/ostrevane-tts/src/lang-specific/token-tagging.h"

namespace ostrevane_tts {

namespace {

bool is_chunk_break(char32_t c) {
    switch (c) {
        case 0x0009:
        case 0x000A:
        case 0x000D:
        case 0x0020:
        case 0x0029:
        case 0x002C:
        case 0x002E:
        case 0x003A:
        case 0x003B:
        case 0x003F:
        case 0x005D:
        case 0x007C:
        case 0x007D:
        case 0x2026:
        case 0x3001:
        case 0x3002:
        case 0x300D:
        case 0x300F:
        case 0x3011:
        case 0xFF01:
        case 0xFF09:
        case 0xFF0C:
        case 0xFF0E:
        case 0xFF1F:
        case 0xFF5D: return true;
        default: return false;
    }
}

}  // namespace

size_t find_chunk_end(const std::u32string& text, size_t start, int32_t max_sequence_length,
                      const WordPieceContext& context) {
    const size_t n = text.size();
    if (start >= n) return start;
    size_t lo = start + 1;
    size_t hi = n;
    size_t best = start;
    while (lo <= hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const size_t count = encode_wordpiece(text.substr(start, mid - start), context).ids.size();
        if (count > static_cast<size_t>(max_sequence_length)) {
            if (mid == start + 1) {
                // One code point alone overflows the window: it runs by itself.
                best = start + 1;
                break;
            }
            hi = mid - 1;
        } else {
            best = mid;
            lo = mid + 1;
        }
    }
    if (best <= start + 1) return best;
    for (size_t p = best - 1; p > start; --p)
        if (is_chunk_break(text[p])) return p + 1;
    return best;
}

const std::unordered_set<std::string>& upos_tag_set() {
    static const std::unordered_set<std::string> tags = {"ADJ",  "ADP",  "ADV",   "AUX", "CCONJ", "DET",
                                                         "INTJ", "NOUN", "NUM",   "PART", "PRON", "PROPN",
                                                         "PUNCT", "SCONJ", "SYM", "VERB", "X"};
    return tags;
}

std::string normalize_upos_label(std::string_view label) {
    while (label.starts_with("B-") || label.starts_with("I-")) label.remove_prefix(2);
    const std::unordered_set<std::string>& tags = upos_tag_set();
    while (!label.empty()) {
        const size_t plus = label.find('+');
        const std::string piece(label.substr(0, plus));
        if (tags.count(piece) != 0) return piece;
        if (plus == std::string_view::npos) break;
        label.remove_prefix(plus + 1);
    }
    return "X";
}

std::string format_tagged_words(const TaggedWords& words) {
    std::string out;
    for (const auto& [word, tag] : words) {
        out += word;
        out += '/';
        out += tag;
        out += ' ';
    }
    return out;
}

}  // namespace ostrevane_tts
