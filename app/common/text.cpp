/*
 * Trims, lowercases, squeezes and splits text by looking at one byte at a time. The ASCII
 * characters searched for never occur inside a multi-byte UTF-8 character, so those pass through
 * whole. No state is kept between calls.
 */
#include "app/common/text.h"

#include <vector>

namespace ostrevane {

// The result is a view into the caller's text and is valid only while that text lives.
std::string_view trim(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string squash(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool gap = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // A blank is only noted, and written before the next kept byte; leading and trailing
            // runs therefore never reach the output.
            gap = !out.empty();
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    return out;
}

std::vector<std::string> split_paragraphs(std::string_view text) {
    std::vector<std::string> out;
    std::string piece;
    auto finish = [&] {
        const std::string_view trimmed = trim(piece, kBlanks);
        if (!trimmed.empty()) out.emplace_back(trimmed);
        piece.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            std::size_t j = i + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r')) ++j;
            if (j < text.size() && text[j] == '\n') {
                finish();
                // Resumes after the second newline: in "One.\n  \t\nTwo." i goes from 4 to 9.
                // Further newlines join the next piece and are trimmed off.
                i = j + 1;
                continue;
            }
        }
        piece += c;
        ++i;
    }
    finish();
    return out;
}

}  // namespace ostrevane
