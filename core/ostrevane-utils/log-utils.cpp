/*
 * Formats a message in memory first, then writes it with its thread and source position as one
 * line.
 */
#include "core/ostrevane-utils/log-utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

std::string ostrevane_thread_id() {
    std::ostringstream out;
    out << std::this_thread::get_id();
    return out.str();
}

const char* ostrevane_base_name(const char* path) {
    if (path == nullptr) return "";
    // A backslash counts only when there is no slash at all: "a\b/c.cpp" gives "c.cpp".
    if (const char* slash = std::strrchr(path, '/')) return slash + 1;
    if (const char* backslash = std::strrchr(path, '\\')) return backslash + 1;
    return path;
}

void ostrevane_log(const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // real one.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A failed or empty format leaves just the terminator, which prints as an empty message.
    std::vector<char> message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0) std::vsnprintf(message.data(), message.size(), format, args);
    va_end(args);
    // One fprintf call, so that lines of concurrent threads do not interleave.
    std::fprintf(stderr, "Thread %s:%s:%d:%s(): %s\n", ostrevane_thread_id().c_str(), ostrevane_base_name(file),
                 line, function, message.data());
}
