// Timer channel 0 on the host: a thread that raises interrupt 1Ch on the timer's own time grid.
//
// The thread sleeps to each deadline of the timer's grid (tick_grid.h) with an absolute
// clock_nanosleep on CLOCK_MONOTONIC, so wake-up delays never add up; a late wake is served
// at once and the grid, not the wake, sets the next deadline. After a stall the next tick comes a
// slip gap after the late one ended: ticks never come back to back, however short the count.
//
// A tick whose routine changed text memory (the lamp mirrors) wakes the foreground when the
// foreground asked for it (it sleeps with nothing left to draw), so the terminal follows a step
// at once and an idle foreground is not woken by ticks that change nothing.
//
// The thread runs at a real-time priority where the kernel or RealtimeKit gives one
// (realtime.h); the message line says so at start when neither does.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "host.h"
#include "platform/beat_timeline.h"
#include "platform/notice.h"
#include "platform/sync/signal_block.h"
#include "platform/textmem.h"
#include "platform/tick_grid.h"
#include "platform/timer.h"
#include "platform/vectors.h"
#include "realtime.h"
#include "signals.h"

namespace {
// Above every ordinary thread, low among real-time ones.
constexpr int realTimePriority = 10;

std::thread tickThread;
std::atomic<pid_t> tickThreadId{0};  // the kernel's id of the thread, once it runs
RealtimeGrant tickGrant = RealtimeGrant::none;
std::atomic<bool> running{false};
std::atomic<bool> stopRequested{false};
std::atomic<int64_t> raisingDeadline{0};  // the deadline of the tick being raised
// Ticks that entered and that left the interrupt routine, for waitForTickInProgress.
std::atomic<uint64_t> ticksBegun{0};
std::atomic<uint64_t> ticksEnded{0};
// Set by the foreground before it sleeps with nothing to draw; taken by the first tick that
// changes text memory after it.
std::atomic<bool> wakeOnChange{false};
// Both sides step this word after their own write and before they read the other's.
std::atomic<uint32_t> wakeHandshake{0};
// A count written after a command byte restarts the grid where it was written: the writer notes
// the time and bumps the word the thread sleeps on, which wakes it at once.
std::atomic<int64_t> restartedAt{0};
std::atomic<bool> restartTicks{false};      // the restart raises a tick at once (timer.h)
std::atomic<uint32_t> restartCount{65536};  // the count it started with; one written after it
                                            // takes effect when that count has run out
std::atomic<uint32_t> restartWord{0};
std::atomic<bool> restartPending{false};  // the word moved for a restart
std::atomic<bool> tickNowWanted{false};   // the word moved for a tick at once (requestTickNow)
std::atomic<bool> raisingOffGrid{false};  // the tick being raised was asked for at once
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain word");

int64_t monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * nanosecondsPerSecond + now.tv_nsec;
}

// One sleep per tick, to the deadline itself (an absolute CLOCK_MONOTONIC futex wait). A new
// divisor takes effect from the deadline due next, as the 8253 loads a new count at the end of
// the current one; a stop request is seen there too, within one tick (55 ms at the slowest rate). A
// restart of the count ends the sleep at once. An interrupted sleep just looks at the clock again.
void sleepUntil(int64_t when, uint32_t restartSeen) {
    timespec until{static_cast<time_t>(when / nanosecondsPerSecond),
                   static_cast<long>(when % nanosecondsPerSecond)};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&restartWord), FUTEX_WAIT_BITSET_PRIVATE,
            restartSeen, &until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void timerRestarted(bool tickNow) {
    restartedAt.store(monotonicNow(), std::memory_order_relaxed);
    restartTicks.store(tickNow, std::memory_order_relaxed);
    restartCount.store(timerDivisor(), std::memory_order_relaxed);
    restartPending.store(true, std::memory_order_relaxed);
    restartWord.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&restartWord), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

void prepareThread() {
    // The default 50 us slack would be most of the lateness; real-time threads get none anyway.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The starter makes the thread real-time (it may wait for RealtimeKit's answer meanwhile).
    tickThreadId.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
}

void raiseTick(int64_t deadline) {
    raisingDeadline.store(deadline, std::memory_order_relaxed);
    uint64_t tick = ticksBegun.load(std::memory_order_relaxed) + 1;
    ticksBegun.store(tick, std::memory_order_seq_cst);
    uint32_t changesBefore = textChangeCount();
    raiseTimerTick();
    deviceTickEnded();
    ticksEnded.store(tick, std::memory_order_release);
    if (textChangeCount() != changesBefore) {
        // Pairs with the handshake in wakeOnTextChange: the two read-modify-writes of one word
        // are ordered, so either this sees the request, or the foreground sees the change
        // before it sleeps.
        wakeHandshake.fetch_add(1, std::memory_order_acq_rel);
        if (wakeOnChange.load(std::memory_order_relaxed) &&
            wakeOnChange.exchange(false, std::memory_order_relaxed))
            wakeForeground();
    }
}

void runTicks() {
    prepareThread();
    uint32_t restartSeen = restartWord.load(std::memory_order_acquire);
    TickGrid grid = startGrid(monotonicNow(), timerDivisor());
    while (!stopRequested.load(std::memory_order_acquire)) {
        uint32_t restart = restartWord.load(std::memory_order_acquire);
        if (restart != restartSeen) {
            restartSeen = restart;
            if (restartPending.exchange(false, std::memory_order_relaxed)) {
                int64_t at = restartedAt.load(std::memory_order_relaxed);
                grid = startGrid(at, restartCount.load(std::memory_order_relaxed));
                if (restartTicks.exchange(false, std::memory_order_relaxed)) raiseTick(at);
            }
            if (tickNowWanted.exchange(false, std::memory_order_relaxed)) {
                raisingOffGrid.store(true, std::memory_order_relaxed);
                raiseTick(monotonicNow());
                raisingOffGrid.store(false, std::memory_order_relaxed);
            }
            continue;  // a restart written by that tick is taken first
        }
        uint32_t divisor = timerDivisor();
        if (divisor != grid.divisor) changeDivisor(grid, divisor);
        int64_t deadline = nextDeadline(grid);
        int64_t now = monotonicNow();
        if (now < deadline) {
            sleepUntil(deadline, restartSeen);
            continue;
        }
        raiseTick(deadline);
        tickServed(grid, monotonicNow());  // a slip counts from the end of the tick
    }
}
}  // namespace

void startTimerThread() {
    if (running.load()) return;
    stopRequested.store(false);
    setTimerRestartHook(timerRestarted);
    try {
        SignalsBlockedWhileStarting blocked;
        tickThreadId.store(0);
        tickThread = std::thread(runTicks);
    } catch (const std::system_error& e) {
        // Without ticks nothing would play: say so and end before the terminal is taken.
        std::fprintf(stderr, "vlxi: cannot start the timer thread: %s\n", e.what());
        std::exit(1);
    }
    running.store(true);
    pid_t tid;
    while ((tid = tickThreadId.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
    tickGrant = makeThreadRealtime(tid, realTimePriority);
    if (tickGrant == RealtimeGrant::none) postHostNotice(noRealtimeNotice);
}

pid_t timerThreadId() {
    return tickThreadId.load(std::memory_order_acquire);
}

RealtimeGrant timerThreadRealtime() {
    return tickGrant;
}

void stopTimerThread() {
    if (!running.load()) return;
    stopRequested.store(true, std::memory_order_release);
    tickThread.join();
    setTimerRestartHook(nullptr);
    running.store(false);
}

void waitForTickInProgress() {
    // seq_cst pairs with the store in raiseTick: a tick that could still see what the caller
    // changed just before this call has been counted as begun.
    uint64_t begun = ticksBegun.load(std::memory_order_seq_cst);
    while (ticksEnded.load(std::memory_order_acquire) < begun) std::this_thread::yield();
}

void wakeOnTextChange(bool wanted) {
    wakeOnChange.store(wanted, std::memory_order_relaxed);
    wakeHandshake.fetch_add(1, std::memory_order_acq_rel);
}

int64_t tickDeadlineNanoseconds() {
    return raisingDeadline.load(std::memory_order_relaxed);
}

void requestTickNow() {
    tickNowWanted.store(true, std::memory_order_relaxed);
    restartWord.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&restartWord), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

bool tickOffGrid() {
    return raisingOffGrid.load(std::memory_order_relaxed);
}

int64_t tickTimeNanoseconds() {
    return tickDeadlineNanoseconds();
}
