#pragma once

// The class frame of the converters that read a "dict.tsv" lexicon (Dutch,
// French, German, Hindi, Italian, Korean, Portuguese, Russian, Vietnamese).
// A language describes itself once, in a LexiconLanguage record (names,
// dialect ids, key folding, lower-case test), and derives from
// LexiconRuleG2p<Language, Traits>, which gives it the constructors, the
// dialect matcher, the lexicon loaders and the factory. The languages whose
// road is the frame's one (digits expanded, then the words walked) derive from
// FrameRuleG2p, which adds text_to_ipa.
//
// Traits is a type with `using Flags = ...;` (the language's switches, whose
// default value has every switch as the file-alone constructor sets it) and
// `static const LexiconLanguage& language();`.

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <istream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ostrevane-tts/src/lang-specific/lexicon-file.h"
#include "core/ostrevane-tts/src/lang-specific/rule-frame.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-assets.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"
#include "core/ostrevane-utils/path-text.h"

namespace ostrevane_tts {

// What the frame needs to know of a lexicon language.
struct LexiconLanguage {
    std::string_view name;        // "Dutch": the factory's messages and open_language_lexicon's
    std::string_view dialect;     // the canonical id every constructor sets, such as "nl-NL"
    std::string_view asset;       // the lexicon's asset key, such as "nl/dict.tsv"
    std::string_view option_key;  // the option that names the asset, such as "dutch_dict_path"
    RuleG2pBackend backend = RuleG2pBackend::English;
    // The message head when the lexicon file cannot be opened ("Dutch lexicon:
    // cannot open "); empty: the messages of open_language_lexicon.
    std::string_view open_failure;
    std::vector<std::string_view> dialect_ids;    // as listed, before normalize_dialect_ids
    std::vector<std::string_view> matched_forms;  // the normal forms matches_dialect accepts
    LexiconKeyFunction key = nullptr;
    LowerCaseTest is_lower = nullptr;
    // The map is emptied before a load (else keys it holds keep their values).
    bool clears_lexicon = false;
    // Applied to each pronunciation as it is stored; null keeps it verbatim.
    PronunciationFunction prepare = nullptr;
};

// True for every word.
inline bool any_case_word(std::string_view) { return true; }

template <class Language, class Traits>
class LexiconRuleG2p : public RuleBasedG2p {
public:
    using Flags = typename Traits::Flags;

    // From the lexicon's text (an empty text gives an empty lexicon).
    LexiconRuleG2p(std::string lexicon_text, Flags flags)
        : LexiconRuleG2p(std::string(Traits::language().dialect), std::move(lexicon_text), std::move(flags)) {}
    // From the lexicon file; throws std::runtime_error with the language's
    // message when it cannot be opened.
    LexiconRuleG2p(const std::filesystem::path& lexicon_file, Flags flags)
        : LexiconRuleG2p(std::string(Traits::language().dialect), lexicon_file, std::move(flags)) {}
    // As above with the default switches.
    explicit LexiconRuleG2p(const std::filesystem::path& lexicon_file) : LexiconRuleG2p(lexicon_file, Flags{}) {}

    static std::vector<std::string> dialect_ids() {
        const std::vector<std::string_view>& ids = Traits::language().dialect_ids;
        return normalize_dialect_ids(std::vector<std::string>(ids.begin(), ids.end()));
    }
    // Whether the normal form of the id is one of the language's; false for
    // a blank id.
    static bool matches_dialect(std::string_view id) {
        const std::string normal = normalize_dialect_id(id);
        if (normal.empty()) return false;
        for (const std::string_view form : Traits::language().matched_forms)
            if (normal == form) return true;
        return false;
    }
    // The lexicon lines of the stream (see load_rule_lexicon).
    static void load_lexicon(std::istream& in, RuleLexicon& lexicon) {
        const LexiconLanguage& language = Traits::language();
        if (language.clears_lexicon) lexicon.clear();
        load_rule_lexicon(in, lexicon, language.key, language.is_lower, language.prepare);
    }
    // The lexicon of the file, replacing what the map held; throws as the
    // file constructor does.
    static void load_lexicon_file(const std::filesystem::path& path, RuleLexicon& lexicon) {
        std::ifstream in = open_lexicon(path);
        lexicon.clear();
        load_lexicon(in, lexicon);
    }

    const std::string& dialect() const { return dialect_; }
    const Flags& flags() const { return flags_; }
    const RuleLexicon& lexicon() const { return lexicon_; }

    // The language's factory step: its converter when it serves the dialect,
    // built from its lexicon asset followed by `args`.
    template <class... Args>
    static std::optional<RuleG2pSelection> select(std::string_view id, const OstrevaneG2POptions& options,
                                                  const Args&... args) {
        if (!Language::matches_dialect(id)) return std::nullopt;
        const LexiconLanguage& language = Traits::language();
        return make_lexicon_selection<Language>(options, language.asset, language.name, language.option_key,
                                                std::string(language.dialect), language.backend, args...);
    }

protected:
    LexiconRuleG2p(std::string dialect, std::string lexicon_text, Flags flags)
        : dialect_(std::move(dialect)), flags_(std::move(flags)) {
        std::istringstream in(std::move(lexicon_text));
        load_lexicon(in, lexicon_);
    }
    LexiconRuleG2p(std::string dialect, const std::filesystem::path& lexicon_file, Flags flags)
        : dialect_(std::move(dialect)), flags_(std::move(flags)) {
        std::ifstream in = open_lexicon(lexicon_file);
        load_lexicon(in, lexicon_);
    }

    // The road of one word of the text walk: trimmed (nothing left gives
    // ""), then the number steps of number_word_ipa with `speller` and
    // `is_token` (number words converted by Language::words_to_ipa), else
    // `convert` of the trimmed word.
    template <class Convert>
    std::string word_road_ipa(const std::string& word, NumberSpeller speller, Convert&& convert,
                              bool (*is_token)(std::string_view) = is_number_token) const {
        const std::string trimmed = trim_blanks(word);
        if (trimmed.empty()) return "";
        const auto words_ipa = [this](const std::string& words) {
            return static_cast<const Language&>(*this).words_to_ipa(words, nullptr);
        };
        if (std::optional<std::string> number =
                number_word_ipa(trimmed, flags_.expand_cardinal_digits, speller, words_ipa, is_token))
            return std::move(*number);
        return convert(trimmed);
    }

    static std::ifstream open_lexicon(const std::filesystem::path& path) {
        const LexiconLanguage& language = Traits::language();
        if (language.open_failure.empty()) return open_language_lexicon(path, language.name);
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error(std::string(language.open_failure) + ostrevane::path_to_utf8(path));
        return in;
    }

    std::string dialect_;
    Flags flags_;
    RuleLexicon lexicon_;
};

// The frame's road: with digit expansion on, Language::expand_digits rewrites
// the text first; Language::words_to_ipa converts it.
template <class Language, class Traits>
class FrameRuleG2p : public LexiconRuleG2p<Language, Traits> {
public:
    using LexiconRuleG2p<Language, Traits>::LexiconRuleG2p;

    std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* trace) override {
        text = clean_utf8_text(std::move(text));
        if (this->flags_.expand_cardinal_digits) text = Language::expand_digits(std::move(text));
        return static_cast<const Language&>(*this).words_to_ipa(text, trace);
    }
};

}  // namespace ostrevane_tts
