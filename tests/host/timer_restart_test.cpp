// The host timer thread's restarts: the sequence that puts a step on the beat (mode 0, mode 3,
// the count) raises a tick at once, not a count later; a restart's first count runs out before
// the count written after it takes over. Liveness bounds, generous against the 55 ms count.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/host.h"
#include "platform/ports.h"
#include "platform/tick_grid.h"
#include "platform/timer.h"
#include "platform/vectors.h"

namespace {
std::atomic<int> ticks{0};
constexpr int stamped = 64;
std::atomic<int64_t> tickTimes[stamped];

int64_t now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * nanosecondsPerSecond + t.tv_nsec;
}

void stampTick() {
    int n = ticks.fetch_add(1);
    if (n < stamped) tickTimes[n].store(now());
}

void writeCount(uint32_t count) {
    outPort(timerDataPort, static_cast<uint8_t>(count % 65536 % 256));
    outPort(timerDataPort, static_cast<uint8_t>(count % 65536 / 256));
}

// The time of the `n`th tick (from 0) raised at or after `from`; 0 when none came within a
// generous deadline.
int64_t tickAfter(int64_t from, int n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int seen = 0, count = std::min(ticks.load(), stamped);
        for (int i = 0; i < count; ++i)
            if (tickTimes[i].load() >= from && seen++ == n) return tickTimes[i].load();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}

class TimerRestarts : public ::testing::Test {
  protected:
    void SetUp() override {
        outPort(timerCommandPort, timerSquareWaveCommand);
        writeCount(65536);  // the slowest rate: a tick every 54.9 ms
        setInterruptVector(timerTickInterrupt, stampTick);
        ticks.store(0);
        startTimerThread();
        ASSERT_NE(tickAfter(0, 0), 0) << "the timer thread ticks";
    }
    void TearDown() override {
        stopTimerThread();
        setInterruptVector(timerTickInterrupt, nullptr);
    }
};

TEST_F(TimerRestarts, TheStepOnTheBeatSequenceRaisesATickAtOnce) {
    int64_t written = now();
    outPort(timerCommandPort, timerModeZeroCommand);
    outPort(timerCommandPort, timerSquareWaveCommand);
    writeCount(65536);
    int64_t tick = tickAfter(written, 0);
    ASSERT_NE(tick, 0);
    // About a millisecond on a loaded machine; a count later would be 54.9 ms.
    EXPECT_LT(tick - written, 20'000'000) << "the tick comes at the restart";
}

TEST_F(TimerRestarts, ARestartsFirstCountRunsOutBeforeTheNextCountTakesOver) {
    constexpr uint32_t firstCount = 11932;  // 10 ms
    int64_t written = now();
    outPort(timerCommandPort, timerSquareWaveCommand);  // no edge: no tick at the restart
    writeCount(firstCount);
    writeCount(65536);
    int64_t firstTick = tickAfter(written, 0), secondTick = tickAfter(written, 1);
    ASSERT_NE(secondTick, 0);
    // A tick never comes before its deadline; lateness only moves it later.
    int64_t first = firstTick - written;
    EXPECT_GE(first, tickPeriod(firstCount)) << "no tick before the first count ran";
    EXPECT_LT(first, tickPeriod(65536) - 20'000'000) << "the first count is the short one";
    EXPECT_GE(secondTick - written, tickPeriod(firstCount) + tickPeriod(65536))
        << "then the count written after it";
}

// A tick routine that stalls the timer thread for 20 ms on its fifth tick, at the fastest rate the
// show sets (a tick every 1.06 ms): the ticks missed meanwhile are not caught up back to back,
// the next comes at least the fastest period after the stalled one ended (lateness only spreads
// the ticks further, so the bound holds on a loaded machine).
std::atomic<int64_t> stallEnded{0};
void stallingTick() {
    int n = ticks.fetch_add(1);
    if (n < stamped) tickTimes[n].store(now());
    if (n == 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stallEnded.store(now());
    }
}

TEST_F(TimerRestarts, AfterAStalledTickTheMissedTicksAreNotCaughtUp) {
    setInterruptVector(timerTickInterrupt, stallingTick);
    ticks.store(0);
    outPort(timerCommandPort, timerSquareWaveCommand);
    writeCount(1260);
    ASSERT_NE(tickAfter(0, 12), 0) << "ticks after the stall";
    int64_t ended = stallEnded.load();
    ASSERT_NE(ended, 0);
    int64_t after[3];
    for (int i = 0; i < 3; ++i) after[i] = tickAfter(ended, i);
    EXPECT_GE(after[0] - ended, slipGapNs - 1'000) << "the first tick after the stall";
    EXPECT_GE(after[1] - after[0], slipGapNs / 2) << "and no two back to back";
    EXPECT_GE(after[2] - after[1], slipGapNs / 2);
}
}  // namespace
