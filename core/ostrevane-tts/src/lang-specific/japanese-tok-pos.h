#pragma once

// The Japanese word segmenter and part-of-speech tagger: the token classifier
// of the bundle "ja/roberta_japanese_char_luw_upos_onnx" (one model file, no
// split pair) scores every token, and each word group of the tokenizer gets
// the class of its tokens' mean scores, turned into a UPOS tag by
// normalize_upos_label. Long texts are cut into chunks that fit the window.
// Messages begin with "JapaneseTokPosOnnx: " and the tokenizer's with
// "Japanese WordPiece: ".

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/token-classifier.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-words.h"
#include "core/ostrevane-tts/src/lang-specific/token-tagging.h"

namespace ostrevane_tts {

class JapaneseTokPosOnnx {
public:
    // `use_cuda` is accepted and not read. The model is "<prefix>/<name>"
    // among the options' assets, else <folder>/<name> (".onnx" read as
    // ".ort"); otherwise std::runtime_error "JapaneseTokPosOnnx: missing
    // <path>". Other failures as TokenClassifierModel.
    JapaneseTokPosOnnx(const OstrevaneG2POptions* options, std::string_view asset_prefix,
                       std::filesystem::path model_dir, bool use_cuda);
    JapaneseTokPosOnnx(std::filesystem::path model_dir, bool use_cuda);

    // The words of the text with their UPOS tags; empty for a blank text.
    TaggedWords tag(std::string_view text) const;
    // The same words laid end to end in `out`, which they replace; the tags
    // are views into this tagger.
    void tag_text(std::string_view text, JapaneseTaggedText& out) const;

    const TokenClassifierModel& model() const { return model_; }

    // The class of a word group: that of its tokens' mean scores, as a scan
    // that moves only on a strictly greater mean finds it. For a group of
    // several tokens the means are left in the first `logits.classes` entries
    // of `means`, each the sum of the tokens' scores in the group's order from
    // 0.0 in double, over their count.
    static size_t best_class(const std::vector<int32_t>& group, const ClassifierLogits& logits,
                             std::vector<double>& means);

private:
    static std::pair<size_t, size_t> span_of(const WordPieceEncoding& encoding, const std::vector<int32_t>& group);

    TokenClassifierModel model_;
    std::vector<std::string> tags_;  // the UPOS tag of each class
};

}  // namespace ostrevane_tts
