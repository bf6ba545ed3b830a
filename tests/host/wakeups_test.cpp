// The foreground's wake-ups from the timer thread, counted per tick: a tick wakes the foreground
// only when it changed the screen after the foreground asked for that (once per request), or
// when its routine asks (wakeKeyTest); and a wake that the foreground has not yet taken costs no
// further system call. Counts over a number of ticks, never durations.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/lamp_chain.h"
#include "platform/host/host.h"
#include "platform/host/signals.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/textmem.h"
#include "platform/timer.h"
#include "platform/vectors.h"

namespace {
std::atomic<int> ticks{0};

void quietTick() {
    ticks.fetch_add(1);
}
void mirrorTick() {  // a lamp of the mirror on and off, as playback steps on every tick do
    int n = ticks.fetch_add(1);
    pokeTextByte(leftMirrorOffset, n % 2 ? litGlyph : unlitGlyph);
}
void askingTick() {
    ticks.fetch_add(1);
    wakeKeyTest();
}

// Polls for the condition with a generous deadline; false when it never held.
template <typename Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool eventfdReadable() {
    pollfd fd{wakeupDescriptor(), POLLIN, 0};
    return poll(&fd, 1, 0) == 1;
}

class ForegroundWakeups : public ::testing::Test {
  protected:
    void SetUp() override {
        installSignalHandlers();  // the eventfd
        drainWakeups();
        outPort(timerCommandPort, 0x36);
        outPort(timerDataPort, 1260 & 0xFF);  // the fastest rate the program uses
        outPort(timerDataPort, 1260 >> 8);
    }
    void TearDown() override {
        stopTimerThread();
        wakeOnTextChange(false);
        setInterruptVector(timerTickInterrupt, nullptr);
        timerReset();
        drainWakeups();
    }
    // Runs the routine for `count` more ticks; the eventfd writes meanwhile.
    uint64_t wakesOver(int count) {
        uint64_t before = foregroundWakes();
        int until = ticks.load() + count;
        EXPECT_TRUE(eventually([&] { return ticks.load() >= until; }));
        return foregroundWakes() - before;
    }
    // Starts the ticks; the eventfd writes so far, counted before the first tick can write.
    uint64_t run(void (*routine)()) {
        ticks = 0;
        setInterruptVector(timerTickInterrupt, routine);
        uint64_t before = foregroundWakes();
        startTimerThread();
        return before;
    }
};

TEST_F(ForegroundWakeups, TicksThatChangeNothingNeverWakeTheForeground) {
    uint64_t before = run(quietTick);
    wakeOnTextChange(true);
    wakesOver(200);
    EXPECT_EQ(foregroundWakes() - before, 0u);
    EXPECT_FALSE(eventfdReadable());
}

TEST_F(ForegroundWakeups, AScreenChangeWakesOnlyAForegroundThatAskedAndOnlyOnce) {
    uint64_t started = run(mirrorTick);
    wakesOver(200);
    EXPECT_EQ(foregroundWakes() - started, 0u) << "not asked: the foreground draws on its own time";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        uint64_t before = foregroundWakes();
        wakeOnTextChange(true);
        ASSERT_TRUE(eventually([&] { return foregroundWakes() > before; }));
        EXPECT_TRUE(eventfdReadable());
        EXPECT_EQ(wakesOver(100), 0u) << "the request is taken by the first change";
        EXPECT_EQ(foregroundWakes() - before, 1u);
        drainWakeups();
        EXPECT_FALSE(eventfdReadable());
    }
}

TEST_F(ForegroundWakeups, AWakeNotYetTakenCostsNoFurtherWrite) {
    uint64_t started = run(askingTick);
    wakesOver(200);
    EXPECT_EQ(foregroundWakes() - started, 1u) << "asked on every tick, written once until drained";
    for (int round = 0; round < 5; ++round) {
        uint64_t before = foregroundWakes();  // no write can come before the drain
        drainWakeups();
        wakesOver(20);
        EXPECT_EQ(foregroundWakes() - before, 1u) << "round " << round;
    }
}
}  // namespace
