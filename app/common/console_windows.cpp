#include "app/common/console.h"

#include <windows.h>

namespace ostrevane {

// The program writes UTF-8 bytes; a console on another code page would show
// every non-ASCII letter as two or three wrong ones. Output redirected to a
// file or a pipe is unaffected either way.
void use_utf8_console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace ostrevane
