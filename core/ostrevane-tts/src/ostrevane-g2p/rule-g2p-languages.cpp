// The languages of the registry, one slot each. A language converter plugs in
// here and nowhere else.

#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"

namespace ostrevane_tts {

bool is_spanish_dialect(std::string_view id, bool narrow_obstruents) {
    const std::string canonical = canonical_spanish_dialect(id);
    if (canonical.empty()) return false;
    // The Spanish dialect resolver answers here once the Spanish converter is
    // built in (its std::invalid_argument counts as false).
    return false;
}

}  // namespace ostrevane_tts
