// The time grid of timer channel 0: when each tick is due, in nanoseconds of a monotonic clock.
//
// Tick k of a grid falls at origin + k * N / 1,193,182 s for the divisor N, computed exactly from
// N and k (not by adding up a rounded period), so no error accumulates. A new divisor starts a
// new grid at the tick the old one had due next. After a stall (the tick served more than a period
// late) the grid goes on from the first of its points at least slipGapNs after the moment of
// serving: the one late tick stands for the ones missed, as the interrupt controller latches only
// one, and however short the count and however late the thread, ticks never come back to back.
#pragma once

#include <cstdint>

#include "timer.h"

constexpr int64_t nanosecondsPerSecond = 1000000000;

struct TickGrid {
    int64_t origin;    // time of tick 0
    uint32_t divisor;  // N, 1 .. 65536
    uint64_t next;     // index of the tick due next
};

// Time of tick k. 128-bit: k * N * 1e9 outgrows 64 bits within a day at the fastest rate.
constexpr int64_t gridTime(const TickGrid& grid, uint64_t k) {
    unsigned __int128 offset =
        static_cast<unsigned __int128>(k) * grid.divisor * nanosecondsPerSecond;
    return grid.origin + static_cast<int64_t>(offset / timerInputHz);
}

constexpr int64_t nextDeadline(const TickGrid& grid) {
    return gridTime(grid, grid.next);
}

constexpr int64_t tickPeriod(uint32_t divisor) {
    return gridTime(TickGrid{0, divisor, 0}, 1);
}

// The period of the fastest rate the show sets (divisor 1260, 947 ticks a second).
constexpr int64_t slipGapNs = tickPeriod(1260);

constexpr TickGrid startGrid(int64_t now, uint32_t divisor) {
    return TickGrid{now, divisor, 1};
}

// A count written on its own takes effect at the end of the current count: the tick due next
// keeps its time, and the new count runs from there.
constexpr void changeDivisor(TickGrid& grid, uint32_t divisor) {
    grid.origin = nextDeadline(grid);
    grid.divisor = divisor;
    grid.next = 0;
}

// After the due tick was raised, `served` being when its routine returned: the following one, or
// after a stall the first grid point later than `served` + slipGapNs.
constexpr void tickServed(TickGrid& grid, int64_t served) {
    if (served - nextDeadline(grid) <= tickPeriod(grid.divisor)) {
        ++grid.next;
        return;
    }
    int64_t earliest = served + slipGapNs;
    unsigned __int128 elapsed = static_cast<unsigned __int128>(earliest - grid.origin);
    grid.next = static_cast<uint64_t>(
        elapsed * timerInputHz /
        (static_cast<unsigned __int128>(grid.divisor) * nanosecondsPerSecond));
    while (gridTime(grid, grid.next) <= earliest) ++grid.next;  // a step or two past the rounding
}
