#pragma once

// The Chinese converter the G2P front end builds: the tagger of the bundle
// "zh_hans/roberta_chinese_base_upos_onnx" cuts the text into tagged words,
// and the rule half (ChineseRuleG2p) reads each word by its tag. Messages of
// the tagger pass through; the rules' begin with "Chinese G2P: ".
//
// Built once and read-only afterwards; whether threads may share one depends
// only on its tagger.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

class ChineseOnnxRuleG2p final : public RuleBasedG2p {
public:
    // The tagger from the options' assets under its bundle key (or the model
    // folder alone when `options` is null), then the rules from the lexicon's
    // file or text. `use_cuda` has no effect.
    ChineseOnnxRuleG2p(const OstrevaneG2POptions* options, std::filesystem::path model_dir,
                       std::filesystem::path lexicon_path, bool use_cuda);
    ChineseOnnxRuleG2p(const OstrevaneG2POptions* options, std::filesystem::path model_dir,
                       std::string lexicon_text, bool use_cuda);
    ChineseOnnxRuleG2p(std::filesystem::path model_dir, std::filesystem::path lexicon_path, bool use_cuda);
    ChineseOnnxRuleG2p(std::filesystem::path model_dir, std::string lexicon_text, bool use_cuda);
    ~ChineseOnnxRuleG2p() override;

    // The tagged words' readings joined by single spaces, "" for a blank
    // text (the tagger is then not run); one trace record per tagged word.
    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) override;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// <root>/zh_hans/dict.tsv and <root>/zh_hans/roberta_chinese_base_upos_onnx.
std::filesystem::path chinese_default_dict_path(const std::filesystem::path& root);
std::filesystem::path chinese_default_model_dir(const std::filesystem::path& root);

}  // namespace ostrevane_tts
