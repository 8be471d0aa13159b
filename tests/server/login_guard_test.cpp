// The per-address log-in limits, on a clock of the test's own.
#include "auth/login_guard.h"

#include <gtest/gtest.h>

namespace qd {

using std::chrono::milliseconds;

TEST(ServerLoginGuard, DelayDoublesPerAddressUpToTheCapAndQuietTimeForgives) {
    LoginGuard guard;
    guard.configure({16, milliseconds(500), milliseconds(8000)});
    auto t = LoginGuard::Clock::time_point{} + std::chrono::hours(1);
    const long long doubling[] = {500, 1000, 2000, 4000, 8000, 8000};
    for (long long expected : doubling) EXPECT_EQ(guard.failed("10.0.0.1", t).count(), expected);
    EXPECT_EQ(guard.failed("10.0.0.2", t).count(), 500);  // each address counts its own

    // Each quiet period of the cap forgives one failure; a shorter one forgives nothing.
    EXPECT_EQ(guard.failed("10.0.0.1", t + milliseconds(7999)).count(), 8000);             // the 7th
    EXPECT_EQ(guard.failed("10.0.0.1", t + milliseconds(7999 + 6 * 8000)).count(), 1000);  // 7 - 6 + 1
    EXPECT_EQ(guard.failed("10.0.0.1", t + milliseconds(7999 + 106 * 8000)).count(), 500);

    guard.succeeded("10.0.0.2");
    EXPECT_EQ(guard.failed("10.0.0.2", t).count(), 500);
}

TEST(ServerLoginGuard, PlacesForConnectionsWithoutLogin) {
    LoginGuard guard;
    guard.configure({2, milliseconds(0), milliseconds(0)});
    EXPECT_TRUE(guard.admit("10.0.0.1"));
    EXPECT_TRUE(guard.admit("10.0.0.1"));
    EXPECT_FALSE(guard.admit("10.0.0.1"));
    EXPECT_TRUE(guard.admit("10.0.0.2"));
    guard.release("10.0.0.1");
    EXPECT_TRUE(guard.admit("10.0.0.1"));
    EXPECT_FALSE(guard.admit("10.0.0.1"));
    // A failure record does not take a place, and a release never goes below zero.
    EXPECT_EQ(guard.failed("10.0.0.3").count(), 0);
    guard.release("10.0.0.3");
    guard.release("10.0.0.3");
    EXPECT_TRUE(guard.admit("10.0.0.3"));
    EXPECT_TRUE(guard.admit("10.0.0.3"));
    EXPECT_FALSE(guard.admit("10.0.0.3"));
}

}  // namespace qd
