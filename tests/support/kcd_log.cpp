/*
 * Appends text to a log file on disk, opening and closing the file for each write so that another
 * reader sees the bytes as soon as a call returns. The named events build their text, pass through
 * bridge and line to gain the prefix and line feed, and end in raw; restart and replace skip the
 * prefix. Calls return the object, so they chain.
 */
#include "tests/support/kcd_log.h"

#include <fstream>
#include <stdexcept>

namespace ostrevane::testing {

namespace {

void put(const std::filesystem::path& path, std::string_view bytes, std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only at that point still shows in the
    // stream state tested next.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

KcdLog::KcdLog(std::filesystem::path path, std::string prefix)
    : path_(std::move(path)), prefix_(std::move(prefix)) {}

KcdLog& KcdLog::line(std::string_view text) { return raw(prefix_ + std::string(text) + "\n"); }

KcdLog& KcdLog::bridge(std::string_view text) { return line("BRIDGE " + std::string(text)); }

KcdLog& KcdLog::crlf_line(std::string_view text) { return raw(prefix_ + std::string(text) + "\r\n"); }

KcdLog& KcdLog::raw(std::string_view bytes) {
    put(path_, bytes, std::ios::app);
    return *this;
}

KcdLog& KcdLog::restart(std::string_view bytes) {
    put(path_, bytes, std::ios::trunc);
    return *this;
}

KcdLog& KcdLog::replace(std::string_view bytes) {
    std::filesystem::path fresh = path_;
    // += extends the file name where / would add a folder: "game.log" becomes "game.log.new" in
    // the same folder, which keeps the rename within one file system.
    fresh += ".new";
    put(fresh, bytes, std::ios::trunc);
    std::filesystem::rename(fresh, path_);
    return *this;
}

KcdLog& KcdLog::quit() { return line("CSystem::Quit invoked"); }

namespace {

// Empty fields leave no trailing blank: npc "anna" with "met=1" gives "begin npc=anna met=1".
std::string with_fields(std::string head, std::string_view fields) {
    if (!fields.empty()) head += " " + std::string(fields);
    return head;
}

}  // namespace

KcdLog& KcdLog::begin(std::string_view npc, std::string_view fields) {
    return bridge(with_fields("begin npc=" + std::string(npc), fields));
}

KcdLog& KcdLog::look(std::string_view npc, std::string_view fields) {
    return bridge(with_fields("look npc=" + std::string(npc), fields));
}

KcdLog& KcdLog::said(std::string_view words) { return bridge("said " + std::string(words)); }

KcdLog& KcdLog::picked(int row, std::string_view key, std::string_view text) {
    std::string body = "picked " + std::to_string(row) + " " + std::string(key);
    if (!text.empty()) body += " -- " + std::string(text);
    return bridge(body);
}

KcdLog& KcdLog::played(int turn) { return bridge("played turn=" + std::to_string(turn)); }

KcdLog& KcdLog::left() { return bridge("left"); }

}  // namespace ostrevane::testing
