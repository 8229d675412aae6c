// The input as each kind of word file the rule-based converters read: the
// "word<TAB>pronunciation" lexicon through every language's key folding, the
// English pronunciation dictionary, the Arabic, Chinese and Japanese lexicons
// (the Japanese one with its prefix index), and a French part-of-speech word
// list.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "core/ostrevane-tts/src/lang-specific/arabic-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/chinese-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/dutch-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/french-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/german-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/hindi-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/italian-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-words.h"
#include "core/ostrevane-tts/src/lang-specific/korean.h"
#include "core/ostrevane-tts/src/lang-specific/portuguese-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/russian-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/vietnamese-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rule-g2p.h"

namespace {

using namespace ostrevane_tts;

using RuleLoader = void (*)(std::istream&, RuleLexicon&);

// Each call gets its own stream and an empty table, so entries read by one language's loader
// cannot hide a fault in the next. The key check traps instead of throwing, because the callers'
// catch would swallow an exception.
void check_rule_lexicon(const std::string& text, RuleLoader load) {
    std::istringstream in(text);
    RuleLexicon lexicon;
    load(in, lexicon);
    // A line whose key folds to nothing is skipped.
    for (const auto& entry : lexicon)
        if (entry.first.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        // The try block surrounds the whole loop: a loader that throws ends it, and the languages
        // later in the list do not see this input.
        for (RuleLoader load : {&GermanRuleG2p::load_lexicon, &DutchRuleG2p::load_lexicon, &FrenchRuleG2p::load_lexicon,
                                &HindiRuleG2p::load_lexicon, &ItalianRuleG2p::load_lexicon,
                                &KoreanRuleG2p::load_lexicon, &PortugueseRuleG2p::load_lexicon,
                                &RussianRuleG2p::load_lexicon, &VietnameseRuleG2p::load_lexicon})
            check_rule_lexicon(text, load);
    } catch (const std::exception&) {
    }
    // Each reader from here on has a try block and a stream of its own, so a refusal by one still
    // lets the next start from the first byte.
    try {
        const PronunciationDict dict = PronunciationDict::from_text(text);
        (void)dict.lookup(lexicon_key(std::string_view(text).substr(0, text.find('\t'))));
    } catch (const std::exception&) {
    }
    try {
        std::istringstream in(text);
        const ArabicRuleG2p::Lexicon lexicon = ArabicRuleG2p::load_lexicon(in);
        for (const auto& entry : lexicon)
            if (entry.first.empty()) __builtin_trap();
    } catch (const std::exception&) {
    }
    try {
        std::istringstream in(text);
        ChineseRuleG2p::Lexicon lexicon;
        ChineseRuleG2p::load_lexicon(in, lexicon);
        // The check here is on the value, not the key: an entry stored without any content is the
        // failure.
        for (const auto& entry : lexicon)
            if (entry.second.empty()) __builtin_trap();
    } catch (const std::exception&) {
    }
    try {
        const JapaneseWordReader reader = JapaneseWordReader::from_text(text);
        // Writing the key twice gives a text that starts with a known entry and runs on past it.
        // The result is dropped, since a crash is what counts here.
        for (const auto& entry : reader.lexicon()) (void)reader.word_to_ipa(entry.first + entry.first);
    } catch (const std::exception&) {
    }
    try {
        std::istringstream in(text);
        FrenchPosWords words;
        FrenchRuleG2p::load_pos_csv(in, "NOUN", words);
    } catch (const std::exception&) {
    }
    return 0;
}
