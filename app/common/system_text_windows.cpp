/*
 * Carries text between the UTF-8 strings the program uses and the UTF-16 ones Windows takes and
 * gives. narrow and widen do the converting, and the public functions make the wide system calls
 * through them, so letters outside the ANSI code page survive in arguments, variable values and
 * messages.
 */
#include "app/common/system_text.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>

namespace ostrevane {

namespace {

std::string narrow(std::wstring_view text) {
    // A zero length makes the conversion call fail, so empty text returns before it.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The first call only measures; since the length is passed, n counts no terminator.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
    return out;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr) return {argv, argv + argc};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(narrow(words[i]));
    LocalFree(words);
    return out;
}

std::optional<std::string> environment_value(const char* name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        // An empty variable and a missing one both return 0, and only the last error tells them
        // apart, so an older error is cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // A value of 255 characters fits and gives 255; one of 256 gives 257, and the loop asks
        // again with that size.
        if (n < value.size()) {
            value.resize(n);
            return narrow(value);
        }
        value.resize(n);  // n counts the terminator when the buffer was too small
    }
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return _wfopen(path.c_str(), widen(mode).c_str());
}

std::string system_error_text(int code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    // Turns "Access is denied.\r\n" into "Access is denied".
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' ||
                              words.back() == L'.'))
        words.pop_back();
    if (words.empty()) return "system error " + std::to_string(static_cast<unsigned long>(code));
    return narrow(words);
}

}  // namespace ostrevane
