#include "app/models/processor_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "tests/support/scripted_load.h"

namespace ostrevane {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedMachine;

TEST(ProcessorLoad, ThreadsForTheProcessorsOthersLeftIdle) {
    struct Case {
        double busy;  // processor-seconds of the 16 in the window
        int32_t most;
        int32_t threads;
    };
    const Case cases[] = {
        {0.0, 8, 8},     // quiet: the usual count
        {16.0, 8, 1},    // every processor busy: one thread, never none
        {12.0, 8, 4},    //
        {7.0, 8, 8},     // nine idle, no more than the usual count
        {13.4, 8, 3},    // 2.6 idle rounds to 3
        {13.6, 8, 2},    //
        {20.0, 8, 1},    // a reading past the total is all busy
        {-4.0, 8, 8},    // and one below nothing is idle
        {0.0, 0, 1},     // at least one thread whatever the usual count
    };
    const ProcessorTimes before{100.0, 1000.0};
    for (const Case& c : cases) {
        const ProcessorTimes after{before.busy + c.busy, before.total + 16.0};
        EXPECT_EQ(threads_for_idle(before, after, 16, c.most), c.threads) << c.busy;
    }
    // No time between the readings, or no count of processors: the usual count.
    EXPECT_EQ(threads_for_idle(before, before, 16, 8), 8);
    EXPECT_EQ(threads_for_idle(before, {before.busy + 16.0, before.total + 16.0}, 0, 8), 8);
}

TEST(ProcessorLoad, EachCallFollowsTheLoadSinceTheCallBefore) {
    ScriptedMachine machine;
    machine.busy_share = 0.75;
    ThreadsBesideLoad load(8, machine.probe());
    EXPECT_EQ(load.threads(), 8);

    // The first call comes at once: it waits out the window to read the load.
    machine.run_for(30ms);
    EXPECT_EQ(load.call_starts(), 4);
    ASSERT_EQ(machine.sleeps.size(), 1u);
    EXPECT_EQ(machine.sleeps[0], std::chrono::nanoseconds(ThreadsBesideLoad::kWindow - 30ms));
    // The call's own threads keep every processor busy; that is not counted.
    machine.busy_share = 1.0;
    machine.run_for(2000ms);
    load.call_ended();
    machine.busy_share = 0.0;

    // A later call within the window keeps the count, without waiting.
    machine.run_for(50ms);
    EXPECT_EQ(load.call_starts(), 4);
    load.call_ended();
    EXPECT_EQ(machine.sleeps.size(), 1u);

    machine.run_for(500ms);
    EXPECT_EQ(load.call_starts(), 8);
    load.call_ended();

    machine.busy_share = 1.0;
    machine.run_for(500ms);
    EXPECT_EQ(load.call_starts(), 1);
    load.call_ended();

    // Without a reading the count stays as it was.
    machine.broken = true;
    machine.busy_share = 0.0;
    machine.run_for(500ms);
    EXPECT_EQ(load.call_starts(), 1);
    load.call_ended();
    machine.broken = false;
    machine.run_for(500ms);
    EXPECT_EQ(load.call_starts(), 1) << "no reading marked the last call's end";
    load.call_ended();
    machine.run_for(500ms);
    EXPECT_EQ(load.call_starts(), 8);
}

TEST(ProcessorLoad, ACallGivesItsCountOnlyWhenItChanged) {
    ScriptedMachine machine;
    machine.busy_share = 1.0;
    ThreadsBesideLoad load(8, machine.probe());
    std::vector<int32_t> set;
    machine.run_for(200ms);
    { const ThreadsBesideLoad::Call call(&load, [&](int32_t n) { set.push_back(n); }); }
    machine.run_for(200ms);
    { const ThreadsBesideLoad::Call call(&load, [&](int32_t n) { set.push_back(n); }); }
    machine.busy_share = 0.0;
    machine.run_for(200ms);
    { const ThreadsBesideLoad::Call call(&load, [&](int32_t n) { set.push_back(n); }); }
    EXPECT_EQ(set, (std::vector<int32_t>{1, 8}));
    { const ThreadsBesideLoad::Call none(nullptr, [&](int32_t n) { set.push_back(n); }); }
    EXPECT_EQ(set.size(), 2u);
}

TEST(ProcessorLoad, TheSystemsReadingAdvances) {
    const std::optional<ProcessorTimes> first = read_processor_times();
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(first->total, 0.0);
    EXPECT_GE(first->busy, 0.0);
    EXPECT_LE(first->busy, first->total);
    // The system counts in ticks of 10 ms or so.
    const auto end = std::chrono::steady_clock::now() + 5s;
    std::optional<ProcessorTimes> later;
    do {
        later = read_processor_times();
        ASSERT_TRUE(later.has_value());
    } while (later->total <= first->total && std::chrono::steady_clock::now() < end);
    EXPECT_GT(later->total, first->total);
    EXPECT_GE(later->busy, first->busy);
}

}  // namespace
}  // namespace ostrevane
