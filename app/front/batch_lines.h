#pragma once

// The batch files of --render and --bake-phrases: one job a line, a UTF-8
// byte order mark at the file's start and one carriage return at a line's
// end dropped, empty lines and "#" lines skipped.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <string>

namespace ostrevane {

// The next line that holds work; false at the end of the input. `number`
// counts every line read, skipped ones included, so it ends as that line's
// number in the file, from 1 (start it at 0: the byte order mark is looked
// for only then).
bool next_batch_line(std::istream& in, std::string& line, std::size_t& number);

// --render: voice, tab, WAV path, tab, text (the text keeps further tabs).
struct RenderJob {
    std::string voice;
    std::filesystem::path wav;  // from the row's UTF-8
    std::string text;
};
// Throws std::runtime_error naming what is wrong with the line: "it holds a
// NUL byte"; "it has one field", "it has only two fields" or "its text is
// empty", then " (--render lines are voice, tab, wav path, tab, text)"; or,
// for a text longer than a line made whole may be (kMaxWholeLineBytes),
// "its text has N bytes, more than the M a line may have".
RenderJob parse_render_line(const std::string& line);

// --bake-phrases: actor, tab, text.
struct BakeJob {
    std::string actor;
    std::string text;
};
// Throws std::runtime_error as parse_render_line does, the form being
// " (--bake-phrases lines are actor, tab, text)".
BakeJob parse_bake_line(const std::string& line);

}  // namespace ostrevane
