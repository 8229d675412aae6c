/*
 * Turns a caller's dialect id into one owned converter and passes each text through it. The
 * constructor trims and normalizes the id, has the registry pick and build the converter, and
 * keeps what comes back; text_to_ipa then only forwards, with log lines after the call when
 * profiling is on. Moving hands the converter over and leaves a null pointer behind, which
 * text_to_ipa checks before use.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/ostrevane-g2p.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"
#include "core/ostrevane-utils/log-utils.h"

namespace ostrevane_tts {

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whole milliseconds, cut toward zero: 1,999,999 ns gives 1.
long long elapsed_ms(int64_t start_ns) { return static_cast<long long>((now_ns() - start_ns) / 1000000); }

// At most `limit` bytes of the text, and whether it was cut.
int cut_length(std::string_view text, size_t limit) { return static_cast<int>(std::min(text.size(), limit)); }
const char* cut_marker(std::string_view text, size_t limit) { return text.size() > limit ? "..." : ""; }

}  // namespace

OstrevaneG2P::OstrevaneG2P(std::string dialect, OstrevaneG2POptions options) {
    const int64_t start = now_ns();
    log_profiling_ = options.log_profiling;
    // The error below quotes the trimmed id with its case kept; only the registry gets the normal
    // form.
    const std::string trimmed = trim_blanks(dialect);
    if (trimmed.empty()) throw std::invalid_argument("empty dialect id");
    std::optional<RuleG2pSelection> selection = make_rule_g2p(normalize_dialect_id(trimmed), options);
    if (!selection)
        throw std::runtime_error("OstrevaneG2P: unsupported dialect \"" + trimmed +
                                 "\". Only rule-based locales are supported (e.g. en_us, en_gb, es-MX, de, fr, nl, "
                                 "it, ru, zh, ko, vi, ja, ar, pt_br, tr, uk, hi); see dialect_uses_rule_based_g2p() "
                                 "and rule_based_g2p_dialect_catalog().");
    // The id reported later is the converter's canonical one, not what the caller wrote: "british"
    // becomes "en_gb".
    dialect_ = std::move(selection->dialect);
    backend_ = std::move(selection->g2p);
    backend_kind_ = selection->backend;
    if (log_profiling_) {
        ostrevane_log(__FILE__, __LINE__, "OstrevaneG2P", "OstrevaneG2P: dialect='%s', rule backend=%s",
                      dialect_.c_str(), rule_g2p_backend_name(*backend_kind_));
        ostrevane_log(__FILE__, __LINE__, "OstrevaneG2P", "g2p_init took %lld milliseconds", elapsed_ms(start));
    }
}

OstrevaneG2P::~OstrevaneG2P() = default;

// Only the id and the pointer are moved out; backend_kind_ is copied, so a moved-from object still
// reports its kind.
OstrevaneG2P::OstrevaneG2P(OstrevaneG2P&& other) noexcept
    : dialect_(std::move(other.dialect_)),
      backend_(std::move(other.backend_)),
      backend_kind_(other.backend_kind_),
      log_profiling_(other.log_profiling_) {}

OstrevaneG2P& OstrevaneG2P::operator=(OstrevaneG2P&& other) noexcept {
    // Without this check the reset below would destroy the converter being assigned to itself.
    if (this == &other) return *this;
    backend_.reset();
    dialect_ = std::move(other.dialect_);
    backend_ = std::move(other.backend_);
    backend_kind_ = other.backend_kind_;
    log_profiling_ = other.log_profiling_;
    return *this;
}

std::string OstrevaneG2P::text_to_ipa(std::string_view text, std::vector<G2pWordTrace>* words) {
    // The clock is read only for the profiling line.
    const int64_t start = log_profiling_ ? now_ns() : 0;
    if (!backend_) throw std::logic_error("OstrevaneG2P: no backend initialized");
    std::string ipa = backend_->text_to_ipa(std::string(text), words);
    if (log_profiling_) {
        // A string_view need not end in a zero byte, so the precision bounds the read to min(size,
        // 200) bytes.
        ostrevane_log(__FILE__, __LINE__, "text_to_ipa", "OstrevaneG2P: text_to_ipa input='%.*s'%s",
                      cut_length(text, 200), text.data(), cut_marker(text, 200));
        ostrevane_log(__FILE__, __LINE__, "text_to_ipa", "OstrevaneG2P: text_to_ipa IPA output='%.*s'%s",
                      cut_length(ipa, 500), ipa.data(), cut_marker(ipa, 500));
        ostrevane_log(__FILE__, __LINE__, "text_to_ipa", "g2p_text_to_ipa took %lld milliseconds", elapsed_ms(start));
    }
    return ipa;
}

}  // namespace ostrevane_tts
