#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrevane::testing {

// Sets (or with nullopt unsets) a variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
#ifdef _WIN32
        if (const wchar_t* old = _wgetenv(widen(name).c_str())) old_ = narrow(old);
#else
        if (const char* old = std::getenv(name)) old_ = old;
#endif
        put(name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { put(name_, old_); }

private:
    static void put(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // Both the C runtime's copy and the process's own block, which the
        // Windows calls and a child process read, in UTF-16 so that a path
        // outside the code page arrives whole. The runtime cannot hold an
        // empty value.
        const std::wstring wide_name = widen(name);
        const std::wstring wide_value = value ? widen(*value) : std::wstring();
        _wputenv_s(wide_name.c_str(), wide_value.c_str());
        SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
#else
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
#endif
    }

#ifdef _WIN32
    static std::wstring widen(const std::string& text) {
        if (text.empty()) return {};
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring out(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
        return out;
    }
    static std::string narrow(const std::wstring& text) {
        if (text.empty()) return {};
        const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
        std::string out(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
        return out;
    }
#endif

    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace ostrevane::testing
