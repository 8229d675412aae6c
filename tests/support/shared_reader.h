#pragma once

// One object read by several threads at once: each call must give what the
// same call gives on one thread alone, so that buffers a thread keeps between
// calls serve only that thread's calls.

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ostrevane::testing {

// Reads every line once on this thread, then from `threads` threads at once,
// each taking every (1 + t)-th line from line t for `passes` passes. Returns
// how many calls of each thread read otherwise than the lone thread did.
inline std::vector<int> misreads_when_shared(const std::function<std::string(const std::string&)>& read,
                                             const std::vector<std::string>& lines, size_t threads = 4,
                                             int passes = 2) {
    std::vector<std::string> alone;
    for (const std::string& line : lines) alone.push_back(read(line));
    std::vector<std::thread> running;
    std::vector<int> wrong(threads, 0);
    for (size_t t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            for (int pass = 0; pass < passes; ++pass)
                for (size_t k = t; k < lines.size(); k += 1 + t)
                    if (read(lines[k]) != alone[k]) ++wrong[t];
        });
    }
    for (std::thread& thread : running) thread.join();
    return wrong;
}

}  // namespace ostrevane::testing
