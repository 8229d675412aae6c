/*
 * Walks the language slots to pick a converter for a dialect id, to test whether one exists, or to
 * list the accepted ids. Each function has a form that takes its own slot list, and the short form
 * passes the built-in one. Both id functions normalize first, so slots see one spelling, but a
 * blank id throws when building and is merely false when asking.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"

#include <stdexcept>

namespace ostrevane_tts {

std::optional<RuleG2pSelection> make_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    return make_rule_g2p(dialect, options, rule_g2p_languages());
}

std::optional<RuleG2pSelection> make_rule_g2p(std::string_view dialect, const OstrevaneG2POptions& options,
                                              std::span<const RuleG2pLanguage> languages) {
    const std::string normal = normalize_dialect_id(dialect);
    if (normal.empty()) throw std::invalid_argument("empty dialect id");
    for (const RuleG2pLanguage& language : languages) {
        if (language.factory == nullptr) continue;
        std::optional<RuleG2pSelection> selection;
        if (language.backend == RuleG2pBackend::Spanish) {
            // A Spanish id the dialect resolver does not know is not Spanish.
            try {
                selection = language.factory(normal, options);
            } catch (const std::invalid_argument&) {
                continue;
            }
        } else {
            selection = language.factory(normal, options);
        }
        // The first match ends the walk, so an id that two languages accept goes to the earlier
        // slot.
        if (selection) return selection;
    }
    return std::nullopt;
}

bool dialect_uses_rule_based_g2p(std::string_view dialect, const OstrevaneG2POptions& options) {
    return dialect_uses_rule_based_g2p(dialect, options, rule_g2p_languages());
}

bool dialect_uses_rule_based_g2p(std::string_view dialect, const OstrevaneG2POptions& options,
                                 std::span<const RuleG2pLanguage> languages) {
    const std::string normal = normalize_dialect_id(dialect);
    if (normal.empty()) return false;
    // Relies on the matcher alone and never calls the factory, so a slot's two functions must
    // accept the same ids for this answer to agree with make_rule_g2p.
    for (const RuleG2pLanguage& language : languages)
        if (language.serves != nullptr && language.serves(normal, options)) return true;
    return false;
}

RuleG2pDialectCatalog rule_based_g2p_dialect_catalog() { return rule_based_g2p_dialect_catalog(rule_g2p_languages()); }

RuleG2pDialectCatalog rule_based_g2p_dialect_catalog(std::span<const RuleG2pLanguage> languages) {
    RuleG2pDialectCatalog catalog;
    for (const RuleG2pLanguage& language : languages)
        if (language.dialect_ids != nullptr) catalog.emplace_back(language.backend, language.dialect_ids());
    return catalog;
}

}  // namespace ostrevane_tts
