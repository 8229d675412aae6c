#pragma once

// The Chinese word segmenter and part-of-speech tagger: the token classifier
// of the bundle "zh_hans/roberta_chinese_base_upos_onnx" labels every token,
// "B-" + tag beginning a word and "I-" + tag continuing it; any other label
// is a one-token word tagged with the whole label. Long texts are cut into
// chunks that fit the model's window; no word spans two chunks. Messages
// begin with "ChineseTokPosOnnx: " and the tokenizer's with
// "Chinese WordPiece: ".

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"
#include "core/ostrevane-tts/src/lang-specific/token-tagging.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace chinese_tok_pos_detail {

// The word being built from "B-" and "I-" labelled tokens, its text
// written straight from the normalized code points; `emit(word, tag)` takes
// each word that ends. A word of one token (most words) is written only when
// it ends, and one of a single code point into a few bytes on the stack.
template <class Emit>
class WordBuilder {
public:
    WordBuilder(const std::u32string& text, Emit& emit) : text_(text), emit_(emit) {}

    void start(const std::string& tag, WordPieceSpan span) {
        close();
        open_ = true;
        tag_ = &tag;
        first_ = span;
    }
    void extend(const std::string& tag, WordPieceSpan span) {
        // An open word without a tag yet takes the first one given.
        if (tag_ == nullptr || tag_->empty()) tag_ = &tag;
        if (!open_) {
            open_ = true;
            first_ = span;
            return;
        }
        if (!written_) {
            append_span(word_, first_);
            written_ = true;
        }
        append_span(word_, span);
    }
    void close() {
        if (!open_) return;
        const std::string_view tag = tag_ == nullptr || tag_->empty() ? std::string_view("X") : *tag_;
        if (written_) {
            emit_(std::string_view(word_), tag);
            word_.clear();
        } else {
            emit_span(first_, tag);
        }
        tag_ = nullptr;
        open_ = false;
        written_ = false;
    }
    // A word of one token.
    void single(const std::string& tag, WordPieceSpan span) {
        close();
        emit_span(span, tag);
    }

private:
    void append_span(std::string& out, WordPieceSpan span) const {
        const auto begin = static_cast<size_t>(span.begin);
        const auto end = std::min(static_cast<size_t>(span.end), text_.size());
        for (size_t i = begin; i < end; ++i) append_utf8(out, text_[i]);
    }
    // The word of one span handed to `emit`, as append_span writes it.
    void emit_span(WordPieceSpan span, std::string_view tag) {
        const auto begin = static_cast<size_t>(span.begin);
        const auto end = std::min(static_cast<size_t>(span.end), text_.size());
        if (end == begin + 1) {
            const uint32_t c = text_[begin];
            if (c < 0x80) {
                const char byte = static_cast<char>(c);
                emit_(std::string_view(&byte, 1), tag);
                return;
            }
            if (c >= 0x800 && c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
                const char bytes[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                       static_cast<char>(0x80 | (c & 0x3F))};
                emit_(std::string_view(bytes, 3), tag);
                return;
            }
        }
        append_span(word_, span);
        emit_(std::string_view(word_), tag);
        word_.clear();
    }

    const std::u32string& text_;
    Emit& emit_;
    bool open_ = false;
    bool written_ = false;  // the open word's text is in word_, not first_ alone
    WordPieceSpan first_{};
    std::string word_;
    const std::string* tag_ = nullptr;  // into the labels
};

}  // namespace chinese_tok_pos_detail

class ChineseTokPosOnnx {
public:
    // `use_cuda` is accepted and not read. Throws as TokenClassifierModel does.
    ChineseTokPosOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                      std::filesystem::path model_dir, bool use_cuda);
    ChineseTokPosOnnx(std::filesystem::path model_dir, bool use_cuda);

    // The words of the text with their tags ("X" for a word without one);
    // empty for a blank text. Word texts are cut from the normalized text
    // (lower-cased and without accents by the bundle's settings).
    TaggedWords tag(std::string_view text) const;
    // The same words and tags handed to `visit(word, tag)` one by one, in
    // order, as views valid during the call only. A failure ends the calls.
    // The template calls `visit` inline.
    void tag_each(std::string_view text,
                  const std::function<void(std::string_view word, std::string_view tag)>& visit) const;
    template <class Visit>
    void tag_each(std::string_view text, Visit&& visit) const {
        run_in_chunks(model_, text, [&](const WordPieceEncoding& encoding, const ClassifierLogits& logits) {
            read_chunk(encoding, logits, visit);
        }, WordPieceGrouping::none);
    }

    const TokenClassifierModel& model() const { return model_; }

private:
    // A label as the words are built from it: a word's beginning or
    // continuation with the tag after "B-" or "I-", or a word of its own
    // tagged with the whole label.
    enum class LabelKind { begin, inside, other };
    struct Label {
        LabelKind kind;
        std::string tag;
    };

    // Builds the words of one chunk, handing each to `emit(word, tag)`.
    template <class Emit>
    void read_chunk(const WordPieceEncoding& encoding, const ClassifierLogits& logits, Emit& emit) const {
        chinese_tok_pos_detail::WordBuilder<Emit> word(encoding.text, emit);
        for (size_t i = 1; i + 1 < encoding.ids.size(); ++i) {
            const auto row = static_cast<int64_t>(i);
            const Label& label = labels_[static_cast<size_t>(arg_max_class(logits.row(row), logits.classes))];
            const WordPieceSpan span = encoding.offsets[i];
            switch (label.kind) {
                case LabelKind::begin: word.start(label.tag, span); break;
                case LabelKind::inside: word.extend(label.tag, span); break;
                case LabelKind::other: word.single(label.tag, span); break;
            }
        }
        word.close();
    }

    TokenClassifierModel model_;
    std::vector<Label> labels_;  // by class id
};

}  // namespace ostrevane_tts
