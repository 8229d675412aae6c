/*
 * Brings dialect ids into one comparable form. The other two functions build on
 * normalize_dialect_id, so case, outer blanks and "_" versus "-" make no difference to a match.
 */
#include "core/ostrevane-tts/src/ostrevane-g2p/g2p-dialects.h"

#include <set>

#include "core/ostrevane-tts/src/ostrevane-g2p/utf8-utils.h"

namespace ostrevane_tts {

std::string normalize_dialect_id(std::string_view id) {
    std::string out = trim_blanks(id);
    for (char& c : out) {
        if (c == '_') c = '-';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::vector<std::string> normalize_dialect_ids(std::vector<std::string> ids) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (std::string& id : ids) {
        std::string normal = normalize_dialect_id(id);
        // The set holds normal forms while the output keeps the caller's spelling: "en_US"
        // followed by "EN-us" leaves just "en_US".
        if (normal.empty() || !seen.insert(std::move(normal)).second) continue;
        out.push_back(std::move(id));
    }
    return out;
}

std::string canonical_spanish_dialect(std::string_view id) {
    std::string out = normalize_dialect_id(id);
    if (out.size() < 3 || out.compare(0, 3, "es-") != 0) return out;
    // Starts after "es-" and changes letters alone, so the digits of "es-419" stay as they are.
    size_t i = 3;
    for (; i < out.size() && out[i] != '-'; ++i)
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    // The normal form is lower case already, so what follows a second "-"
    // stays as it is.
    return out;
}

}  // namespace ostrevane_tts
