/*
 * Turns the token classifier's label strings into kinds and bare tags once, at construction, so
 * reading a chunk only indexes a table by class id. Both tagging calls run the text through the
 * model in chunks and share read_chunk; they differ only in the sink it feeds, a growing list of
 * pairs or the caller's visitor.
 */
#include "core/ostrevane-tts/src/lang-specific/chinese-tok-pos.h"

#include <algorithm>

namespace ostrevane_tts {

namespace {

constexpr TokenClassifierTraits kTraits{"ChineseTokPosOnnx", "ostrevane_chinese_tok_pos", 1, true,
                                        "Chinese WordPiece: ", true, false};

}  // namespace

ChineseTokPosOnnx::ChineseTokPosOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                                     std::filesystem::path model_dir, bool /*use_cuda*/)
    : model_(kTraits, options, asset_prefix, std::move(model_dir)) {
    // Pushed in the order of model_.labels(), since read_chunk indexes labels_ by the winning
    // class. "B-NOUN" is kept as begin with the tag "NOUN".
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

TaggedWords ChineseTokPosOnnx::tag(std::string_view input) const {
    return tag_in_chunks(model_, input, [&](const WordPieceEncoding& encoding, const ClassifierLogits& logits,
                                            TaggedWords& result) {
        // At most one word a token.
        const size_t most = result.size() + encoding.ids.size();
        // At least doubling keeps a long text from reallocating at each chunk.
        if (result.capacity() < most) result.reserve(std::max(most, 2 * result.capacity()));
        auto emit = [&](std::string_view word, std::string_view tag) { result.emplace_back(word, tag); };
        read_chunk(encoding, logits, emit);
    }, WordPieceGrouping::none);
}

void ChineseTokPosOnnx::tag_each(std::string_view input,
                                 const std::function<void(std::string_view word, std::string_view tag)>& visit) const {
    // The explicit template argument selects the template; a plain call would pick this overload
    // again and never end.
    tag_each<decltype(visit)>(input, visit);
}

}  // namespace ostrevane_tts
