#include "app/conversation/model_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace ostrevane {
namespace {

// Requests queue while a turn runs; each must wait only for those that came
// before it, so the queue is served first come, first served.
TEST(ModelThread, RunsJobsInTheOrderTheyWerePosted) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> ran;  // touched on the model's thread only
    std::vector<int> seen;
    {
        ModelThread model;
        model.post([released] { released.wait(); });
        for (int i = 0; i < 8; ++i) model.post([&ran, i] { ran.push_back(i); });
        release.set_value();
        seen = model.call([&ran] { return ran; });
        model.post([&ran] { ran.push_back(8); });
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(ran.back(), 8) << "a job posted before the thread ends still runs";
}

}  // namespace
}  // namespace ostrevane
