// The DMX frame clock with time handed in: the cap while the lamps change, merged steps with the
// newest winning, the keep-alive while they hold still. A small sender loop drives the clock the
// way the host's sender does, against publication times chosen by the test.
#include "platform/device/dmx_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {
constexpr int64_t ms = 1'000'000;
constexpr int64_t second = 1000 * ms;

struct Frame {
    int64_t atNs;
    uint32_t sequence;
};

// Lamp states published at these times (sequence 2, 4, ...), a sender that obeys the clock
// until untilNs: it sends when told, else sleeps for the wait, cut short by a publication only
// when the clock asks for that. Returns the frames it sent.
std::vector<Frame> runSender(int framesPerSecond, const std::vector<int64_t>& publications,
                             int64_t untilNs) {
    DmxFrameClock clock;
    startFrameClock(clock, framesPerSecond);
    std::vector<Frame> frames;
    int64_t now = 0;
    while (now < untilNs) {
        auto published = std::upper_bound(publications.begin(), publications.end(), now);
        uint32_t newest = 2 * static_cast<uint32_t>(published - publications.begin());
        DmxFrameStep step = nextFrameStep(clock, newest, now);
        if (step.send) {
            frames.push_back({now, newest});
            frameSent(clock, newest, now);
            continue;
        }
        EXPECT_GT(step.waitNs, 0) << "at " << now;
        int64_t wake = now + std::max<int64_t>(step.waitNs, 1);
        if (step.wakeOnNewState && published != publications.end())
            wake = std::min(wake, *published);
        now = wake;
    }
    return frames;
}

std::vector<int64_t> everyNs(int64_t intervalNs, int64_t untilNs, int64_t fromNs = 0) {
    std::vector<int64_t> times;
    for (int64_t t = fromNs; t < untilNs; t += intervalNs) times.push_back(t);
    return times;
}

int64_t longestGap(const std::vector<Frame>& frames) {
    int64_t longest = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        longest = std::max(longest, frames[i].atNs - frames[i - 1].atNs);
    return longest;
}

int64_t shortestGap(const std::vector<Frame>& frames) {
    int64_t shortest = INT64_MAX;
    for (size_t i = 1; i < frames.size(); ++i)
        shortest = std::min(shortest, frames[i].atNs - frames[i - 1].atNs);
    return shortest;
}

// The first frame at or after t that carries a state at least as new as `sequence`.
int64_t onTheWireAt(const std::vector<Frame>& frames, int64_t t, uint32_t sequence) {
    for (const Frame& frame : frames)
        if (frame.atNs >= t && frame.sequence >= sequence) return frame.atNs;
    return INT64_MAX;
}
}  // namespace

// Timer x52 at delay 1: a step about every 1.05 ms, far faster than any DMX rate.
TEST(DmxFrameClock, FastStepsAreCappedAndMergedAndTheNewestGoesOut) {
    for (int rate : {1, 10, 40, 44}) {
        std::vector<int64_t> steps = everyNs(1'050'000, 3 * second);
        std::vector<Frame> frames = runSender(rate, steps, 3 * second);
        int64_t period = second / rate;
        EXPECT_LE(static_cast<int>(frames.size()), 3 * rate + 1) << rate << " frames/s";
        EXPECT_GE(shortestGap(frames), period) << rate << " frames/s";
        // Merged: far fewer frames than steps, and each frame has the state newest at its time.
        EXPECT_LT(frames.size() * 10, steps.size()) << rate << " frames/s";
        for (const Frame& frame : frames) {
            uint32_t newest =
                2 * static_cast<uint32_t>(std::upper_bound(steps.begin(), steps.end(), frame.atNs) -
                                          steps.begin());
            EXPECT_EQ(frame.sequence, newest) << "a stale state at " << frame.atNs;
        }
        // While the lamps change the clock runs at its cap: every period, a frame.
        EXPECT_LE(longestGap(frames), period) << rate << " frames/s";
    }
}

// Every change is on the wire within one frame period, however the steps fall.
TEST(DmxFrameClock, EveryChangeGoesOutWithinOnePeriod) {
    struct Case {
        const char* what;
        int rate;
        int64_t stepNs;
    } cases[] = {
        {"x52 delay 1", 40, 1'050'000},
        {"steps just slower than the period", 40, 26 * ms},
        {"steps just faster than the period", 40, 24 * ms},
        {"x4 delay 9", 40, 494 * ms},
        {"x1 delay 99, slow rate", 5, 5'430 * ms},
        {"one frame a second", 1, 300 * ms},
    };
    for (const Case& c : cases) {
        std::vector<int64_t> steps = everyNs(c.stepNs, 10 * second, 7 * ms);
        std::vector<Frame> frames = runSender(c.rate, steps, 12 * second);
        for (size_t i = 0; i < steps.size(); ++i) {
            uint32_t sequence = 2 * static_cast<uint32_t>(i + 1);
            EXPECT_LE(onTheWireAt(frames, steps[i], sequence) - steps[i], second / c.rate)
                << c.what << ": step " << i + 1;
        }
    }
}

// Lamps that hold still: the state is repeated at least once a second (every 0.8 s, or every
// period when the rate is 1), and no more often.
TEST(DmxFrameClock, AStateThatHoldsStillIsRepeated) {
    for (int rate : {1, 2, 40, 44}) {
        std::vector<Frame> frames = runSender(rate, {0}, 10 * second);
        int64_t keepAlive = std::max(dmxKeepAliveNs, second / rate);
        ASSERT_GE(frames.size(), 10u) << rate;
        EXPECT_LE(longestGap(frames), second) << rate;
        EXPECT_EQ(longestGap(frames), keepAlive) << rate;
        EXPECT_EQ(shortestGap(frames), keepAlive) << rate;
        for (const Frame& frame : frames) EXPECT_EQ(frame.sequence, 2u);
    }
    // Delay 99 at timer x1: a step every 5.4 s, yet never a second of silence.
    std::vector<Frame> frames = runSender(40, everyNs(5'430 * ms, 20 * second), 20 * second);
    EXPECT_LE(longestGap(frames), second);
}

// The decisions one by one, after a frame sent at 0 with state 2 (40 frames/s: period 25 ms).
TEST(DmxFrameClock, WhenToSendAndWhatEndsTheWait) {
    struct Case {
        const char* what;
        uint32_t newest;
        int64_t now;
        DmxFrameStep expected;
    } cases[] = {
        {"a change right after a frame waits out the period", 4, 1 * ms, {false, 24 * ms, false}},
        {"a change at the end of the period goes", 4, 25 * ms, {true, 0, false}},
        {"a change long after goes at once", 4, 600 * ms, {true, 0, false}},
        {"nothing new within the period: a new state need not wake",
         2,
         10 * ms,
         {false, 15 * ms, false}},
        {"nothing new after the period: wait for a change or the repeat",
         2,
         25 * ms,
         {false, 775 * ms, true}},
        {"the repeat is due", 2, 800 * ms, {true, 0, false}},
    };
    for (const Case& c : cases) {
        DmxFrameClock clock;
        startFrameClock(clock, 40);
        frameSent(clock, 2, 0);
        DmxFrameStep step = nextFrameStep(clock, c.newest, c.now);
        EXPECT_EQ(step.send, c.expected.send) << c.what;
        EXPECT_EQ(step.waitNs, c.expected.waitNs) << c.what;
        EXPECT_EQ(step.wakeOnNewState, c.expected.wakeOnNewState) << c.what;
    }
}

// A receiver that knows nothing (first frame, or olad reached again) gets the state at once.
TEST(DmxFrameClock, ANewReceiverGetsTheStateAtOnce) {
    DmxFrameClock clock;
    startFrameClock(clock, 40);
    EXPECT_TRUE(nextFrameStep(clock, 0, 0).send);  // even before anything was published
    frameSent(clock, 6, 5 * ms);
    EXPECT_FALSE(nextFrameStep(clock, 6, 6 * ms).send);
    forgetFramesSent(clock);
    EXPECT_TRUE(nextFrameStep(clock, 6, 6 * ms).send);
}

TEST(DmxFrameClock, RatesOutsideOneToFortyFourAreHeldToTheEdges) {
    DmxFrameClock clock;
    startFrameClock(clock, 0);
    EXPECT_EQ(clock.periodNs, second);
    startFrameClock(clock, 100);
    EXPECT_EQ(clock.periodNs, second / dmxMaxFramesPerSecond);
}
