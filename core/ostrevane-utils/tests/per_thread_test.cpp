#include "core/ostrevane-utils/per-thread.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kMark = 0x1122334455667788u;

std::atomic<int> destroyed{0};
std::atomic<int> destroyed_whole{0};

// Says in its destructor whether its memory still holds what it was made
// with. Of this size, a block that the heap has taken back under Wine has
// its first word overwritten.
struct Marked {
    std::array<std::uint64_t, 8> words;
    Marked() { words.fill(kMark); }
    ~Marked() {
        bool whole = true;
        for (const std::uint64_t word : words) whole = whole && word == kMark;
        ++destroyed;
        if (whole) ++destroyed_whole;
    }
};

Marked& threads_marked() {
    static ostrevane::PerThread<Marked> per_thread;
    return per_thread.get();
}

}  // namespace

TEST(PerThread, EachThreadHasItsOwnWhichIsWholeWhenTheThreadEnds) {
    destroyed = 0;
    destroyed_whole = 0;
    std::vector<const Marked*> seen(4);
    std::latch all_seen(4);  // every object lives until each is seen
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, &all_seen, i] {
            Marked& mine = threads_marked();
            EXPECT_EQ(&threads_marked(), &mine);
            seen[i] = &mine;
            all_seen.arrive_and_wait();
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<const Marked*>(seen.begin(), seen.end()).size(), 4u);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(destroyed_whole, 4);
    // The calling thread's own is kept until the process ends.
    EXPECT_EQ(threads_marked().words.back(), kMark);
    EXPECT_EQ(destroyed, 4);
}
