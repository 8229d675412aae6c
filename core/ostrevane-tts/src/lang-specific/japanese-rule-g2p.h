#pragma once

// The Japanese converter the G2P front end builds. JapaneseOnnxG2p tags the
// text with the tagger of the bundle "ja/roberta_japanese_char_luw_upos_onnx",
// joins some neighbouring words (the merge passes of JapaneseWordReader) and
// reads each word from the surface-form lexicon, by a trailing particle, as
// kana or by greedy segmentation. JapaneseRuleG2p is the front's converter
// over it, reported as "ja-JP"; it gives no word traces.
//
// Built once and read-only afterwards; whether threads may share one depends
// only on its tagger.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/japanese-tok-pos.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-words.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

class JapaneseOnnxG2p {
public:
    // The tagger from the options' assets under its bundle key (or the model
    // folder alone without options), then the lexicon from a file
    // (std::runtime_error "JapaneseOnnxG2p: cannot open dict <path>") or from
    // its text. `use_cuda` has no effect.
    JapaneseOnnxG2p(const OstrevaneG2POptions* options, std::filesystem::path model_dir,
                    std::filesystem::path lexicon_path, bool use_cuda);
    JapaneseOnnxG2p(const OstrevaneG2POptions* options, std::filesystem::path model_dir, std::string lexicon_text,
                    bool use_cuda);
    JapaneseOnnxG2p(std::filesystem::path model_dir, std::filesystem::path lexicon_path, bool use_cuda);
    JapaneseOnnxG2p(std::filesystem::path model_dir, std::string lexicon_text, bool use_cuda);

    // The readings of the merged tagged words joined by single spaces; "" for
    // a blank text (the tagger is then not run).
    std::string text_to_ipa(std::string text) const;
    std::string word_to_ipa(std::string word) const { return reader_.word_to_ipa(word); }

    const JapaneseTokPosOnnx& tagger() const { return tagger_; }
    const JapaneseWordReader& reader() const { return reader_; }

private:
    JapaneseTokPosOnnx tagger_;
    JapaneseWordReader reader_;
};

class JapaneseRuleG2p final : public RuleBasedG2p {
public:
    JapaneseRuleG2p(const OstrevaneG2POptions* options, std::filesystem::path model_dir,
                    std::filesystem::path lexicon_path, bool use_cuda);
    JapaneseRuleG2p(const OstrevaneG2POptions* options, std::filesystem::path model_dir, std::string lexicon_text,
                    bool use_cuda);
    JapaneseRuleG2p(std::filesystem::path model_dir, std::filesystem::path lexicon_path, bool use_cuda);
    JapaneseRuleG2p(std::filesystem::path model_dir, std::string lexicon_text, bool use_cuda);
    JapaneseRuleG2p(JapaneseRuleG2p&&) noexcept = default;
    JapaneseRuleG2p& operator=(JapaneseRuleG2p&&) noexcept = default;

    // "ja", "ja-JP", "japanese".
    static std::vector<std::string> dialect_ids();
    static bool matches_dialect(std::string_view id);

    // `words` is neither read nor written.
    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) override;

    const std::string& dialect() const { return dialect_id_; }
    const JapaneseOnnxG2p& engine() const { return *engine_; }

private:
    std::string dialect_id_ = "ja-JP";
    std::unique_ptr<JapaneseOnnxG2p> engine_;
};

// <root>/ja/dict.tsv and <root>/ja/roberta_japanese_char_luw_upos_onnx, the
// root made absolute.
std::filesystem::path japanese_default_dict_path(const std::filesystem::path& root);
std::filesystem::path japanese_default_model_dir(const std::filesystem::path& root);

}  // namespace ostrevane_tts
