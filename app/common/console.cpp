#include "app/common/console.h"

#include <chrono>
#include <cstdarg>
#include <ctime>
#include <iostream>

namespace ostrevane {

void say_format(const char* format, ...) {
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
    char clock[32] = "??:??:??";
    std::tm local{};
    if (localtime_r(&seconds, &local) != nullptr) std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::fprintf(file, "%s.%03d ", clock, millis);
}

}  // namespace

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

LogTee::int_type LogTee::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return 0;
    const char byte = traits_type::to_char_type(ch);
    console_->sputc(byte);
    sink_.write(&byte, 1);
    return ch;
}

std::streamsize LogTee::xsputn(const char* bytes, std::streamsize n) {
    console_->sputn(bytes, n);
    sink_.write(bytes, n);
    return n;
}

int LogTee::sync() {
    console_->pubsync();
    sink_.flush();
    return 0;
}

void install_log_tees(std::FILE* log_file) {
    // Deliberately never freed: any thread may still write at exit.
    auto* sink = new LogSink(log_file);
    auto* out = new LogTee(std::cout.rdbuf(), *sink);
    auto* err = new LogTee(std::cerr.rdbuf(), *sink);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
}

}  // namespace ostrevane
