/*
 * Checks that a task signals its wakeup when its function ends, by returning or by throwing, and
 * that the outcome can be collected by then. The tests block in the wait helper first and only
 * then ask the task for its result.
 */
#include "node/loop_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/socket.hpp"
#include "tests/net/loopback.hpp"

namespace vorn {
namespace {

// Waits as the serve loop does, with a watchdog instead of a time-out: true when the wait
// ended on the wakeup rather than on the watchdog's connection.
bool woken(platform::Wakeup& wakeup) {
    platform::Socket listener = test::loopback_listener();
    // Without a wakeup, this late connection makes the listener readable and ends the wait long
    // before the hour is up.
    test::LateConnect watchdog(test::port_of(listener));
    auto readable = platform::wait_readable(std::vector<const platform::Socket*>{&listener}, wakeup,
                                            std::chrono::hours(1));
    // The signal is cleared only if the listener stayed quiet.
    return readable == std::vector<bool>{false} && wakeup.clear();
}

TEST(LoopTask, FinishedTaskWakesTheLoopWithItsResultReady) {
    platform::Wakeup wakeup;
    ASSERT_TRUE(wakeup.valid());
    LoopTask<int> task([] { return 42; }, wakeup);
    EXPECT_TRUE(task.started());
    ASSERT_TRUE(woken(wakeup));
    ASSERT_TRUE(task.ready());
    EXPECT_EQ(task.take(), 42);
}

TEST(LoopTask, FailureIsReportedThroughTheResult) {
    platform::Wakeup wakeup;
    ASSERT_TRUE(wakeup.valid());
    LoopTask<void> task([] { throw std::runtime_error("network closed or timed out"); }, wakeup);
    ASSERT_TRUE(woken(wakeup));
    ASSERT_TRUE(task.ready());
    try {
        task.take();
        // Reached only if take() did not rethrow the task's exception.
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "network closed or timed out");
    }
}

TEST(LoopTask, EmptyHandleIsNeverReady) {
    LoopTask<int> task;
    EXPECT_FALSE(task.started());
    EXPECT_FALSE(task.ready());
}

}  // namespace
}  // namespace vorn
