#include "app/common/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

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

}  // namespace ostrevane
