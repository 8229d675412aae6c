#include "app/common/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <utility>

namespace ostrevane {

// The program writes UTF-8 bytes with "\n" line ends; a console on another
// code page would show every non-ASCII letter as two or three wrong ones, and
// the C runtime's text mode would turn each line end into "\r\n" on the way
// to a file or pipe. Both streams are put into binary mode before anything is
// written, so what reaches them is what the program wrote, as on Linux.
void use_utf8_console() {
    SetConsoleOutputCP(CP_UTF8);
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// A console hands the C runtime its input in the input code page, which
// turns every letter outside it into "?" or into bytes that are not UTF-8;
// read as UTF-16, the console gives every letter typed.
bool read_typed_line(std::string& line) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return static_cast<bool>(std::getline(std::cin, line));
    static Utf16Lines lines;  // what was read past the line handed out
    for (;;) {
        if (std::optional<std::string> next = lines.next()) {
            line = std::move(*next);
            return true;
        }
        if (lines.ended()) return false;
        wchar_t units[1024];
        DWORD read = 0;
        if (!ReadConsoleW(input, units, static_cast<DWORD>(std::size(units)), &read, nullptr) || read == 0) {
            std::optional<std::string> rest = lines.rest();
            if (!rest) return false;
            line = std::move(*rest);
            return true;
        }
        lines.add(reinterpret_cast<const char16_t*>(units), read);
    }
}

}  // namespace ostrevane
