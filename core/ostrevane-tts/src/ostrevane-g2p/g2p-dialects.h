#pragma once

// Dialect ids ("en_us", "es-MX", "pt_br"...): their one normal form, the
// Spanish form, and the Spanish test. Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace ostrevane_tts {

// Blanks (space, bytes 9-13) trimmed at both ends, "_" turned into "-", ASCII
// letters lower-cased; other bytes unchanged. A blank id gives "".
std::string normalize_dialect_id(std::string_view id);

// The ids in order and as given (untrimmed, case kept), without those whose
// normal form is empty or was met earlier in the list.
std::vector<std::string> normalize_dialect_ids(std::vector<std::string> ids);

// The form the Spanish dialect resolver expects: the normal form, and for an
// id that begins with "es-" the part after it up to the next "-" in upper
// case and everything after that "-" in lower case ("es_mx" gives "es-MX",
// "es-es-Distincion" gives "es-ES-distincion"). Other ids stay in normal form.
std::string canonical_spanish_dialect(std::string_view id);

// Whether the Spanish converter knows the dialect (an id of its table in the
// form canonical_spanish_dialect gives). A refusal of the resolver is false.
bool is_spanish_dialect(std::string_view id, bool narrow_obstruents);

}  // namespace ostrevane_tts
