#pragma once

// Names for the cases of a parameterised test, so that the test's name says
// which case it runs rather than printing the parameter's bytes.

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace ostrevane::testing {

// The case's index and '_', then the letters and digits of its text, every
// run of other bytes written as one '_'; at most 48 characters.
inline std::string case_name(std::size_t index, std::string_view text) {
    std::string name = std::to_string(index) + "_";
    for (const char c : text) {
        if (name.size() >= 48) break;
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name.push_back(c);
        } else if (name.back() != '_') {
            name.push_back('_');
        }
    }
    while (name.back() == '_') name.pop_back();
    return name;
}

}  // namespace ostrevane::testing
