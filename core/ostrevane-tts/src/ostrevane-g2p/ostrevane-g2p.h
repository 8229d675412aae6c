#pragma once

// The one entry point of grapheme-to-phoneme conversion: built for one
// dialect id and one set of options, it asks the registry for the language
// converter of the dialect and turns texts into IPA with it.
//
// The options are not kept: whatever the converter needs it takes while it is
// built, so a caller's buffers in `options.files` need to live only until the
// constructor returns. One object serves one thread at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-options.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-registry.h"
#include "core/ostrevane-tts/src/ostrevane-g2p/rule-based-g2p.h"

namespace ostrevane_tts {

class OstrevaneG2P {
public:
    // Throws std::invalid_argument "empty dialect id" for a blank id,
    // std::runtime_error "OstrevaneG2P: unsupported dialect \"<id>\". ..." when
    // no language serves it, and every error of building the converter.
    OstrevaneG2P(std::string dialect, OstrevaneG2POptions options);
    ~OstrevaneG2P();
    OstrevaneG2P(OstrevaneG2P&& other) noexcept;
    OstrevaneG2P& operator=(OstrevaneG2P&& other) noexcept;
    OstrevaneG2P(const OstrevaneG2P&) = delete;
    OstrevaneG2P& operator=(const OstrevaneG2P&) = delete;

    // The IPA of the text; `words` is handed to the converter unchanged (may
    // be null). A moved-from object throws std::logic_error.
    std::string text_to_ipa(std::string_view text, std::vector<G2pWordTrace>* words = nullptr);

    // The converter's canonical id, such as "en_us" or "de-DE".
    const std::string& dialect() const { return dialect_; }
    std::optional<RuleG2pBackend> backend_kind() const { return backend_kind_; }

private:
    std::string dialect_;
    std::unique_ptr<RuleBasedG2p> backend_;
    std::optional<RuleG2pBackend> backend_kind_;
    bool log_profiling_ = false;
};

}  // namespace ostrevane_tts
