/*
 * Checks that a wakeup can end a wait on sockets, signalled from the same thread or another,
 * without being mistaken for socket readiness. A signal stays pending across waits until clear
 * takes it, and clear reports whether there was one. A wait returns one flag per listener, so one
 * ended by the wakeup yields false for an idle listener.
 */
#include "platform/wakeup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/socket.hpp"
#include "tests/net/loopback.hpp"

namespace vorn::platform {
namespace {

using test::LateConnect;
using test::loopback_listener;
using test::port_of;

// Far longer than a test should take, so a wait that returns promptly was ended by an event and
// not by its timeout.
constexpr std::chrono::hours kForever{1};

std::optional<std::vector<bool>> wait_on(const Socket& listener, const Wakeup& wakeup,
                                         std::chrono::milliseconds timeout) {
    return wait_readable(std::vector<const Socket*>{&listener}, wakeup, timeout);
}

TEST(PlatformWakeup, PendingSignalsEndTheWaitUntilCleared) {
    Wakeup wakeup;
    ASSERT_TRUE(wakeup.valid());
    Socket listener = loopback_listener();
    EXPECT_FALSE(wakeup.clear()) << "a new wakeup holds no signal";

    wakeup.signal();
    wakeup.signal();
    {
        LateConnect watchdog(port_of(listener));
        EXPECT_EQ(wait_on(listener, wakeup, kForever), std::vector<bool>{false});
        // The wait leaves the signal for the caller to clear.
        EXPECT_EQ(wait_on(listener, wakeup, kForever), std::vector<bool>{false});
    }
    // Two signals count as one.
    EXPECT_TRUE(wakeup.clear());
    EXPECT_FALSE(wakeup.clear());
    EXPECT_EQ(wait_on(listener, wakeup, std::chrono::milliseconds(0)), std::vector<bool>{false});
}

TEST(PlatformWakeup, SignalFromAnotherThreadEndsAWaitInProgress) {
    Wakeup wakeup;
    ASSERT_TRUE(wakeup.valid());
    Socket listener = loopback_listener();
    LateConnect watchdog(port_of(listener));
    // Declared after the wakeup, so the jthread is joined before the wakeup is destroyed. The
    // signal may land before or during the wait; as it is kept until cleared, it ends the wait
    // either way.
    std::jthread signaller([&] { wakeup.signal(); });
    EXPECT_EQ(wait_on(listener, wakeup, kForever), std::vector<bool>{false});
    EXPECT_TRUE(wakeup.clear());
}

TEST(PlatformWakeup, ListenersStillReportTheirOwnReadiness) {
    Wakeup wakeup;
    ASSERT_TRUE(wakeup.valid());
    Socket quiet = loopback_listener();
    Socket busy = loopback_listener();
    Socket client = Socket::open_tcp();
    // A connection waiting to be accepted makes its listener readable. Nothing signals the wakeup,
    // so clear must find nothing afterwards.
    net::connect_with_deadline(client, {test::kLoopback, port_of(busy)});
    EXPECT_EQ(wait_readable(std::vector<const Socket*>{&quiet, &busy}, wakeup, kForever),
              (std::vector<bool>{false, true}));
    EXPECT_FALSE(wakeup.clear());
}

}  // namespace
}  // namespace vorn::platform
