#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrevane::testing {

// Writes a game log the way the game does: lines appended one at a time, each
// behind the log's own prefix, in binary so the bytes are exactly those given.
// The file is made by the first write, not by the constructor, so a test can
// start before the log exists.
class KcdLog {
public:
    explicit KcdLog(std::filesystem::path path, std::string prefix = "<12:00:00> [Lua] ");

    const std::filesystem::path& path() const { return path_; }

    // The prefix, the text and a line feed.
    KcdLog& line(std::string_view text);
    // The prefix, "BRIDGE " and the text, and a line feed.
    KcdLog& bridge(std::string_view text);
    // The prefix, the text, a carriage return and a line feed.
    KcdLog& crlf_line(std::string_view text);
    // Bytes as they are: an unfinished line, or the end of one.
    KcdLog& raw(std::string_view bytes);

    // The game started again: the same file, cut to nothing, then `bytes`.
    KcdLog& restart(std::string_view bytes = {});
    // A new file put in place of the old one (written beside it and renamed
    // over it), holding `bytes`.
    KcdLog& replace(std::string_view bytes);

    // "CSystem::Quit invoked" behind the prefix.
    KcdLog& quit();

    // The mod's common lines; `fields` are its blank-separated key=value words.
    KcdLog& begin(std::string_view npc, std::string_view fields = {});
    KcdLog& look(std::string_view npc, std::string_view fields = {});
    KcdLog& said(std::string_view words);
    KcdLog& picked(int row, std::string_view key, std::string_view text = {});
    KcdLog& played(int turn);
    KcdLog& left();

private:
    std::filesystem::path path_;
    std::string prefix_;
};

}  // namespace ostrevane::testing
