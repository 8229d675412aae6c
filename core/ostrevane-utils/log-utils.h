#pragma once

// The speech library's diagnostic line on standard error:
// "Thread <id>:<file>:<line>:<function>(): <message>\n".

#include <string>

// The calling thread's id in decimal.
std::string ostrevane_thread_id();

// The text after the last "/" (or else after the last "\\") of a source path.
const char* ostrevane_base_name(const char* path);

// Writes one diagnostic line; the message is printf-formatted and followed by
// a line break.
void ostrevane_log(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#define OSTREVANE_LOG(...) ostrevane_log(__FILE__, __LINE__, __func__, __VA_ARGS__)
