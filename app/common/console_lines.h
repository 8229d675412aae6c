#pragma once

// Whole lines on the console: what any thread writes to std::cout and
// std::cerr reaches the screen, and the --log copy, one whole line at a time,
// whatever the other threads write meanwhile.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrevane {

// The order of many writers' lines on the places that show them. A writer
// hands over whole lines, or at a flush what it has of a line it has not
// ended (a prompt, a reply written piece by piece). A place that shows one
// writer's unended line and gets another writer's line ends the first where
// it stands, shows the other, and once that is whole shows the unended line
// again, so that its writer goes on after it: no writer's line is ever cut by
// another's. A writer's two streams count as two writers. Any thread may
// call; one lock orders every place, and the places' Emit is called under it
// (so it must not write to std::cout or std::cerr).
class ConsoleLines {
public:
    using Emit = std::function<void(std::string_view bytes)>;
    enum Stream { out = 0, err = 1 };

    struct Place {
        Emit emit;           // takes the bytes in the order they are shown
        bool out = false;    // shows standard output
        bool err = false;    // shows standard error
        bool typing = false; // a terminal that shows what is typed, and so the line end that ends it
    };

    explicit ConsoleLines(std::vector<Place> places);
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    void add_place(Place place);
    // Writer `who` writes the bytes on stream s.
    void write(std::uint64_t who, Stream s, std::string_view bytes);
    // The writer's unended lines were ended by a typed line's end, on the
    // places that show typing; elsewhere they stay as they are.
    void typed_line_ended(std::uint64_t who);
    // The writer writes no more: its unended lines are not shown again, and
    // the next line shown after one begins a line of its own.
    void forget(std::uint64_t who);
    // Held by one who writes to a standard stream below these lines.
    std::mutex& mutex() { return mutex_; }

private:
    struct Shown {
        std::uint64_t who;  // writer and stream
        std::string text;   // the line so far
    };
    struct Shows {
        Place place;
        std::optional<Shown> open;      // the unended line the place ends with
        std::vector<Shown> broken_off;  // unended lines another's line came between, latest last

        void put(std::uint64_t who, std::string_view bytes);
        // With the place's line ended, the latest line broken off comes back.
        void show_broken_off(std::string& shown);
        // Drops the writer's unended line; `at_cursor` ends it with a line end.
        void drop(std::uint64_t who, bool at_cursor);
    };

    std::mutex mutex_;
    std::vector<Shows> places_;
};

// Puts std::cout and std::cerr on one ConsoleLines over the buffers they had,
// each thread's bytes kept until its line ends or the stream is flushed.
// std::cerr then flushes at its line ends, not after every output. Called
// once at the start, before a second thread writes; both stay until the
// process ends. C stdio output of the process goes around it.
void keep_console_lines_whole();

// Adds the --log copy of both streams, every line stamped with the time (see
// LogSink); keeps the lines whole first if that was not done.
void copy_console_lines_to(std::FILE* log_file);

// Tells the console that the calling thread's typed line has come, and with
// it, on a terminal, the line end that ends its prompt.
void typed_line_came();

// A lock on the console's lines while it is held, for writes to standard
// output's descriptor below them; holds nothing when the lines are not kept.
std::unique_lock<std::mutex> hold_console_lines();

}  // namespace ostrevane
