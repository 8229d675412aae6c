#pragma once

// The text lines of a language's manual pages (usr/share/man/<lang>/man1):
// each page unpacked with gzip, roff requests (lines that begin with "." or
// "'") dropped, escapes such as \fB, \(em and \- taken out. Empty when the
// pages are missing.

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

inline std::vector<std::string> man_page_lines(const std::filesystem::path& folder, size_t max_lines = 100000) {
    std::vector<std::string> lines;
    std::error_code error;
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".gz") pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    for (const auto& page : pages) {
        const std::string command = "gzip -dc '" + page.string() + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) continue;
        std::string line;
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            line += buffer;
            if (line.empty() || line.back() != '\n') continue;
            line.pop_back();
            if (!line.empty() && line[0] != '.' && line[0] != '\'') {
                std::string text = without_roff_escapes(line);
                if (!text.empty() && lines.size() < max_lines) lines.push_back(std::move(text));
            }
            line.clear();
        }
        pclose(pipe);
        if (lines.size() >= max_lines) break;
    }
    return lines;
}

}  // namespace ostrevane::testing
