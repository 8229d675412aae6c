/*
 * Prints text on standard output, stamps log lines with the local time, and turns UTF-16 input
 * that arrives in chunks into UTF-8 lines. For that input the caller adds units, calls next until
 * it gives nothing, and calls rest once the input is over.
 */
#include "app/common/console.h"

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <iostream>
#include <string_view>

namespace ostrevane {

void say_format(const char* format, ...) {
    // Text past 2047 bytes is cut off.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::cout << buffer;
    std::cout.flush();
}

void say_text(const char* text) {
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    std::cout << buffer;
    std::cout.flush();
}

namespace {

void write_stamp(std::FILE* file) {
    // Seconds and milliseconds come from one reading of the clock.
    const auto now = std::chrono::system_clock::now();
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ticks / 1000);
    const int millis = static_cast<int>(ticks % 1000);
    // Kept when the local time cannot be had, so the stamp has the same width either way.
    char clock[32] = "??:??:??";
    std::tm local{};
    if (localtime_r(&seconds, &local) != nullptr) std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::fprintf(file, "%s.%03d ", clock, millis);
}

}  // namespace

// The stamp waits for a line's first byte, so a line built from several writes gets one: "a\nb"
// and then "c\n" log a stamped "a" and a stamped "bc". The lock spans the whole call, which keeps
// its bytes together.
void LogSink::write(const char* bytes, std::streamsize n) {
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    const char* end = bytes + n;
    while (bytes < end) {
        if (at_line_start) {
            write_stamp(file);
            at_line_start = false;
        }
        // Copy up to and including the next line feed in one call.
        const char* stop = bytes;
        while (stop < end && *stop != '\n') ++stop;
        if (stop < end) {
            ++stop;
            at_line_start = true;
        }
        std::fwrite(bytes, 1, static_cast<std::size_t>(stop - bytes), file);
        bytes = stop;
    }
}

void LogSink::flush() {
    std::lock_guard<std::mutex> lock(mutex);
    std::fflush(file);
}

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool low = unit >= 0xDC00 && unit < 0xE000;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else {
            // Half a pair on its own has no UTF-8 form and becomes U+FFFD.
            append_utf8(out, high || low ? char32_t{0xFFFD} : char32_t{unit});
        }
    }
    return out;
}

}  // namespace

void Utf16Lines::add(const char16_t* units, std::size_t count) {
    if (!ended_) pending_.append(units, count);
}

// Converts whole lines only, so a pair split between two adds is joined first. A line that starts
// with Ctrl+Z ends the input for good, and what follows it is dropped.
std::optional<std::string> Utf16Lines::next() {
    if (ended_) return std::nullopt;
    const std::size_t end = pending_.find(u'\n');
    if (end == std::u16string::npos) return std::nullopt;
    if (!pending_.empty() && pending_[0] == u'\x1A') {
        ended_ = true;
        pending_.clear();
        return std::nullopt;
    }
    std::u16string_view line(pending_.data(), end);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    std::string text = utf16_to_utf8(line);
    // Erased only after the conversion, because line is a view into pending_.
    pending_.erase(0, end + 1);
    return text;
}

// Gives the last line when no line feed ended it. Complete lines not yet taken with next would
// come back here as one text, line feeds included.
std::optional<std::string> Utf16Lines::rest() {
    ended_ = true;
    if (pending_.empty() || pending_[0] == u'\x1A') return std::nullopt;
    std::string text = utf16_to_utf8(pending_);
    pending_.clear();
    return text;
}

}  // namespace ostrevane
