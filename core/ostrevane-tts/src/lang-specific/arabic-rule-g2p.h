#pragma once

// The Modern Standard Arabic converter. A word its lexicon holds (keys as
// written, marks removed from the looked-up word) reads as the lexicon says;
// any other word is given its vowel marks by the diacritizer, each word a
// sequence of its own (the words of a text share as few runs as the window
// allows), and read by the letter rules. Words without a code point of
// U+0600-U+06FF yield nothing; the converter reads no numbers.
//
// Built once and read-only afterwards; whether threads may share one depends
// only on its diacritizer. text_to_ipa throws what the diacritizer throws and
// the article rule's std::out_of_range.

#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/arabic-diacritizer.h"
#include "core/ostrevane-tts/src/lang-specific/arabic-letters.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

class ArabicRuleG2p final : public RuleBasedG2p {
public:
    using Lexicon = std::unordered_map<std::string, std::string>;

    // The diacritizer from the options' assets under its bundle key (or the
    // model folder alone when `options` is null), then the lexicon from a file
    // (a file that cannot be opened gives an empty lexicon) or from its text.
    // `use_cuda` has no effect.
    ArabicRuleG2p(const OstrevaneG2POptions* options, std::filesystem::path model_dir,
                  std::filesystem::path lexicon_path, bool use_cuda);
    ArabicRuleG2p(const OstrevaneG2POptions* options, std::filesystem::path model_dir, std::string lexicon_text,
                  bool use_cuda);
    ArabicRuleG2p(std::filesystem::path model_dir, std::filesystem::path lexicon_path, bool use_cuda);
    ArabicRuleG2p(std::filesystem::path model_dir, std::string lexicon_text, bool use_cuda);

    // "ar", "ar-MSA", "arabic", "msa".
    static std::vector<std::string> dialect_ids();
    static bool matches_dialect(std::string_view id);
    // "word<TAB>pronunciation ..." lines: the first token of the field, the
    // first line of a word wins, keys as written; '#' lines (after blanks),
    // blank lines and lines without a TAB are skipped.
    static Lexicon load_lexicon(std::istream& in);
    static Lexicon load_lexicon_file(const std::filesystem::path& path);

    // The IPA of the words joined by single spaces; `words` is not touched.
    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) override;
    std::string word_to_ipa(std::string_view word) const;

    const Lexicon& lexicon() const { return lexicon_; }

private:
    struct WordsRead;
    static WordsRead& thread_words_read();
    void read_word(std::string_view word, WordsRead& read) const;
    void enter_word(const ArabicWordRead& word, std::string_view bytes, WordsRead& read) const;
    std::string readings(WordsRead& read) const;

    std::string dialect_id_ = "ar-MSA";
    std::unique_ptr<ArabicDiacOnnx> diacritizer_;
    const LabelHarakat label_harakat_;  // of the diacritizer's labels
    Lexicon lexicon_;
};

}  // namespace ostrevane_tts
