#include "core/ostrevane-tts/src/lang-specific/chinese-tok-pos.h"

#include <algorithm>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

namespace {

constexpr TokenClassifierTraits kTraits{"ChineseTokPosOnnx", "ostrevane_chinese_tok_pos", 1, true,
                                        "Chinese WordPiece: ", true, false};

// The word being built from "B-" and "I-" labelled tokens.
class WordBuilder {
public:
    WordBuilder(const std::u32string& text, TaggedWords& out) : text_(text), out_(out) {}

    bool empty() const { return spans_.empty(); }
    void start(std::string tag, WordPieceSpan span) {
        close();
        tag_ = std::move(tag);
        spans_.push_back(span);
    }
    void extend(std::string_view tag, WordPieceSpan span) {
        if (spans_.empty()) {
            tag_ = std::string(tag);
        } else if (tag_.empty()) {
            tag_ = std::string(tag);
        }
        spans_.push_back(span);
    }
    void close() {
        if (spans_.empty()) return;
        std::string word;
        for (const WordPieceSpan& span : spans_) word += span_text(span);
        out_.emplace_back(std::move(word), tag_.empty() ? std::string("X") : tag_);
        spans_.clear();
        tag_.clear();
    }
    std::string span_text(WordPieceSpan span) const {
        const auto begin = static_cast<size_t>(span.begin);
        const auto end = std::min(static_cast<size_t>(span.end), text_.size());
        return begin < end ? code_points_to_utf8(text_.substr(begin, end - begin)) : std::string();
    }

private:
    const std::u32string& text_;
    TaggedWords& out_;
    std::vector<WordPieceSpan> spans_;
    std::string tag_;
};

}  // namespace

ChineseTokPosOnnx::ChineseTokPosOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                                     std::filesystem::path model_dir, bool /*use_cuda*/)
    : model_(kTraits, options, asset_prefix, std::move(model_dir)) {}

ChineseTokPosOnnx::ChineseTokPosOnnx(std::filesystem::path model_dir, bool use_cuda)
    : ChineseTokPosOnnx(nullptr, "", std::move(model_dir), use_cuda) {}

TaggedWords ChineseTokPosOnnx::tag(std::string_view input) const {
    return tag_in_chunks(model_, input, [&](const WordPieceEncoding& encoding, const ClassifierLogits& logits,
                                            TaggedWords& result) {
        WordBuilder word(encoding.text, result);
        for (size_t i = 1; i + 1 < encoding.ids.size(); ++i) {
            const auto row = static_cast<int64_t>(i);
            const std::string& label =
                model_.labels()[static_cast<size_t>(arg_max_class(logits.row(row), logits.classes))];
            const WordPieceSpan span = encoding.offsets[i];
            if (label.starts_with("B-")) {
                word.start(label.substr(2), span);
            } else if (label.starts_with("I-")) {
                word.extend(std::string_view(label).substr(2), span);
            } else {
                word.close();
                result.emplace_back(word.span_text(span), label);
            }
        }
        word.close();
    });
}

}  // namespace ostrevane_tts
