/*
 * Chooses a thread count for each model call from two readings of processor time, one taken as the
 * last call ended and one as the next starts. Call ties both to a scope, and threads_for_idle
 * turns the difference into a count.
 */
#include "app/models/processor_load.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace ostrevane {

int32_t threads_for_idle(const ProcessorTimes& before, const ProcessorTimes& after, unsigned processors,
                         int32_t most) {
    most = std::max(most, 1);
    const double total = after.total - before.total;
    // Written as a negation so that NaN ends here too.
    if (!(total > 0.0) || processors == 0) return most;
    const double idle_share = std::clamp(1.0 - (after.busy - before.busy) / total, 0.0, 1.0);
    // With 8 processors, 8 seconds in total and 5 of them busy, the idle share is 0.375 and the
    // result 3.
    return std::clamp(static_cast<int32_t>(std::lround(idle_share * processors)), 1, most);
}

ThreadsBesideLoad::ThreadsBesideLoad(int32_t most, LoadProbe probe)
    : most_(std::max(most, 1)),
      probe_(std::move(probe)),
      processors_(probe_.processors > 0 ? probe_.processors : std::thread::hardware_concurrency()),
      threads_(most_) {
    call_ended();
}

int32_t ThreadsBesideLoad::call_starts() {
    // Without a reading to compare with, the count stays as it was.
    if (!ended_) return threads_;
    const auto waited = probe_.clock() - ended_at_;
    if (waited < kWindow) {
        if (!first_) return threads_;
        const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(kWindow - waited);
        if (probe_.sleep) {
            probe_.sleep(rest);
        } else {
            std::this_thread::sleep_for(rest);
        }
    }
    first_ = false;
    if (const std::optional<ProcessorTimes> now = probe_.read()) {
        threads_ = threads_for_idle(*ended_, *now, processors_, most_);
    }
    return threads_;
}

void ThreadsBesideLoad::call_ended() {
    // Read before the clock, while call_starts asks the clock first, so the readings span at least
    // the measured wait.
    ended_ = probe_.read();
    ended_at_ = probe_.clock();
}

ThreadsBesideLoad::Call::Call(ThreadsBesideLoad* load, const std::function<void(int32_t)>& set) : load_(load) {
    if (load_ == nullptr) return;
    const int32_t before = load_->threads();
    const int32_t now = load_->call_starts();
    if (now != before) set(now);
}

ThreadsBesideLoad::Call::~Call() {
    if (load_ != nullptr) load_->call_ended();
}

}  // namespace ostrevane
