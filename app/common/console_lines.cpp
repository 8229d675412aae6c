#include "app/common/console_lines.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <streambuf>

#include "app/common/console.h"
#include "core/ostrevane-utils/per-thread.h"

namespace ostrevane {

namespace {

std::uint64_t key(std::uint64_t who, ConsoleLines::Stream s) { return who * 2 + static_cast<std::uint64_t>(s); }

// The writer of a line left unended by a writer that writes no more.
constexpr std::uint64_t kGone = ~std::uint64_t{0};

// Of an unended line, at most its last this many bytes are kept to be shown
// again after another's line.
constexpr std::size_t kLongestShownAgain = 64 * 1024;

// Keeps the line's last kLongestShownAgain bytes, from a character's start.
void keep_tail(std::string& line) {
    if (line.size() <= kLongestShownAgain) return;
    std::size_t from = line.size() - kLongestShownAgain;
    while (from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) ++from;
    line.erase(0, from);
}

}  // namespace

ConsoleLines::ConsoleLines(std::vector<Place> places) {
    for (Place& place : places) add_place(std::move(place));
}

void ConsoleLines::add_place(Place place) {
    std::lock_guard lock(mutex_);
    places_.push_back(Shows{std::move(place), std::nullopt, {}});
}

void ConsoleLines::write(std::uint64_t who, Stream s, std::string_view bytes) {
    if (bytes.empty()) return;
    std::lock_guard lock(mutex_);
    for (Shows& shows : places_)
        if (s == out ? shows.place.out : shows.place.err) shows.put(key(who, s), bytes);
}

void ConsoleLines::typed_line_ended(std::uint64_t who) {
    std::lock_guard lock(mutex_);
    for (Shows& shows : places_) {
        if (!shows.place.typing) continue;
        shows.drop(key(who, out), false);
        shows.drop(key(who, err), false);
    }
}

void ConsoleLines::forget(std::uint64_t who) {
    std::lock_guard lock(mutex_);
    for (Shows& shows : places_) {
        shows.drop(key(who, out), true);
        shows.drop(key(who, err), true);
    }
}

void ConsoleLines::Shows::put(std::uint64_t who, std::string_view bytes) {
    std::string shown;
    if (open && open->who != who) {
        shown += '\n';
        if (open->who != kGone) broken_off.push_back(std::move(*open));
        open.reset();
    }
    if (!open) {
        const auto mine =
            std::find_if(broken_off.begin(), broken_off.end(), [&](const Shown& s) { return s.who == who; });
        if (mine != broken_off.end()) {
            open = std::move(*mine);
            broken_off.erase(mine);
            shown += open->text;
        } else {
            open = Shown{who, {}};
        }
    }
    shown += bytes;
    const std::size_t end = bytes.rfind('\n');
    if (end == std::string_view::npos) open->text += bytes;
    else open->text.assign(bytes.substr(end + 1));
    keep_tail(open->text);
    if (open->text.empty()) {
        open.reset();
        show_broken_off(shown);
    }
    place.emit(shown);
}

void ConsoleLines::Shows::show_broken_off(std::string& shown) {
    if (broken_off.empty()) return;
    open = std::move(broken_off.back());
    broken_off.pop_back();
    shown += open->text;
}

void ConsoleLines::Shows::drop(std::uint64_t who, bool at_cursor) {
    std::string shown;
    std::erase_if(broken_off, [&](const Shown& s) { return s.who == who; });
    if (open && open->who == who) {
        if (at_cursor && broken_off.empty()) {
            // Ended by whoever writes next, so that the last bytes of a
            // process stay as they were written.
            open->who = kGone;
        } else {
            if (at_cursor) shown += '\n';
            open.reset();
            show_broken_off(shown);
        }
    }
    if (!shown.empty()) place.emit(shown);
}

namespace {

// Past this many bytes without a line end, what a writer has goes out as it
// is, so that a writer that never ends its line holds no more.
constexpr std::size_t kLongestHeld = 64 * 1024;

ConsoleLines* installed = nullptr;  // set once, before a second thread writes; never freed
std::atomic<std::uint64_t> next_writer{1};

// What the calling thread has written of lines it has not ended, one per
// stream. Once it is destroyed (the thread is ending) bytes go out at once.
// The main thread's stays to the end, where the streams' last flush writes
// what it holds.
thread_local bool held_gone = false;
struct Held {
    std::uint64_t who = next_writer.fetch_add(1);
    std::string text[2];
    ~Held() {
        held_gone = true;
        if (installed == nullptr) return;
        for (int s = 0; s < 2; ++s) installed->write(who, static_cast<ConsoleLines::Stream>(s), text[s]);
        installed->forget(who);
    }
};
Held& held() {
    static PerThread<Held> per_thread;
    return per_thread.get();
}

// The buffer of std::cout or std::cerr: keeps no buffer area, so every byte
// comes to xsputn or overflow, where each thread's bytes wait for their line
// end.
class LineBuffer : public std::streambuf {
public:
    LineBuffer(ConsoleLines& lines, ConsoleLines::Stream stream) : lines_(lines), stream_(stream) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char byte = traits_type::to_char_type(ch);
        xsputn(&byte, 1);
        return ch;
    }

    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        if (n <= 0) return 0;
        const std::string_view given(bytes, static_cast<std::size_t>(n));
        if (held_gone) {
            lines_.write(0, stream_, given);
            return n;
        }
        Held& h = held();
        std::string& text = h.text[stream_];
        // What is held has no line end, so only the new bytes are searched.
        const std::size_t end = given.rfind('\n');
        text += given;
        if (end != std::string_view::npos) {
            const std::size_t through = text.size() - given.size() + end + 1;
            lines_.write(h.who, stream_, std::string_view(text).substr(0, through));
            text.erase(0, through);
        } else if (text.size() >= kLongestHeld) {
            lines_.write(h.who, stream_, text);
            text.clear();
        }
        return n;
    }

    int sync() override {
        if (held_gone) return 0;
        Held& h = held();
        lines_.write(h.who, stream_, h.text[stream_]);
        h.text[stream_].clear();
        return 0;
    }

private:
    ConsoleLines& lines_;
    const ConsoleLines::Stream stream_;
};

// Each write reaches the stream's own buffer and goes out at once, so that
// the two streams' lines arrive in the order they were written.
ConsoleLines::Emit emit_to(std::streambuf* buffer) {
    return [buffer](std::string_view bytes) {
        buffer->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        buffer->pubsync();
    };
}

}  // namespace

void keep_console_lines_whole() {
    if (installed != nullptr) return;
    const bool shared = standard_streams_share_a_place();
    std::vector<ConsoleLines::Place> places;
    places.push_back({emit_to(std::cout.rdbuf()), true, shared, standard_stream_is_terminal(1)});
    if (!shared) places.push_back({emit_to(std::cerr.rdbuf()), false, true, standard_stream_is_terminal(2)});
    // Deliberately never freed: any thread may still write at exit.
    installed = new ConsoleLines(std::move(places));
    std::cout.rdbuf(new LineBuffer(*installed, ConsoleLines::out));
    std::cerr.rdbuf(new LineBuffer(*installed, ConsoleLines::err));
    std::cerr.unsetf(std::ios::unitbuf);
}

void copy_console_lines_to(std::FILE* log_file) {
    keep_console_lines_whole();
    auto* sink = new LogSink(log_file);  // lives as long as the lines
    installed->add_place({[sink](std::string_view bytes) {
                              sink->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                              sink->flush();
                          },
                          true, true, false});
}

void typed_line_came() {
    if (installed != nullptr && !held_gone) installed->typed_line_ended(held().who);
}

std::unique_lock<std::mutex> hold_console_lines() {
    if (installed == nullptr) return {};
    return std::unique_lock<std::mutex>(installed->mutex());
}

}  // namespace ostrevane
