#include "core/ostrevane-tts/src/lang-specific/chinese-tok-pos.h"

#include <algorithm>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

constexpr TokenClassifierTraits kTraits{"ChineseTokPosOnnx", "ostrevane_chinese_tok_pos", 1, true,
                                        "Chinese WordPiece: ", true, false};

// The word being built from "B-" and "I-" labelled tokens, its text
// written straight from the normalized code points; `emit(word, tag)` takes
// each word that ends.
template <class Emit>
class WordBuilder {
public:
    WordBuilder(const std::u32string& text, Emit& emit) : text_(text), emit_(emit) {}

    void start(const std::string& tag, WordPieceSpan span) {
        close();
        open_ = true;
        tag_ = &tag;
        append_span(word_, span);
    }
    void extend(const std::string& tag, WordPieceSpan span) {
        // An open word without a tag yet takes the first one given.
        if (tag_ == nullptr || tag_->empty()) tag_ = &tag;
        open_ = true;
        append_span(word_, span);
    }
    void close() {
        if (!open_) return;
        emit_(std::string_view(word_), tag_ == nullptr || tag_->empty() ? std::string_view("X") : *tag_);
        word_.clear();
        tag_ = nullptr;
        open_ = false;
    }
    // A word of one token.
    void single(const std::string& tag, WordPieceSpan span) {
        close();
        append_span(word_, span);
        emit_(std::string_view(word_), std::string_view(tag));
        word_.clear();
    }

private:
    void append_span(std::string& out, WordPieceSpan span) const {
        const auto begin = static_cast<size_t>(span.begin);
        const auto end = std::min(static_cast<size_t>(span.end), text_.size());
        for (size_t i = begin; i < end; ++i) append_utf8(out, text_[i]);
    }

    const std::u32string& text_;
    Emit& emit_;
    bool open_ = false;
    std::string word_;
    const std::string* tag_ = nullptr;  // into the labels
};

}  // namespace

ChineseTokPosOnnx::ChineseTokPosOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                                     std::filesystem::path model_dir, bool /*use_cuda*/)
    : model_(kTraits, options, asset_prefix, std::move(model_dir)) {
    for (const std::string& label : model_.labels()) {
        if (label.starts_with("B-")) {
            labels_.push_back({LabelKind::begin, label.substr(2)});
        } else if (label.starts_with("I-")) {
            labels_.push_back({LabelKind::inside, label.substr(2)});
        } else {
            labels_.push_back({LabelKind::other, label});
        }
    }
}

ChineseTokPosOnnx::ChineseTokPosOnnx(std::filesystem::path model_dir, bool use_cuda)
    : ChineseTokPosOnnx(nullptr, "", std::move(model_dir), use_cuda) {}

template <class Emit>
void ChineseTokPosOnnx::read_chunk(const WordPieceEncoding& encoding, const ClassifierLogits& logits,
                                   Emit& emit) const {
    WordBuilder<Emit> word(encoding.text, emit);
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

TaggedWords ChineseTokPosOnnx::tag(std::string_view input) const {
    return tag_in_chunks(model_, input, [&](const WordPieceEncoding& encoding, const ClassifierLogits& logits,
                                            TaggedWords& result) {
        // At most one word a token.
        const size_t most = result.size() + encoding.ids.size();
        if (result.capacity() < most) result.reserve(std::max(most, 2 * result.capacity()));
        auto emit = [&](std::string_view word, std::string_view tag) { result.emplace_back(word, tag); };
        read_chunk(encoding, logits, emit);
    }, WordPieceGrouping::none);
}

void ChineseTokPosOnnx::tag_each(std::string_view input,
                                 const std::function<void(std::string_view word, std::string_view tag)>& visit) const {
    run_in_chunks(model_, input, [&](const WordPieceEncoding& encoding, const ClassifierLogits& logits) {
        read_chunk(encoding, logits, visit);
    }, WordPieceGrouping::none);
}

}  // namespace ostrevane_tts
