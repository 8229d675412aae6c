#pragma once

// The base of every language converter and the records the registry hands
// around. A converter is built once by its language's factory, owned through a
// std::unique_ptr<RuleBasedG2p> and destroyed through the base.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostrevane_tts {

// One converted word, appended by a converter when the caller passes a list.
struct G2pWordTrace {
    std::string word;    // as it stood in the input
    std::string key;     // the form that was looked up or converted
    int32_t source = 0;  // how the IPA was found; each converter numbers its own
    std::string ipa;     // what the word contributed
};

class RuleBasedG2p {
public:
    virtual ~RuleBasedG2p() = default;
    // The IPA (UTF-8) of the text; appends one record per word to `words`
    // when it is not null.
    virtual std::string text_to_ipa(std::string text, std::vector<G2pWordTrace>* words) = 0;
};

// The languages in the registry's calling order.
enum class RuleG2pBackend : int32_t {
    English = 0,
    Spanish = 1,
    German = 2,
    French = 3,
    Dutch = 4,
    Italian = 5,
    Russian = 6,
    Chinese = 7,
    Korean = 8,
    Vietnamese = 9,
    Japanese = 10,
    Arabic = 11,
    Portuguese = 12,
    Turkish = 13,
    Ukrainian = 14,
    Hindi = 15,
};
inline constexpr int kRuleG2pBackendCount = 16;

// "English" ... "Hindi"; "Unknown" for any other value.
const char* rule_g2p_backend_name(RuleG2pBackend backend);

// What a factory returns when it serves a dialect.
struct RuleG2pSelection {
    std::unique_ptr<RuleBasedG2p> g2p;
    std::string dialect;  // the converter's canonical id, such as "de-DE"
    RuleG2pBackend backend = RuleG2pBackend::English;
};

// The switches of the German, Dutch, Italian and Russian converters.
struct RuleG2pFlags {
    bool with_stress = true;
    bool vocoder_stress = true;
    bool expand_cardinal_digits = true;
};

// The Korean converter's settings.
struct KoreanG2pOptions {
    std::string syllable_separator;  // written between the syllables of a rule-converted word
    bool korean_expand_cardinal_digits = true;
    bool log_conversions = true;  // one diagnostic line per word
};

}  // namespace ostrevane_tts
