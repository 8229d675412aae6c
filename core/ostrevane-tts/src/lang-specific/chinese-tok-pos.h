#pragma once

// The Chinese word segmenter and part-of-speech tagger: the token classifier
// of the bundle "zh_hans/roberta_chinese_base_upos_onnx" labels every token,
// "B-" + tag beginning a word and "I-" + tag continuing it; any other label
// is a one-token word tagged with the whole label. Long texts are cut into
// chunks that fit the model's window; no word spans two chunks. Messages
// begin with "ChineseTokPosOnnx: " and the tokenizer's with
// "Chinese WordPiece: ".

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"
#include "core/ostrevane-tts/src/lang-specific/token-tagging.h"

namespace ostrevane_tts {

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
    // The same words and tags handed to `visit` one by one, in order, as
    // views valid during the call only. A failure ends the calls.
    void tag_each(std::string_view text,
                  const std::function<void(std::string_view word, std::string_view tag)>& visit) const;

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
    void read_chunk(const WordPieceEncoding& encoding, const ClassifierLogits& logits, Emit& emit) const;

    TokenClassifierModel model_;
    std::vector<Label> labels_;  // by class id
};

}  // namespace ostrevane_tts
