#pragma once

// The batch files of --render and --bake-phrases: one job a line, one
// carriage return at a line's end dropped, empty lines and "#" lines skipped.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>

namespace ostrevane {

// The next line that holds work; false at the end of the input. `number`
// counts every line read, skipped ones included, so it ends as that line's
// number in the file, from 1 (start it at 0).
bool next_batch_line(std::istream& in, std::string& line, std::size_t& number);

// --render: voice, tab, WAV path, tab, text (the text keeps further tabs).
struct RenderJob {
    std::string voice;
    std::filesystem::path wav;
    std::string text;
};
// Throws std::runtime_error naming what the line lacks: "it has one field",
// "it has only two fields" or "its text is empty", then " (--render lines are
// voice, tab, wav path, tab, text)".
RenderJob parse_render_line(const std::string& line);

// --bake-phrases: actor, tab, text.
struct BakeJob {
    std::string actor;
    std::string text;
};
// Throws std::runtime_error "--bake-phrases lines are actor, tab, text" for a
// line without a tab or with no text.
BakeJob parse_bake_line(const std::string& line);

}  // namespace ostrevane
