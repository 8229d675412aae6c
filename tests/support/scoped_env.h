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
        if (const char* old = std::getenv(name)) old_ = old;
        put(name, value);
    }
    ~ScopedEnv() { put(name_, old_); }

private:
    static void put(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
        // Both the C runtime's copy and the process's own block, which the
        // Windows calls read. The runtime cannot hold an empty value.
        _putenv_s(name, value ? value->c_str() : "");
        SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
#else
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
#endif
    }

    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace ostrevane::testing
