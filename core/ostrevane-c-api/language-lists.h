#pragma once

// What the functions listing G2P and synthesis assets share: the caller's
// comma-separated language list, merging name lists without repeats, and
// the manifest group of synthesis assets under the synthesis base URL.

#include "core/ostrevane-c-api/dependency-json.h"

#include <string>
#include <vector>

namespace ostrevane_api {

// The download service's address followed by "/tts/" (with the "/").
const std::string& tts_base_url();

// The text cut at every ",", each piece trimmed of blanks and tabs, empty
// pieces dropped, repeats kept; null gives none.
std::vector<std::string> split_language_list(const char* languages);

// Appends each string of more that the list does not hold yet, in order.
void append_unique(std::vector<std::string>& list, const std::vector<std::string>& more);

// The synthesis assets' group: each URL is the base URL followed directly by
// the name.
DependencyGroup make_tts_dependency_group(const std::vector<std::string>& names);

}  // namespace ostrevane_api
