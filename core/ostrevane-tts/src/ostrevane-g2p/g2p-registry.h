#pragma once

// The language registry: sixteen per-language factories asked in backend
// order (the asset steps they share are in g2p-assets.h).
//
// A factory takes a dialect id in normal form and the options. It returns
// nothing when its language does not serve the id (without looking at any
// asset); once its matcher has said yes it either returns its converter or
// throws. Factories keep nothing of the options: switches are copied and
// assets read during construction.
//
// Adding a language means filling its slot in rule-g2p-languages.cpp (its
// factory, its matcher for dialect_uses_rule_based_g2p and its dialect list)
// and linking its module into ostrevane_g2p. An empty slot answers nothing and
// has no entry in the catalogue.

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-assets.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

using RuleG2pFactory = std::optional<RuleG2pSelection> (*)(std::string_view dialect,
                                                           const OstrevaneG2POptions& options);

// One slot of the registry.
struct RuleG2pLanguage {
    RuleG2pBackend backend = RuleG2pBackend::English;
    RuleG2pFactory factory = nullptr;
    // Whether the language serves the normal-form id; never builds anything.
    bool (*serves)(std::string_view normal_form, const OstrevaneG2POptions& options) = nullptr;
    // The language's accepted ids, as it writes them.
    std::vector<std::string> (*dialect_ids)() = nullptr;
};

// The sixteen slots in backend order (English 0 ... Hindi 15).
const std::array<RuleG2pLanguage, kRuleG2pBackendCount>& rule_g2p_languages();

// Asks the factories in slot order with the id's normal form; the first
// selection is the result, an exception ends the walk. Only the Spanish slot's
// std::invalid_argument counts as "not served" and the walk goes on. Throws
// std::invalid_argument "empty dialect id" for a blank id; nothing when no
// language serves it.
std::optional<RuleG2pSelection> make_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> make_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options,
                                              std::span<const RuleG2pLanguage> languages);

// Whether some language serves the id, asked in slot order without building a
// converter; false for a blank id.
bool dialect_uses_rule_based_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
bool dialect_uses_rule_based_g2p(std::string_view dialect, const OstrevaneG2POptions& options,
                                 std::span<const RuleG2pLanguage> languages);

using RuleG2pDialectCatalog = std::vector<std::pair<RuleG2pBackend, std::vector<std::string>>>;
// Each built-in language with its dialect ids, in backend order.
RuleG2pDialectCatalog rule_based_g2p_dialect_catalog();
RuleG2pDialectCatalog rule_based_g2p_dialect_catalog(std::span<const RuleG2pLanguage> languages);

// The factories, one per language (each defined with its language).
std::optional<RuleG2pSelection> try_make_english_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_spanish_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_german_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_french_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_dutch_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_italian_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_russian_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_chinese_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_korean_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_vietnamese_rule_g2p(std::string_view dialect,
                                                             const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_japanese_rule_g2p(std::string_view dialect,
                                                           const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_arabic_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_portuguese_rule_g2p(std::string_view dialect,
                                                             const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_turkish_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_ukrainian_rule_g2p(std::string_view dialect,
                                                            const OstrevaneG2POptions& options);
std::optional<RuleG2pSelection> try_make_hindi_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options);

}  // namespace ostrevane_tts
