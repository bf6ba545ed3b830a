// The timer's deadlines: exact from the divisor, no drift, a new grid on a new divisor, and one
// tick (not a burst) after a stall.
#include "platform/tick_grid.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {
constexpr int64_t second = nanosecondsPerSecond;

TEST(TickGrid, DeadlinesComeExactlyFromTheDivisor) {
    struct Case {
        uint32_t divisor;
        int64_t firstNs;
    };
    // 1,193,182 ticks of divisor N take exactly N seconds, at any distance from the start.
    for (Case c :
         {Case{65536, 54925401}, Case{16384, 13731350}, Case{1260, 1055999}, Case{1, 838}}) {
        SCOPED_TRACE(c.divisor);
        TickGrid grid = startGrid(5 * second, c.divisor);
        EXPECT_EQ(nextDeadline(grid), 5 * second + c.firstNs);
        EXPECT_EQ(gridTime(grid, timerInputHz), 5 * second + int64_t{c.divisor} * second);
        // About a year on, still exact: k * N * 1e9 is far past 64 bits there.
        int64_t periods = 365 * 86400 / int64_t{c.divisor};
        uint64_t k = uint64_t(periods) * timerInputHz;
        EXPECT_EQ(gridTime(grid, k), 5 * second + periods * c.divisor * second);
    }
}

TEST(TickGrid, OnTimeAndSlightlyLateTicksKeepTheGrid) {
    TickGrid grid = startGrid(0, 1260);
    int64_t period = tickPeriod(1260);
    for (int64_t lateness : {int64_t{0}, int64_t{1}, period / 2, period}) {
        int64_t due = nextDeadline(grid);
        uint64_t k = grid.next;
        tickServed(grid, due + lateness);
        EXPECT_EQ(grid.next, k + 1) << lateness;
    }
    EXPECT_EQ(nextDeadline(grid), gridTime(grid, 5));
}

TEST(TickGrid, AStallGivesOneTickAndGoesOnFromTheNextPointAfterNow) {
    TickGrid grid = startGrid(0, 16384);
    int64_t period = tickPeriod(16384);
    int64_t served = nextDeadline(grid) + 10 * period + period / 3;  // ten ticks missed
    tickServed(grid, served);
    int64_t next = nextDeadline(grid);
    EXPECT_GT(next, served);
    EXPECT_LE(next - served, period);
    EXPECT_EQ(next, gridTime(grid, 12));  // still on the grid: phase kept
    // Served exactly on a later grid point: the next one is a full period on.
    TickGrid exact = startGrid(0, 16384);
    tickServed(exact, gridTime(exact, 20));
    EXPECT_EQ(exact.next, 21u);
}

TEST(TickGrid, AThreadTooSlowForItsCountSlipsInsteadOfTickingBackToBack) {
    // A count shorter than the time the thread takes to raise a tick: each tick is served late,
    // and the grid slips past the gap instead of raising the next one at once, again and again.
    struct Case {
        uint32_t divisor;
        int64_t tickCostNs;
    };
    for (Case c : {Case{1, 3'000}, Case{40, 50'000}}) {
        SCOPED_TRACE(c.divisor);
        TickGrid grid = startGrid(0, c.divisor);
        int64_t now = 0;
        int ticks = 0;
        while (now < 10'000'000) {
            now = std::max(now, nextDeadline(grid)) + c.tickCostNs;
            tickServed(grid, now);
            ++ticks;
        }
        // 10 ms: a tick for each slip gap, and the one on time before the first stall.
        EXPECT_LE(ticks, 10'000'000 / slipGapNs + 2);
    }
}

TEST(TickGrid, ANewDivisorTakesEffectAtTheEndOfTheCurrentCount) {
    TickGrid grid = startGrid(1000, 65536);
    for (int i = 0; i < 3; ++i) tickServed(grid, nextDeadline(grid));
    int64_t due = gridTime(grid, 4);
    changeDivisor(grid, 1260);
    EXPECT_EQ(nextDeadline(grid), due) << "the count in progress runs out";
    tickServed(grid, due);
    EXPECT_EQ(nextDeadline(grid), due + tickPeriod(1260));
    // Right after a restart with a short first count: that count still runs out first.
    TickGrid fresh = startGrid(1000, 100);
    changeDivisor(fresh, 16384);
    EXPECT_EQ(nextDeadline(fresh), 1000 + tickPeriod(100));
    tickServed(fresh, nextDeadline(fresh));
    EXPECT_EQ(nextDeadline(fresh), 1000 + tickPeriod(100) + tickPeriod(16384));
}
}  // namespace
