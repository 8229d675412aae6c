// The languages of the registry, one slot each in backend order. A language
// converter plugs in here and nowhere else: its factory, its matcher (on the
// normal-form id) and its dialect list.
//
// The matchers that are not a plain `matches_dialect`: Spanish serves the ids
// for which is_spanish_dialect(id, options.spanish_narrow_obstruents) holds
// (its body below then asks the Spanish dialect resolver), Portuguese the ids
// of matches_brazilian_dialect or matches_european_dialect. The Spanish
// factory may let std::invalid_argument out for an id its resolver refuses:
// the walk counts that as "not served".

#include "core/ostrevane-tts/src/lang-specific/arabic-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/chinese-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/dutch-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/french-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/german-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/hindi-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/italian-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/japanese-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/korean.h"
#include "core/ostrevane-tts/src/lang-specific/portuguese-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/russian-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/spanish-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/turkish-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/ukrainian-rule-g2p.h"
#include "core/ostrevane-tts/src/lang-specific/vietnamese-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/english-rule-g2p.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"

namespace ostrevane_tts {

namespace {

// These small functions give every language's matcher the one signature the table holds. The
// options are part of it because the Spanish answer needs them; the other matchers ignore them and
// decide on the id alone.
bool serves_english(std::string_view id, const OstrevaneG2POptions&) { return EnglishRuleG2p::matches_dialect(id); }
// Asks with the caller's own flag, so a yes is given for this flag value and says nothing about
// the other one.
bool serves_spanish(std::string_view id, const OstrevaneG2POptions& options) {
    return is_spanish_dialect(id, options.spanish_narrow_obstruents);
}
bool serves_german(std::string_view id, const OstrevaneG2POptions&) { return GermanRuleG2p::matches_dialect(id); }
bool serves_dutch(std::string_view id, const OstrevaneG2POptions&) { return DutchRuleG2p::matches_dialect(id); }
bool serves_french(std::string_view id, const OstrevaneG2POptions&) { return FrenchRuleG2p::matches_dialect(id); }
bool serves_korean(std::string_view id, const OstrevaneG2POptions&) { return KoreanRuleG2p::matches_dialect(id); }
bool serves_vietnamese(std::string_view id, const OstrevaneG2POptions&) { return VietnameseRuleG2p::matches_dialect(id); }
bool serves_hindi(std::string_view id, const OstrevaneG2POptions&) { return HindiRuleG2p::matches_dialect(id); }
bool serves_italian(std::string_view id, const OstrevaneG2POptions&) { return ItalianRuleG2p::matches_dialect(id); }
bool serves_russian(std::string_view id, const OstrevaneG2POptions&) { return RussianRuleG2p::matches_dialect(id); }
// Two matchers share one slot: either variant is enough, and the European one is asked only after
// the Brazilian one says no.
bool serves_portuguese(std::string_view id, const OstrevaneG2POptions&) {
    return PortugueseRuleG2p::matches_brazilian_dialect(id) || PortugueseRuleG2p::matches_european_dialect(id);
}
bool serves_turkish(std::string_view id, const OstrevaneG2POptions&) { return TurkishRuleG2p::matches_dialect(id); }
bool serves_chinese(std::string_view id, const OstrevaneG2POptions&) { return ChineseRuleG2p::matches_dialect(id); }
bool serves_japanese(std::string_view id, const OstrevaneG2POptions&) { return JapaneseRuleG2p::matches_dialect(id); }
bool serves_arabic(std::string_view id, const OstrevaneG2POptions&) { return ArabicRuleG2p::matches_dialect(id); }
bool serves_ukrainian(std::string_view id, const OstrevaneG2POptions&) {
    return UkrainianRuleG2p::matches_dialect(id);
}

}  // namespace

// The table is a function-local static: built on the first call, once even when several threads
// arrive together, and alive until the program ends, so callers may keep the reference. It holds
// functions rather than their results, so building it constructs no converter and asks for no
// dialect list.
const std::array<RuleG2pLanguage, kRuleG2pBackendCount>& rule_g2p_languages() {
    // Slot index and enum value agree, from English at 0 to Hindi at 15. A new language needs an
    // enum value, a raised kRuleG2pBackendCount, a name in rule_g2p_backend_name and a slot at the
    // matching position. One slot more than the count does not compile. The parts of a row must
    // belong to the same language: the matchers all have one type, so serves_german in the Dutch
    // row would compile and send German ids to the Dutch factory.
    static const std::array<RuleG2pLanguage, kRuleG2pBackendCount> languages = {
        RuleG2pLanguage{RuleG2pBackend::English, try_make_english_rule_g2p, serves_english, EnglishRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Spanish, try_make_spanish_rule_g2p, serves_spanish, SpanishRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::German, try_make_german_rule_g2p, serves_german, GermanRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::French, try_make_french_rule_g2p, serves_french, FrenchRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Dutch, try_make_dutch_rule_g2p, serves_dutch, DutchRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Italian, try_make_italian_rule_g2p, serves_italian, ItalianRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Russian, try_make_russian_rule_g2p, serves_russian, RussianRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Chinese, try_make_chinese_rule_g2p, serves_chinese, ChineseRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Korean, try_make_korean_rule_g2p, serves_korean, KoreanRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Vietnamese, try_make_vietnamese_rule_g2p, serves_vietnamese,
                        VietnameseRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Japanese, try_make_japanese_rule_g2p, serves_japanese,
                        JapaneseRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Arabic, try_make_arabic_rule_g2p, serves_arabic, ArabicRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Portuguese, try_make_portuguese_rule_g2p, serves_portuguese,
                        PortugueseRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Turkish, try_make_turkish_rule_g2p, serves_turkish, TurkishRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Ukrainian, try_make_ukrainian_rule_g2p, serves_ukrainian,
                        UkrainianRuleG2p::dialect_ids},
        RuleG2pLanguage{RuleG2pBackend::Hindi, try_make_hindi_rule_g2p, serves_hindi, HindiRuleG2p::dialect_ids},
    };
    return languages;
}

// Answers by trying: the id is turned into its canonical Spanish spelling and resolved, and a
// refusal by the resolver is the no. The resolved dialect is thrown away; only whether the call
// returned counts. This keeps the answer in step with the resolver without a second list of ids
// here.
bool is_spanish_dialect(std::string_view id, bool narrow_obstruents) {
    const std::string canonical = canonical_spanish_dialect(id);
    // An empty canonical form already means no, so the resolver is not asked.
    if (canonical.empty()) return false;
    // Only std::invalid_argument counts as a no. Anything else, such as std::bad_alloc, passes to
    // the caller, so that a failure is not mistaken for an unserved dialect.
    try {
        SpanishRuleG2p::resolve_dialect(canonical, narrow_obstruents);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace ostrevane_tts
