#pragma once

// What the Chinese and Japanese taggers share: their result, the cutting of a
// long text into chunks that fit the model's window, the label-to-UPOS rule
// of the Japanese tagger and a readable rendering for diagnostics.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"
#include "core/ostrevane-tts/src/lang-specific/wordpiece.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

// (word, tag) pairs in text order; words are never empty.
using TaggedWords = std::vector<std::pair<std::string, std::string>>;

// The end of the chunk that starts at `start`: the largest end whose encoding
// has at most `max_sequence_length` ids (at least start + 1), as a binary
// search over the rest of the text finds it, then backed off to just after
// the last break character (white space, closing punctuation and brackets,
// full stops, commas) past the chunk's first code point. At or past the end
// of the text, `start` itself. Tokenizer errors pass through.
size_t find_chunk_end(const std::u32string& text, size_t start, int32_t max_sequence_length,
                      const WordPieceContext& context);
// The same by encoding every candidate chunk whole: the plain form, which
// the cutter falls back on.
size_t find_chunk_end_by_encoding(const std::u32string& text, size_t start, int32_t max_sequence_length,
                                  const WordPieceContext& context);

// The chunk ends of one text in turn, as find_chunk_end gives them. The ids
// of a candidate chunk are summed from the pieces between the points where
// the tokenizer splits whatever the context (around blanks, ideographs and
// punctuation marks), each piece encoded once for the whole text and the sums stopping once past
// the window, so that a long text is cut in time linear in its length. Text
// and context must outlive the cutter; starts never go back before `origin`.
class ChunkCutter {
public:
    // A chunk's end and its encoding.
    struct Chunk {
        size_t end = 0;
        WordPieceEncoding encoding;
    };

    ChunkCutter(const std::u32string& text, size_t origin, int32_t max_sequence_length,
                const WordPieceContext& context);
    // The same keeping the encoding of a rest (see take_fitting_rest) in
    // `rest`, whose buffers are reused; it must outlive the cutter, and
    // holds nothing of use before or after.
    ChunkCutter(const std::u32string& text, size_t origin, int32_t max_sequence_length,
                const WordPieceContext& context, Chunk& rest);
    ChunkCutter(const ChunkCutter&) = delete;
    ChunkCutter& operator=(const ChunkCutter&) = delete;

    size_t end_from(size_t start);
    // The chunk from `start` found without a search, when the rest of the
    // text is made of code points that normalize to at most one each (so no
    // prefix of it gives more ids than it has code points) and fits the
    // window so counted, and its encoding succeeds: then every probe fits,
    // the search would end at the text's end, and end_from would give the
    // same end. Nothing otherwise. A chunk backed off to a break (which ends
    // a token) is encoded with the rest after it, which the next call then
    // takes as it stands. Written into `chunk`, whose buffers are reused;
    // false for nothing, with `chunk` then of no use. The encodings group
    // their tokens into words as `grouping` asks.
    bool take_fitting_rest(size_t start, Chunk& chunk, WordPieceGrouping grouping = WordPieceGrouping::words);

private:
    bool overflows(size_t start, size_t end, size_t first, int64_t head);
    std::optional<bool> part_overflows(size_t k, size_t begin, size_t end, int64_t room) const;
    int64_t ids_between(size_t begin, size_t end) const;
    void add_cut();

    const std::u32string& text_;
    const WordPieceContext& context_;
    const int64_t max_ids_;
    Chunk own_rest_;
    Chunk& rest_;                 // the encoding of the text from rest_.end on
    bool has_rest_ = false;       // rest_ holds it
    WordPieceGrouping rest_grouping_ = WordPieceGrouping::words;  // rest_'s
    bool summable_ = true;        // false: no sums, every candidate encoded whole
    size_t kept_from_ = 0;        // NFC keeps every code point of the text from here on
    bool specials_known_ = false;  // the vocabulary holds the three special tokens
    const size_t origin_;
    std::vector<size_t> cuts_;    // ascending, from the origin; empty before the first search
    std::vector<int64_t> ids_before_;  // ids of the pieces before each cut
    std::vector<char> plain_;  // of each piece: made of code points every normalization keeps
    std::unordered_map<std::u32string, int64_t> piece_ids_;  // of the pieces met so far
};

// The code points of the text without the blanks (as trim_blanks takes
// them) at its ends.
std::u32string trimmed_code_points(std::string_view text);
// The same into `out`, whose buffer is reused.
void trimmed_code_points(std::string_view text, std::u32string& out);

// The buffers of one run_in_chunks call: the thread's own, kept from one
// call to the next so that a call of a kept size allocates nothing for its
// text and chunks (and freed once past a size), or buffers of its own for a
// call made while another on the thread is running.
class ChunkBuffers {
public:
    ChunkBuffers();
    ~ChunkBuffers();
    ChunkBuffers(const ChunkBuffers&) = delete;
    ChunkBuffers& operator=(const ChunkBuffers&) = delete;

    std::u32string& text() { return held_->text; }
    ChunkCutter::Chunk& chunk() { return held_->chunk; }
    ChunkCutter::Chunk& rest() { return held_->rest; }  // the cutter's

    struct Held {
        std::u32string text;
        ChunkCutter::Chunk chunk;
        ChunkCutter::Chunk rest;
        bool busy = false;
    };

private:
    Held* held_ = nullptr;
    bool own_ = false;  // held_ is this call's, not the thread's
};

// The taggers' run: the trimmed text (empty: nothing run, nothing checked)
// cut into chunks, each encoded (its tokens grouped into words as `grouping`
// asks) and run by itself, and `read(encoding, logits)` called on each in
// turn. The vocabulary and settings serve every chunk.
template <class ReadChunk>
void run_in_chunks(const TokenClassifierModel& model, std::string_view input, ReadChunk&& read,
                   WordPieceGrouping grouping = WordPieceGrouping::words) {
    ChunkBuffers buffers;
    std::u32string& text = buffers.text();
    trimmed_code_points(input, text);
    if (text.empty()) return;
    const WordPieceContext& context = model.tokenizer();
    ChunkCutter cutter(text, 0, model.max_sequence_length(), context, buffers.rest());
    ChunkCutter::Chunk& chunk = buffers.chunk();
    size_t start = 0;
    while (start < text.size()) {
        if (!cutter.take_fitting_rest(start, chunk, grouping)) {
            chunk.end = cutter.end_from(start);
            encode_wordpiece(std::u32string_view(text).substr(start, chunk.end - start), context, chunk.encoding,
                             grouping);
        }
        read(chunk.encoding, model.run(chunk.encoding.ids));
        start = chunk.end;
    }
}

// run_in_chunks with `read(encoding, logits, out)` appending each chunk's
// words.
template <class ReadChunk>
TaggedWords tag_in_chunks(const TokenClassifierModel& model, std::string_view input, ReadChunk&& read,
                          WordPieceGrouping grouping = WordPieceGrouping::words) {
    TaggedWords result;
    run_in_chunks(
        model, input,
        [&](const WordPieceEncoding& encoding, const ClassifierLogits& logits) { read(encoding, logits, result); },
        grouping);
    return result;
}

// The 17 UPOS tags, built on first use.
const std::unordered_set<std::string>& upos_tag_set();
// Leading "B-" and "I-" dropped, then the first "+"-separated piece that is a
// UPOS tag; "X" when none is.
std::string normalize_upos_label(std::string_view label);

// "word/tag " for each pair.
std::string format_tagged_words(const TaggedWords& words);

}  // namespace ostrevane_tts
