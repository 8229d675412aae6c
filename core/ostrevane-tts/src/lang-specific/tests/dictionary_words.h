#pragma once

// Every tenth word of a system word list: one word a line, or a hunspell
// dictionary (the text before "/" of each line after the first). Empty when
// the file is missing.

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace ostrevane::testing {

inline std::vector<std::string> dictionary_words(const char* path, bool hunspell) {
    std::ifstream in(path);
    std::vector<std::string> words;
    size_t line_number = 0;
    for (std::string line; std::getline(in, line); ++line_number) {
        if (hunspell && line_number == 0) continue;
        if (line_number % 10 != 0) continue;
        line = line.substr(0, line.find('/'));
        if (!line.empty()) words.push_back(line);
    }
    return words;
}

}  // namespace ostrevane::testing
