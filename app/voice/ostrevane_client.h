#pragma once

// The small pieces the voice and the ear share at the speech library's C
// interface: its failure codes as exceptions, and name/value pairs packed
// into its option array.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ostrevane.h"

namespace ostrevane {

// A failure of the interface, carrying the interface's text for its code.
class OstrevaneException : public std::runtime_error {
public:
    explicit OstrevaneException(const std::string& text) : std::runtime_error(text) {}
    // The interface's text for the code, or "Unknown error" without one.
    static OstrevaneException from_code(int code);
};

using OptionPairs = std::vector<std::pair<std::string, std::string>>;

// Owns the texts the options point at; valid while it lives, not copyable.
struct PackedOptions {
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::vector<ApiOption> options;
    PackedOptions() = default;
    PackedOptions(const PackedOptions&) = delete;
    PackedOptions& operator=(const PackedOptions&) = delete;
    PackedOptions(PackedOptions&&) = default;
    const ApiOption* data() const { return options.empty() ? nullptr : options.data(); }
    size_t size() const { return options.size(); }
};

// "spelling_model_path" first when that path is not empty, then the pairs in
// their order.
PackedOptions pack_options(const std::string& spelling_model_path, const OptionPairs& pairs);

}  // namespace ostrevane
