/*
 * Turns the speech library's C conventions into C++ ones, so that callers get exceptions for
 * failure codes and an option array backed by owned strings.
 */
#include "app/voice/ostrevane_client.h"

namespace ostrevane {

OstrevaneException OstrevaneException::from_code(int code) {
    const char* text = ostrevane_error_to_string(code);
    return OstrevaneException(text ? text : "Unknown error");
}

PackedOptions pack_options(const std::string& spelling_model_path, const OptionPairs& pairs) {
    PackedOptions packed;
    const size_t n = pairs.size() + (spelling_model_path.empty() ? 0 : 1);
    packed.names.reserve(n);
    packed.values.reserve(n);
    packed.options.reserve(n);
    if (!spelling_model_path.empty()) {
        packed.names.emplace_back("spelling_model_path");
        packed.values.push_back(spelling_model_path);
    }
    for (const auto& [name, value] : pairs) {
        packed.names.push_back(name);
        packed.values.push_back(value);
    }
    // Pointers are taken only once both string lists are full, since a growing list could move its
    // texts. Moving the finished struct hands over the lists' storage, so they stay good.
    for (size_t i = 0; i < n; ++i) packed.options.push_back(ApiOption{packed.names[i].c_str(), packed.values[i].c_str()});
    return packed;
}

}  // namespace ostrevane
