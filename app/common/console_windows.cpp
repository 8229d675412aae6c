#include "app/common/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <utility>

#include "app/common/console_lines.h"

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
            typed_line_came();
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

namespace {

bool stdout_closed = false;

// Windows hands out no standard handle to a file opened later, so a closed
// standard output needs no stand-in; it only has to be noticed.
bool no_handle(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }

}  // namespace

void hold_standard_streams() { stdout_closed = no_handle(GetStdHandle(STD_OUTPUT_HANDLE)); }

bool standard_output_closed() { return stdout_closed; }

// Windows has no path for its own handles; standard output is named only as
// the disk file it was sent to, found by the file's volume and index.
bool names_standard_output(const std::filesystem::path& path) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (stdout_closed || no_handle(out) || GetFileType(out) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION mine{}, named{};
    if (!GetFileInformationByHandle(out, &mine)) return false;
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool same = GetFileInformationByHandle(file, &named) &&
                      named.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
                      named.nFileIndexHigh == mine.nFileIndexHigh && named.nFileIndexLow == mine.nFileIndexLow;
    CloseHandle(file);
    return same;
}

bool standard_streams_share_a_place() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (no_handle(out) || no_handle(err)) return false;
    if (out == err) return true;
    const DWORD type = GetFileType(out);
    if (type != GetFileType(err)) return false;
    // A process has one console; another character device (NUL) is no place.
    if (type == FILE_TYPE_CHAR) return standard_stream_is_terminal(1) && standard_stream_is_terminal(2);
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(err, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool standard_stream_is_terminal(int number) {
    const DWORD which = number == 0 ? STD_INPUT_HANDLE : number == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool write_standard_output(std::string_view bytes) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (stdout_closed || no_handle(out)) return false;
    std::cout.flush();
    std::fflush(stdout);
    const std::unique_lock<std::mutex> lines = hold_console_lines();
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace ostrevane
