#pragma once

#include <exception>
#include <functional>
#include <string>

namespace ostrevane::testing {

// The message of the exception the call throws; "no error" when it returns.
inline std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace ostrevane::testing
