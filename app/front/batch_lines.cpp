#include "app/front/batch_lines.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/common/system_text.h"
#include "app/voice/speaker.h"

namespace ostrevane {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The row cut at its first N - 1 tabs, the last field (the text) keeping the
// tabs after them. `form` says what a row of that kind holds.
template <std::size_t N>
std::array<std::string, N> split_row(const std::string& line, const char* form) {
    static_assert(N == 2 || N == 3);
    // A NUL would end the text and the path where the system reads them, so
    // the row would speak and write less than it says.
    if (line.find('\0') != std::string::npos) throw std::runtime_error("it holds a NUL byte");
    std::array<std::string, N> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            throw std::runtime_error(std::string(i == 0 ? "it has one field" : "it has only two fields") + " (" +
                                     form + ")");
        fields[i] = line.substr(start, tab - start);
        start = tab + 1;
    }
    if (start == line.size()) throw std::runtime_error(std::string("its text is empty (") + form + ")");
    fields[N - 1] = line.substr(start);
    if (fields[N - 1].size() > kMaxWholeLineBytes)
        throw std::runtime_error("its text has " + std::to_string(fields[N - 1].size()) + " bytes, more than the " +
                                 std::to_string(kMaxWholeLineBytes) + " a line may have");
    return fields;
}

}  // namespace

bool next_batch_line(std::istream& in, std::string& line, std::size_t& number) {
    while (std::getline(in, line)) {
        // Several Windows editors start a UTF-8 file with the mark.
        if (++number == 1 && line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        return true;
    }
    return false;
}

RenderJob parse_render_line(const std::string& line) {
    auto [voice, wav, text] = split_row<3>(line, "--render lines are voice, tab, wav path, tab, text");
    return {std::move(voice), utf8_path(wav), std::move(text)};
}

BakeJob parse_bake_line(const std::string& line) {
    auto [actor, text] = split_row<2>(line, "--bake-phrases lines are actor, tab, text");
    return {std::move(actor), std::move(text)};
}

}  // namespace ostrevane
