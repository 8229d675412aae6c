#pragma once

// The text lines of a language's manual pages (usr/share/man/<lang>/man1):
// the pages unpacked by the build, roff requests (lines that begin with "." or
// "'") dropped, escapes such as \fB, \(em and \- taken out. Empty when the
// pages are missing.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrevane::testing {

inline std::string without_roff_escapes(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\') {
            out.push_back(line[i]);
            continue;
        }
        if (i + 1 >= line.size()) break;
        const char kind = line[i + 1];
        if (kind == 'f' || kind == 's' || kind == '*') i += 2;  // \fB, \s0, \*x: one more byte
        else if (kind == '(') i += 3;                           // \(em
        else i += 1;                                            // \- \e \& ...
        if (kind == '-') out.push_back('-');
    }
    return out;
}

// The pages of `folder` as the build unpacked them (fixtures/onnx/man).
inline std::vector<std::string> man_page_lines(const std::filesystem::path& folder, size_t max_lines = 100000) {
    const std::filesystem::path unpacked = std::filesystem::path(OSTREVANE_FIXTURE_DIR) / "onnx" / "man" /
        (folder.parent_path().filename().string() + "_" + folder.filename().string() + ".roff");
    std::vector<std::string> lines;
    std::ifstream in(unpacked, std::ios::binary);
    for (std::string line; lines.size() < max_lines && std::getline(in, line);) {
        if (!line.empty() && line[0] != '.' && line[0] != '\'') {
            std::string text = without_roff_escapes(line);
            if (!text.empty()) lines.push_back(std::move(text));
        }
    }
    return lines;
}

}  // namespace ostrevane::testing
