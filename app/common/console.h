#pragma once

// Console output: one formatted-print helper, and the --log file that copies
// both standard streams with a time stamp on every line; the typed input; and
// what the standard streams are.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace ostrevane {

void say_text(const char* text);
void say_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a 2048-byte buffer (longer output is cut at 2047 bytes), writes
// it to standard output and flushes. Adds no line end of its own. Without
// arguments the text is written as it is: a percent sign stays.
template <typename... A>
void say(const char* format, A... args) {
    if constexpr (sizeof...(A) == 0) {
        say_text(format);
    } else {
        say_format(format, args...);
    }
}

// The --log file that copies both streams (copy_console_lines_to in
// console_lines.h). Every write is whole under the mutex, so the bytes of two
// writes never mix in the file.
struct LogSink {
    explicit LogSink(std::FILE* log_file) : file(log_file) {}
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Writes n bytes, each line stamped with the local time as HH:MM:SS.mmm
    // when its first byte arrives. n of 0 or less writes nothing.
    void write(const char* bytes, std::streamsize n);
    void flush();

    std::FILE* file;  // never closed: the sink lives until the process ends
    std::mutex mutex;
    bool at_line_start = true;
};

// Reads the next line the user types on standard input, without its line
// end, as UTF-8; false once input has ended. On Windows a console is read as
// UTF-16 (its input code page cannot carry every letter); from a pipe or a
// file, and on other systems, the bytes come as they are. A line typed on a
// terminal tells the console lines that its line end ended the prompt. One
// thread reads.
bool read_typed_line(std::string& line);

// Console input read as UTF-16 pieces, handed out as UTF-8 lines. A piece
// may end anywhere, inside a line end or between the two halves of a
// surrogate pair; a half without its other half becomes U+FFFD.
class Utf16Lines {
public:
    void add(const char16_t* units, std::size_t count);
    // The next whole line, without its "\n" or "\r\n"; nothing until one has
    // come, or once the input has ended (the console's Ctrl+Z at the start of
    // a line).
    std::optional<std::string> next();
    // Once input has ended: what was typed after the last line end, if anything.
    std::optional<std::string> rest();
    bool ended() const { return ended_; }

private:
    std::u16string pending_;
    bool ended_ = false;
};

// Opens the null device on each of standard input, output and error that the
// process was started without, so that no file the process opens later
// takes its place (and gets the program's output); notes whether standard
// output was closed. Called once, before anything opens a file.
void hold_standard_streams();

// True when the process was started with its standard output closed.
bool standard_output_closed();

// True when `path` names this process's own standard output: through the
// link of its descriptor (/dev/stdout, /dev/fd/1, /proc/self/fd/1), also when
// standard output was closed, or as the file it is open on.
bool names_standard_output(const std::filesystem::path& path);

// Writes the bytes to standard output's own descriptor, below std::cout and
// the --log copy, after flushing what the streams hold, with no console line
// coming between. False when standard output was closed or a write failed.
bool write_standard_output(std::string_view bytes);

// True when standard output and standard error go to one place: the same
// terminal, or the same file or pipe.
bool standard_streams_share_a_place();

// True when the standard stream of that number (0 input, 1 output, 2 error)
// is a terminal.
bool standard_stream_is_terminal(int number);

// Makes standard output and standard error carry the program's UTF-8 text as
// written: on Windows it sets the console's output code page and keeps line
// ends as they are; elsewhere nothing needs doing.
void use_utf8_console();

}  // namespace ostrevane
