#include "app/front/batch_lines.h"

#include <stdexcept>

namespace ostrevane {

bool next_batch_line(std::istream& in, std::string& line, std::size_t& number) {
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        return true;
    }
    return false;
}

RenderJob parse_render_line(const std::string& line) {
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
    const char* lack = tab1 == std::string::npos   ? "it has one field"
                       : tab2 == std::string::npos ? "it has only two fields"
                       : tab2 + 1 == line.size()   ? "its text is empty"
                                                   : nullptr;
    if (lack != nullptr)
        throw std::runtime_error(std::string(lack) + " (--render lines are voice, tab, wav path, tab, text)");
    return {line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)};
}

BakeJob parse_bake_line(const std::string& line) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab + 1 >= line.size())
        throw std::runtime_error("--bake-phrases lines are actor, tab, text");
    return {line.substr(0, tab), line.substr(tab + 1)};
}

}  // namespace ostrevane
