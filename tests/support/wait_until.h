#pragma once

// The one bounded wait of the tests: a test that waits for something to
// happen fails within its limit when it does not.

#include <chrono>
#include <functional>
#include <thread>

namespace ostrevane::testing {

// True once the test holds, polled every 40 ms; false when it still does not
// after the given seconds.
inline bool wait_until(const std::function<bool()>& test, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (test()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return test();
}

}  // namespace ostrevane::testing
