#pragma once

// A machine whose other programs keep a share of its processors busy, read
// through a LoadProbe on a clock that only the test moves.

#include <chrono>
#include <optional>
#include <vector>

#include "app/common/clock.h"
#include "app/models/processor_load.h"

namespace ostrevane::testing {

// Its readings move as run_for moves its clock, and the probe's sleep runs it
// for the time slept; no reading while `broken`.
struct ScriptedMachine {
    unsigned processors = 16;
    double busy_share = 0.0;
    bool broken = false;
    ProcessorTimes now;
    TimePoint clock_now;
    std::vector<std::chrono::nanoseconds> sleeps;

    void run_for(std::chrono::nanoseconds time) {
        const double seconds = std::chrono::duration<double>(time).count() * processors;
        now.total += seconds;
        now.busy += seconds * busy_share;
        clock_now += time;
    }

    LoadProbe probe() {
        LoadProbe probe;
        probe.read = [this]() -> std::optional<ProcessorTimes> {
            if (broken) return std::nullopt;
            return now;
        };
        probe.clock = [this] { return clock_now; };
        probe.sleep = [this](std::chrono::nanoseconds time) {
            sleeps.push_back(time);
            run_for(time);
        };
        probe.processors = processors;
        return probe;
    }
};

}  // namespace ostrevane::testing
