// Events: manual and auto reset, timeouts, bad handles, and a set racing a
// reset with several waiters (no wake-up may be lost).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "win32/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Events, StatesAndTimeouts) {
    struct Case {
        BOOL manual, initial;
        DWORD first, second;  // two zero-time waits in a row
    } cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual stays signalled
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto is consumed
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case &c : cases) {
        HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.manual << c.initial;
        EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.manual << c.initial;
        EXPECT_TRUE(SetEvent(e));
        EXPECT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(e));
    }
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(30));
    CloseHandle(e);
}

TEST(Events, BadHandles) {
    int dummy = 0;
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(e));
    for (HANDLE h : {HANDLE(nullptr), HANDLE(&dummy), e}) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_FALSE(CloseHandle(h));
    }
    EXPECT_EQ(CreateEventA(&dummy, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Events, ThreadIdsAndLastErrorArePerThread) {
    DWORD mine = GetCurrentThreadId(), other = 0, otherError = 1;
    SetLastError(42);
    std::thread t([&] {
        other = GetCurrentThreadId();
        otherError = GetLastError();
    });
    t.join();
    EXPECT_NE(mine, 0u);
    EXPECT_NE(mine, other);
    EXPECT_EQ(otherError, 0u);
    EXPECT_EQ(GetLastError(), 42u);
}

// Every waiter present when a manual event is set leaves, even though a
// reset follows at once; an auto event releases one waiter per set.
TEST(Events, SetRacingResetReleasesEveryWaiter) {
    for (BOOL manual : {TRUE, FALSE}) {
        for (int round = 0; round < 20; ++round) {
            HANDLE e = CreateEventA(nullptr, manual, FALSE, nullptr);
            const int waiters = 4;
            std::atomic<int> released{0}, timedOut{0};
            std::vector<std::thread> ts;
            for (int i = 0; i < waiters; ++i)
                ts.emplace_back([&] {
                    DWORD r = WaitForSingleObject(e, 5000);
                    (r == WAIT_OBJECT_0 ? released : timedOut)++;
                });
            while (qhWin32_waiters(e) < waiters) std::this_thread::yield();
            if (manual) {
                SetEvent(e);
                ResetEvent(e);
            } else {
                // each set releases one waiter and is consumed by it
                for (int i = 1; i <= waiters; ++i) {
                    SetEvent(e);
                    while (qhWin32_waiters(e) > waiters - i) std::this_thread::yield();
                    EXPECT_EQ(qhWin32_waiters(e), waiters - i);
                }
            }
            for (auto &t : ts) t.join();
            EXPECT_EQ(released.load(), waiters) << "a wake-up was lost, round " << round;
            EXPECT_EQ(timedOut.load(), 0);
            CloseHandle(e);
        }
    }
}

// Two threads hand a token back and forth through two auto events, the
// pattern of the automation hand-off.
TEST(Events, PingPong) {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const int rounds = 2000;
    int counter = 0;
    std::thread t([&] {
        for (int i = 0; i < rounds; ++i) {
            ASSERT_EQ(WaitForSingleObject(ping, 5000), WAIT_OBJECT_0);
            ++counter;
            SetEvent(pong);
        }
    });
    for (int i = 0; i < rounds; ++i) {
        SetEvent(ping);
        ASSERT_EQ(WaitForSingleObject(pong, 5000), WAIT_OBJECT_0);
    }
    t.join();
    EXPECT_EQ(counter, rounds);
    CloseHandle(ping);
    CloseHandle(pong);
    EXPECT_EQ(qhWin32_liveEvents(), 0);
}

}  // namespace
