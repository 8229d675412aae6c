#pragma once

// Properties of what a G2P converter writes, for the tests of every language.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/ostrevane-utils/utf8-decoder.h"

namespace ostrevane::testing {

// The bytes of a text as C escapes, for a failure message.
inline std::string escaped_bytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Well-formed UTF-8 without a NUL byte, so that a C caller's strlen sees all
// of it: what every converter and fix-up writes, whatever it was given.
inline ::testing::AssertionResult is_clean_text(const std::string& output, std::string_view input = {}) {
    if (is_well_formed_utf8(output) && std::strlen(output.c_str()) == output.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << escaped_bytes(output) << "\", from \"" << escaped_bytes(input)
                                         << "\", is not well-formed UTF-8 without NUL";
}

// Whether the conversion of the words joined by single spaces is the words'
// own conversions joined by single spaces (a word that gives nothing adds
// nothing): so for a converter whose words do not change one another.
template <class Convert>
::testing::AssertionResult reads_word_by_word(Convert&& convert, const std::vector<std::string>& words) {
    std::string text;
    std::string expected;
    for (const std::string& word : words) {
        if (!text.empty()) text.push_back(' ');
        text += word;
        const std::string ipa = convert(word);
        if (ipa.empty()) continue;
        if (!expected.empty()) expected.push_back(' ');
        expected += ipa;
    }
    const std::string whole = convert(text);
    if (whole == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" gives \"" << whole << "\", its words \"" << expected
                                         << "\"";
}

// reads_word_by_word over the words in groups of `group`.
template <class Convert>
::testing::AssertionResult reads_word_by_word_in_groups(Convert&& convert, const std::vector<std::string>& words,
                                                        size_t group = 7) {
    for (size_t begin = 0; begin < words.size(); begin += group) {
        const std::vector<std::string> some(words.begin() + begin,
                                            words.begin() + std::min(words.size(), begin + group));
        if (::testing::AssertionResult result = reads_word_by_word(convert, some); !result) return result;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ostrevane::testing
