#include "core/ostrevane-tts/src/lang-specific/token-tagging.h"

#include <algorithm>

#include "core/ostrevane-tts/src/lang-specific/unchanged-forms.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/kept-forms.h"
#include "core/ostrevane-utils/per-thread.h"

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

size_t back_off_to_break(const std::u32string& text, size_t start, size_t best) {
    if (best <= start + 1) return best;
    for (size_t p = best - 1; p > start; --p)
        if (is_chunk_break(text[p])) return p + 1;
    return best;
}

// The longest end in (start, n] for which the text from start does not
// overflow, by binary search; a single code point that overflows alone runs
// by itself.
template <typename Overflows>
size_t longest_fitting_end(size_t start, size_t n, Overflows overflows) {
    size_t lo = start + 1;
    size_t hi = n;
    size_t best = start;
    while (lo <= hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (overflows(mid)) {
            if (mid == start + 1) return start + 1;
            hi = mid - 1;
        } else {
            best = mid;
            lo = mid + 1;
        }
    }
    return best;
}

}  // namespace

size_t find_chunk_end_by_encoding(const std::u32string& text, size_t start, int32_t max_sequence_length,
                                  const WordPieceContext& context) {
    const size_t n = text.size();
    if (start >= n) return start;
    const size_t best = longest_fitting_end(start, n, [&](size_t end) {
        return count_wordpiece_ids(std::u32string_view(text).substr(start, end - start), context) >
               static_cast<size_t>(max_sequence_length);
    });
    return back_off_to_break(text, start, best);
}

size_t find_chunk_end(const std::u32string& text, size_t start, int32_t max_sequence_length,
                      const WordPieceContext& context) {
    return ChunkCutter(text, std::min(start, text.size()), max_sequence_length, context).end_from(start);
}

ChunkCutter::ChunkCutter(const std::u32string& text, size_t origin, int32_t max_sequence_length,
                         const WordPieceContext& context)
    : ChunkCutter(text, origin, max_sequence_length, context, own_rest_) {}

ChunkCutter::ChunkCutter(const std::u32string& text, size_t origin, int32_t max_sequence_length,
                         const WordPieceContext& context, Chunk& rest)
    : text_(text), context_(context), max_ids_(max_sequence_length), rest_(rest), origin_(origin) {
    // utf8proc refuses a surrogate, and then leaves the whole candidate
    // unnormalized, which pieces normalized one by one would not match.
    const KeptFormTable& kept = kept_form_table();
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c < 0x80) continue;
        if (c >= 0xD800 && c <= 0xDFFF) summable_ = false;
        if (!kept.keeps(KeptForm::nfc, c)) kept_from_ = i + 1;
    }
    const WordPieceIndex& index = context.index;
    if (index.built_for(context.vocab, context.unk_token, context.cls_token, context.sep_token)) {
        specials_known_ = index.unk_id() && index.cls_id() && index.sep_id();
    } else {
        const WordPieceVocab& vocab = context.vocab;
        specials_known_ = vocab.contains(context.unk_token) && vocab.contains(context.cls_token) &&
                          vocab.contains(context.sep_token);
    }
}

int64_t ChunkCutter::ids_between(size_t begin, size_t end) const {
    if (begin == end) return 0;
    if (end == begin + 1) {
        const WordPieceBreak kind = wordpiece_break(text_[begin], context_.settings);
        if (kind == WordPieceBreak::blank) return 0;
        // One ideograph that normalizes to itself is one token: a piece of
        // the vocabulary or the unknown token. So is a punctuation mark that
        // every step keeps.
        if (specials_known_ && ((kind == WordPieceBreak::ideograph && nfc_keeps(text_[begin])) ||
                                wordpiece_lone_mark(text_, begin, context_)))
            return 1;
    }
    return static_cast<int64_t>(count_wordpiece_ids(std::u32string_view(text_).substr(begin, end - begin), context_)) - 2;
}

// The next cut after the last: just past a break code point or a lone mark,
// or before the next one. A run of marks is thus a piece per mark, and the
// search over it stops a window's worth of marks on.
void ChunkCutter::add_cut() {
    const size_t from = cuts_.back();
    size_t to = from + 1;
    const bool alone = wordpiece_break(text_[from], context_.settings) != WordPieceBreak::none ||
                       wordpiece_lone_mark(text_, from, context_);
    if (!alone) {
        while (to < text_.size() && wordpiece_break(text_[to], context_.settings) == WordPieceBreak::none &&
               !wordpiece_lone_mark(text_, to, context_))
            ++to;
    }
    // Words and punctuation come back often in a long text: each distinct
    // piece is encoded once.
    int64_t ids = 0;
    if (to - from == 1 && alone) {
        ids = ids_between(from, to);
    } else {
        const std::u32string piece = text_.substr(from, to - from);
        const auto known = piece_ids_.find(piece);
        ids = known != piece_ids_.end() ? known->second : piece_ids_.emplace(piece, ids_between(from, to)).first->second;
    }
    cuts_.push_back(to);
    ids_before_.push_back(ids_before_.back() + ids);
    bool plain = specials_known_;
    for (size_t i = from; plain && i < to; ++i) plain = nfd_keeps(text_[i]);
    plain_.push_back(plain);
}

// Whether the part of piece `k` before `end` surely gives more than `room`
// ids (true), surely not (false), or must be encoded to tell. A part of a
// plain piece keeps one code point for one in every normalization step, and
// every token takes at least one code point, so it gives at most as many ids
// as it has code points; it encodes as the whole piece did.
std::optional<bool> ChunkCutter::part_overflows(size_t k, size_t begin, size_t end, int64_t room) const {
    if (!plain_[k]) return std::nullopt;
    if (room < 0) return true;
    if (static_cast<int64_t>(end - begin) <= room) return false;
    return std::nullopt;
}

// Whether [start, end) encodes to more ids than the window holds, with
// `first` the first cut at or after start and `head` the ids before it.
bool ChunkCutter::overflows(size_t start, size_t end, size_t first, int64_t head) {
    if (end <= cuts_[first]) {
        // Within the piece the chunk starts in.
        if (const std::optional<bool> known = part_overflows(first - 1, start, end, max_ids_ - 2)) return *known;
        return ids_between(start, end) + 2 > max_ids_;
    }
    const int64_t base = 2 + head - ids_before_[first];
    // The pieces' ids only add up, so once past the window no later end fits.
    while (cuts_.back() < end && base + ids_before_.back() <= max_ids_) add_cut();
    if (cuts_.back() < end) return true;
    const size_t last = static_cast<size_t>(std::upper_bound(cuts_.begin(), cuts_.end(), end) - cuts_.begin()) - 1;
    const int64_t before = base + ids_before_[last];
    if (end == cuts_[last]) return before > max_ids_;
    if (const std::optional<bool> known = part_overflows(last, cuts_[last], end, max_ids_ - before)) return *known;
    return before + ids_between(cuts_[last], end) > max_ids_;
}

size_t ChunkCutter::end_from(size_t start) {
    const size_t n = text_.size();
    if (start >= n) return start;
    if (!summable_ || start < origin_) return find_chunk_end_by_encoding(text_, start, static_cast<int32_t>(max_ids_), context_);
    // The sums start with the first search, so a text that fits whole
    // never makes them.
    if (cuts_.empty()) {
        cuts_.push_back(origin_);
        ids_before_.push_back(0);
    }
    try {
        while (cuts_.back() < start) add_cut();
        const size_t first =
            static_cast<size_t>(std::lower_bound(cuts_.begin(), cuts_.end(), start) - cuts_.begin());
        const int64_t head = ids_between(start, cuts_[first]);
        // The same probes as the plain binary search, each cheap.
        const size_t best =
            longest_fitting_end(start, n, [&](size_t end) { return overflows(start, end, first, head); });
        return back_off_to_break(text_, start, best);
    } catch (const std::exception&) {
        // A tokenizer error: the plain search meets it the same way.
        return find_chunk_end_by_encoding(text_, start, static_cast<int32_t>(max_ids_), context_);
    }
}

bool ChunkCutter::take_fitting_rest(size_t start, Chunk& chunk, WordPieceGrouping grouping) {
    const size_t n = text_.size();
    const bool rest_known = has_rest_ && rest_.end == start && rest_grouping_ == grouping;
    has_rest_ = false;
    if (!summable_ || start < origin_ || start >= n) return false;
    if (static_cast<int64_t>(n - start) + 2 > max_ids_) return false;
    if (start < kept_from_) return false;
    const size_t end = back_off_to_break(text_, start, n);
    const std::u32string_view text(text_);
    chunk.end = end;
    try {
        if (end == n && rest_known) {
            std::swap(chunk.encoding, rest_.encoding);
        } else {
            encode_wordpiece(text.substr(start, end - start), context_, chunk.encoding, grouping);
        }
        // The chunk and the text after it encode without a failure exactly
        // when the whole rest does, since the break between them ends a
        // token.
        if (end < n) {
            encode_wordpiece(text.substr(end), context_, rest_.encoding, grouping);
            rest_.end = end;
            rest_grouping_ = grouping;
            has_rest_ = true;
        }
    } catch (const std::exception&) {
        // The search meets the failure in its own way.
        has_rest_ = false;
        return false;
    }
    return true;
}

std::u32string trimmed_code_points(std::string_view text) { return decode_utf8_code_points(trim_blanks_view(text)); }

void trimmed_code_points(std::string_view text, std::u32string& out) {
    // No more code points than bytes: written in place into room for them.
    const std::string_view trimmed = trim_blanks_view(text);
    out.resize(trimmed.size());
    char32_t* const begin = out.data();
    char32_t* at = begin;
    for_each_code_point(trimmed, [&](uint32_t c, size_t, size_t) { *at++ = c; });
    out.resize(static_cast<size_t>(at - begin));
}

namespace {

ChunkBuffers::Held& thread_chunk_buffers() {
    static ostrevane::PerThread<ChunkBuffers::Held> per_thread;
    return per_thread.get();
}

}  // namespace

ChunkBuffers::ChunkBuffers() {
    ChunkBuffers::Held& kept = thread_chunk_buffers();
    if (kept.busy) {
        held_ = new Held;
        own_ = true;
    } else {
        held_ = &kept;
    }
    held_->busy = true;
}

ChunkBuffers::~ChunkBuffers() {
    if (own_) {
        delete held_;
        return;
    }
    // A very long text leaves no buffers of its size behind.
    constexpr size_t kKept = size_t{1} << 16;
    if (held_->text.capacity() > kKept) held_->text = std::u32string();
    for (ChunkCutter::Chunk* chunk : {&held_->chunk, &held_->rest}) {
        const WordPieceEncoding& encoding = chunk->encoding;
        if (encoding.ids.capacity() > kKept || encoding.text.capacity() > kKept || encoding.words.capacity() > kKept)
            *chunk = ChunkCutter::Chunk{};
    }
    held_->busy = false;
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
