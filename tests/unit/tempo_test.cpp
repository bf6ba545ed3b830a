// Tap tempo: the estimate from taps handed in as times, the divisor and delay chosen for a
// tempo, and a tapped tempo played tick by tick on the test machine.
#include "engine/tempo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "console/screen.h"
#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "platform/clock.h"
#include "platform/device/device.h"
#include "platform/fake/fake.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "platform/vectors.h"
#include "test_support.h"

namespace {
constexpr int64_t ms = 1'000'000;  // nanoseconds

TapHistory tapsAt(const std::vector<int64_t>& times) {
    TapHistory taps{};
    for (int64_t t : times) addTap(taps, t);
    return taps;
}

// Taps at a steady period, each moved by its jitter.
std::vector<int64_t> jittered(int64_t start, int64_t period, const std::vector<int>& jitterMs) {
    std::vector<int64_t> times;
    for (size_t k = 0; k < jitterMs.size(); ++k)
        times.push_back(start + static_cast<int64_t>(k) * period + jitterMs[k] * ms);
    return times;
}

// The resolution of a setting: one divisor count more or less moves the period by this much.
double resolutionNs(uint16_t delay) {
    return delay * 1e9 / timerInputHz;
}
}  // namespace

TEST(TapEstimate, EightJitteredTapsAt120BpmGiveThePeriodWithinAMillisecond) {
    // Hand-made jitter of up to 10 ms either way: alternating, and irregular ones.
    const std::vector<std::vector<int>> jitters = {
        {10, -10, 10, -10, 10, -10, 10, -10},
        {7, -10, 3, 10, -6, -2, 9, -8},
        {-4, 8, -10, 1, 6, -9, 2, 10},
        {0, 0, 10, 10, -10, -10, 0, 0},
    };
    for (const std::vector<int>& jitter : jitters) {
        TapHistory taps = tapsAt(jittered(5'000 * ms, 500 * ms, jitter));
        ASSERT_EQ(taps.count, 8);
        EXPECT_NEAR(tapPeriodNs(taps), 500.0 * ms, 1.0 * ms) << "jitter from " << jitter[0];
    }
}

TEST(TapEstimate, SteadyTapsGiveTheExactPeriodAndOneTapNone) {
    EXPECT_EQ(tapPeriodNs(tapsAt({1'000 * ms})), 0);
    EXPECT_DOUBLE_EQ(tapPeriodNs(tapsAt({1'000 * ms, 1'431 * ms})), 431.0 * ms);
    // Clock values far from zero lose nothing.
    int64_t late = int64_t{86'400'000} * 1'000 * ms;
    EXPECT_NEAR(tapPeriodNs(tapsAt(jittered(late, 333 * ms, {0, 0, 0, 0, 0}))), 333.0 * ms, 1e-3);
}

TEST(TapEstimate, TheBeatIsTheLastTapsPlaceOnTheFittedLine) {
    // Slope 509 ms through (0, 500, 1000, 1530): the line puts the last tap at 1521 ms.
    EXPECT_EQ(tapBeatNs(tapsAt({0, 500 * ms, 1'000 * ms, 1'530 * ms})), 1'521 * ms);
    EXPECT_EQ(tapBeatNs(tapsAt({2'000 * ms})), 2'000 * ms) << "a tap alone is its own beat";
    EXPECT_EQ(tapBeatNs(tapsAt(jittered(7'000 * ms, 400 * ms, {0, 0, 0, 0, 0, 0}))), 9'000 * ms);
}

TEST(TapEstimate, ALongPauseStartsAfresh) {
    // Four taps at 120 BPM, a pause of three seconds, then taps at 200 BPM.
    std::vector<int64_t> times = jittered(0, 500 * ms, {0, 0, 0, 0});
    times.push_back(times.back() + 3'000 * ms);
    times.push_back(times.back() + 300 * ms);
    TapHistory taps = tapsAt(times);
    EXPECT_EQ(taps.count, 2);
    EXPECT_DOUBLE_EQ(tapPeriodNs(taps), 300.0 * ms);
}

TEST(TapEstimate, AGapOfMoreThanTwoAndAHalfBeatsStartsAfreshAndABounceIsDropped) {
    TapHistory taps = tapsAt({0, 400 * ms, 800 * ms});
    EXPECT_FALSE(addTap(taps, 850 * ms)) << "50 ms after the last tap: a bounce";
    EXPECT_EQ(taps.count, 3);
    EXPECT_TRUE(addTap(taps, 1'600 * ms));  // 800 ms: a skipped beat, still this run
    EXPECT_EQ(taps.count, 4);
    EXPECT_TRUE(addTap(taps, 2'900 * ms));  // 1300 ms: more than two and a half beats
    EXPECT_EQ(taps.count, 1);
}

TEST(TapEstimate, KeepsTheMostRecentTaps) {
    std::vector<int64_t> times;
    for (int k = 0; k < 10; ++k) times.push_back(k * 600 * ms);
    for (int k = 1; k <= tapMemory; ++k) times.push_back(9 * 600 * ms + k * 500 * ms);
    TapHistory taps = tapsAt(times);
    EXPECT_EQ(taps.count, tapMemory);
    EXPECT_NEAR(tapPeriodNs(taps), 500.0 * ms, 1e-3) << "the slower taps have left the line";
}

TEST(TempoSetting, TempiFrom30To300BpmAtTheStartDelay) {
    struct Row {
        int bpm;
        uint16_t delay;
        uint32_t divisor;
        double periodUs;  // what the delay and divisor play
    };
    // From the start delay 9: kept where a divisor reaches the period, else the nearest entry that
    // can (the divisor tops out at 65536).
    const Row rows[] = {
        {30, 40, 59659, 1999996.648}, {45, 30, 53030, 1333325.511}, {60, 20, 59659, 999998.324},
        {72, 20, 49716, 833334.730},  {90, 15, 53030, 666662.756},  {100, 12, 59659, 599998.994},
        {120, 10, 59659, 499999.162}, {128, 9, 62145, 468750.786},  {140, 9, 56818, 428569.992},
        {150, 9, 53030, 399997.653},  {174, 9, 45716, 344829.205},  {200, 9, 39773, 300002.011},
        {240, 9, 33144, 250000.419},  {300, 9, 26515, 199998.827},
    };
    for (const Row& row : rows) {
        double tapped = 60e9 / row.bpm;
        TempoSetting setting{};
        ASSERT_TRUE(chooseTempoSetting(tapped, 9, setting)) << row.bpm;
        EXPECT_EQ(delayTable[setting.delayIndex], row.delay) << row.bpm;
        EXPECT_EQ(setting.divisor, row.divisor) << row.bpm;
        EXPECT_NEAR(tempoStepNs(setting) / 1e3, row.periodUs, 1e-3) << row.bpm;
        EXPECT_LE(std::abs(tempoStepNs(setting) - tapped), resolutionNs(row.delay) / 2) << row.bpm;
    }
}

TEST(TempoSetting, KeepsTheCurrentDelayWhereItCanAndRefusesTheUnreachable) {
    TempoSetting setting{};
    ASSERT_TRUE(chooseTempoSetting(500.0 * ms, 16, setting));  // delay 50
    EXPECT_EQ(delayTable[setting.delayIndex], 50);
    EXPECT_EQ(setting.divisor, 11932u);
    ASSERT_TRUE(chooseTempoSetting(500.0 * ms, 1, setting));  // delay 1 cannot: 596591 counts
    EXPECT_EQ(delayTable[setting.delayIndex], 10) << "the nearest entry that can";
    ASSERT_TRUE(chooseTempoSetting(2.0 * ms, 21, setting));  // delay 99 cannot: 24 counts
    EXPECT_EQ(delayTable[setting.delayIndex], 1);
    EXPECT_EQ(setting.divisor, 2386u);
    EXPECT_FALSE(chooseTempoSetting(6'000.0 * ms, 9, setting)) << "beyond 99 x 65536 counts";
    EXPECT_FALSE(chooseTempoSetting(1.0 * ms, 9, setting)) << "faster than the fastest tick";
    EXPECT_FALSE(chooseTempoSetting(0, 9, setting));
}

namespace {
class TappedTempo : public ::testing::Test {
  protected:
    void SetUp() override {
        startPlayingOnMono();
        restartsBefore = timerRestarts();
    }
    void TearDown() override {
        if (handlerInstalled) removeTickHandler();
    }

    void tapAt(int64_t time) { tapTempo(time); }
    uint32_t restarts() const { return timerRestarts() - restartsBefore; }
    uint32_t restartsBefore = 0;

    static std::vector<uint8_t> timerWrites() {
        std::vector<uint8_t> values;
        for (const PortWrite& w : portWrites())
            if (w.port == timerDataPort || w.port == timerCommandPort) values.push_back(w.value);
        return values;
    }
};
}  // namespace

TEST_F(TappedTempo, AMinuteOfTicksPlaysTheTappedPeriodWithEveryStepOnTheBeat) {
    std::vector<size_t> stepsAtTaps;
    for (int k = 0; k < 4; ++k) {
        size_t before = portWrites().size();
        tapAt(k * 500 * ms);
        stepsAtTaps.push_back(portWrites().size() - before);
    }
    EXPECT_EQ(tappedTempo, 1);
    EXPECT_EQ(stepDelay, 10);
    EXPECT_EQ(delayIndex, 10);
    EXPECT_EQ(timerDivisor(), 59659u);
    // Each tap restarts the count on the beat: mode 0 drops the output, mode 3 raises it (a tick at
    // once), then the divisor, low byte first.
    std::vector<uint8_t> onTheBeat = {0x30, 0x36, 0x0B, 0xE9};
    std::vector<uint8_t> expected;
    for (int k = 0; k < 3; ++k) expected.insert(expected.end(), onTheBeat.begin(), onTheBeat.end());
    EXPECT_EQ(timerWrites(), expected);
    EXPECT_EQ(restarts(), 3u);
    // The first tap only starts the run; every later one plays a step right there (4 timer
    // writes and the step's 159 port writes).
    EXPECT_EQ(stepsAtTaps, (std::vector<size_t>{0, 163, 163, 163}));
    double step = stepDelay * static_cast<double>(timerDivisor()) * 1e9 / timerInputHz;
    EXPECT_LE(std::abs(step - 500.0 * ms), resolutionNs(10) / 2);

    // A minute: 120 steps, each ten ticks (one beat) after the one before, the first a beat
    // after the step on the last tap.
    int ticks = 0;
    for (int beat = 0; beat < 120; ++beat) {
        int gap = ticksToNextStep(20);
        ASSERT_EQ(gap, 10) << "beat " << beat;
        ticks += gap;
    }
    // Off by at most half a count per beat: 0.1 ms in the minute here.
    EXPECT_NEAR(ticks * static_cast<double>(timerDivisor()) / timerInputHz, 60.0,
                120 * resolutionNs(10) / 2 / 1e9);
}

TEST_F(TappedTempo, ATapInTheMiddleOfAStepPlaysTheStepOnTheTap) {
    tapAt(0);
    tapAt(500 * ms);
    deliverTicks(4);  // four ticks into the beat: the next step would come in six
    uint32_t before = restarts();
    size_t writes = portWrites().size();
    uint8_t left = leftTrack.position;
    tapAt(1'000 * ms);
    EXPECT_EQ(restarts(), before + 1) << "the count started afresh at the tap";
    EXPECT_EQ(portWrites().size() - writes, 4u + 159u) << "and its tick played a step there";
    EXPECT_NE(leftTrack.position, left);
    EXPECT_EQ(ticksToNextStep(20), 10) << "the next one a whole beat after the tap";
}

TEST_F(TappedTempo, AtDelayOneTheTapStillPlaysOneStep) {
    delayIndex = 1;
    stepDelay = 1;
    tapAt(0);
    tapAt(100 * ms);  // delay 1 cannot reach 100 ms: delay 2
    ASSERT_EQ(stepDelay, 2);
    delayDown();  // the tapped divisor at delay 1
    ASSERT_EQ(stepDelay, 1);
    size_t writes = portWrites().size();
    tapAt(3'000 * ms);  // after a pause: a new run, whose first tap only brings the beat
    EXPECT_EQ(stepDelay, 1);
    EXPECT_EQ(portWrites().size() - writes, 4u + 159u) << "one step on the tap";
    EXPECT_EQ(ticksToNextStep(5), 1);
}

TEST_F(TappedTempo, HalveAndDoubleTheTappedPeriod) {
    halveTempo();
    EXPECT_EQ(tappedTempo, 0) << "nothing to halve before a tempo was tapped";
    EXPECT_EQ(timerDivisor(), 16384u);
    tapAt(0);
    tapAt(600 * ms);  // 100 BPM: delay 12
    ASSERT_EQ(stepDelay, 12);
    auto period = [] {
        return stepDelay * static_cast<double>(timerDivisor()) * 1e9 / timerInputHz;
    };
    halveTempo();
    EXPECT_NEAR(period(), 300.0 * ms, resolutionNs(stepDelay));
    EXPECT_EQ(tempoCentiBpm(), 20000u);
    doubleTempo();
    doubleTempo();
    EXPECT_NEAR(period(), 1'200.0 * ms, resolutionNs(stepDelay));
    EXPECT_EQ(tempoCentiBpm(), 5000u);
    EXPECT_EQ(restarts(), 1u) << "halving and doubling keep the phase";
}

TEST_F(TappedTempo, TheDelayPanelShowsTheRealStepTime) {
    tapAt(0);
    tapAt(431 * ms);
    // 431 ms at delay 9: 57140 counts, 430.999 ms; shown to the nearest millisecond.
    EXPECT_EQ(timerDivisor(), 57140u);
    EXPECT_TRUE(delayPanelBehind());
    drawDelayPanel();  // as the next key test does
    EXPECT_EQ(screenText(52, 3, 4), " 431");
    EXPECT_FALSE(delayPanelBehind());
}

namespace {
// The tapped tempo on a timer that keeps time (runTimerUntil): every playback step is stamped.
class TapsOnTheTimer : public TappedTempo {
  protected:
    void SetUp() override {
        TappedTempo::SetUp();
        steps.clear();
        setInterruptVector(timerTickInterrupt, stampedTick);
    }
    static void stampedTick() {  // a tick that sends the lamps plays a step
        size_t before = portWrites().size();
        tickHandler();
        if (portWrites().size() > before) steps.push_back(clockNanoseconds());
    }
    void tapOnTime(int64_t time) {
        runTimerUntil(time);
        tapTempo(time);
    }
    static int stepsBetween(int64_t from, int64_t to) {
        int n = 0;
        for (int64_t step : steps) n += step >= from && step < to;
        return n;
    }
    static int64_t firstStepFrom(int64_t from) {
        for (int64_t step : steps)
            if (step >= from) return step;
        return -1;
    }
    static double playedPeriodNs() {
        return stepDelay * static_cast<double>(timerDivisor()) * 1e9 / timerInputHz;
    }
    static inline std::vector<int64_t> steps;
};
}  // namespace

TEST_F(TapsOnTheTimer, ATapAnywhereNearTheTimersOwnStepPlaysOneStepAndLandsOnTheFittedBeat) {
    // The tempo runs at 500 ms on the beat; the fifth tap comes before, on or after the step the
    // timer plays on its own at 2000 ms.
    for (int offsetMs : {-40, -10, -1, 0, 1, 10, 40, 120, 200}) {
        SetUp();
        for (int k = 0; k < 4; ++k) tapOnTime(k * 500 * ms);
        ASSERT_EQ(stepDelay, 10);
        int64_t tap = 2'000 * ms + offsetMs * ms;
        tapOnTime(tap);
        runTimerUntil(8'000 * ms);
        int64_t beat = tapBeatNs(tapHistory);
        double period = playedPeriodNs();
        EXPECT_EQ(stepsBetween(1'750 * ms, 2'250 * ms), 1)
            << "one step for the beat, at " << offsetMs;
        // That step: the timer's own before the tap, or else the tap's, at the tap or at the beat
        // the line puts a little ahead of it.
        int64_t beatStep = firstStepFrom(1'750 * ms);
        if (offsetMs < 0)
            EXPECT_NEAR(static_cast<double>(beatStep), std::max(tap, beat), 2e3) << offsetMs;
        else
            EXPECT_LE(beatStep, tap) << offsetMs;
        // The next step and the tenth after it on the line, to a count of the timer or two.
        int64_t next = firstStepFrom(beatStep + 1);
        EXPECT_NEAR(static_cast<double>(next), beat + period, 2e3) << offsetMs;
        EXPECT_NEAR(static_cast<double>(firstStepFrom(next + 9 * period - period / 2)),
                    beat + 10 * tapPeriodNs(tapHistory), 50e3)
            << offsetMs;
    }
}

TEST_F(TapsOnTheTimer, ABeatPastWhenTheTimerRestartsPlaysAtOnceAndTheNextStepStaysOnTheLine) {
    // The fifth tap at 1999 ms puts its beat 0.4 ms ahead, but the foreground comes to it only
    // at 2001 ms: the beat is past when the count restarts.
    for (int k = 0; k < 4; ++k) tapOnTime(k * 500 * ms);
    runTimerUntil(1'999 * ms);
    setClockNanoseconds(2'001 * ms);
    tapTempo(1'999 * ms);
    ASSERT_LT(tapBeatNs(tapHistory), 2'001 * ms);
    EXPECT_EQ(firstStepFrom(1'750 * ms), 2'001 * ms) << "the beat's step plays at the restart";
    runTimerUntil(4'000 * ms);
    EXPECT_NEAR(static_cast<double>(firstStepFrom(2'001 * ms + 1)),
                tapBeatNs(tapHistory) + playedPeriodNs(), 2e3)
        << "the next step a period after the beat, not after the late restart";
}

TEST_F(TapsOnTheTimer, TheTimersOwnStepBetweenATapsLookAndItsRestartIsTheBeatsOnlyStep) {
    // The fifth tap is taken a moment before the timer's own step at 2000 ms, which then lands
    // while the tap is being acted on, before its restart of the count.
    for (int k = 0; k < 4; ++k) tapOnTime(k * 500 * ms);
    runTimerUntil(1'999 * ms + 900'000);
    beforeNextClockReading([] { raiseNextTimerTick(); });
    tapTempo(1'999 * ms + 900'000);
    runTimerUntil(3'000 * ms);
    EXPECT_EQ(stepsBetween(1'750 * ms, 2'250 * ms), 1) << "the beat's step, and no second";
    EXPECT_EQ(stepsBetween(2'250 * ms, 2'750 * ms), 1);
}

TEST_F(TapsOnTheTimer, SixteenJitteredTapsPlayOneStepABeat) {
    std::vector<int> jitterMs = {3, -7, 9, -10, 0, 6, -4, 10, -9, 2, 8, -6, 5, -1, 7, -3};
    std::vector<int64_t> taps = jittered(0, 500 * ms, jitterMs);
    for (int64_t tap : taps) tapOnTime(tap);
    runTimerUntil(taps.back() + 2'000 * ms);
    for (size_t k = 2; k < taps.size(); ++k)
        EXPECT_EQ(stepsBetween(taps[k] - 250 * ms, taps[k] + 250 * ms), 1) << "tap " << k;
    int64_t beat = tapBeatNs(tapHistory);
    int64_t next = firstStepFrom(std::max(taps.back(), beat) + 250 * ms);
    EXPECT_NEAR(static_cast<double>(next), beat + playedPeriodNs(), 2e3);
}

// A run at one tempo, then a tap that leaves the fit: held apart, it plays its beat at once, and
// the next tap says what it was.
TEST(TapEstimate, ATapOffTheLineIsHeldUntilTheNextSaysWhatItWas) {
    std::vector<int64_t> steady = jittered(0, 500 * ms, {0, 0, 0, 0, 0, 0, 0, 0});  // to 3500
    struct Row {
        const char* what;
        std::vector<int64_t> after;  // taps after the steady run
        double period;               // the fitted period then, in ms
        int count;                   // taps on the line
    };
    const Row rows[] = {
        {"two intervals that agree: a new tempo", {3'875, 4'250}, 375, 3},
        {"a stray tap between two beats is dropped", {3'700, 4'000}, 500, 9},
        {"a skipped beat keeps the tap on the line", {4'500, 5'000}, 500, 10},
        {"half the period: the old taps count as pairs of beats", {3'750, 4'000}, 250, 10},
        {"twice the period: the old taps count as halves", {4'500, 5'500}, 1'000, 10},
        {"a pause of more than two and a half beats starts afresh", {4'800, 5'200}, 400, 2},
    };
    for (const Row& row : rows) {
        TapHistory taps = tapsAt(steady);
        ASSERT_TRUE(addTap(taps, row.after[0] * ms));
        if (row.count != 2) {
            EXPECT_TRUE(taps.held) << row.what;
            EXPECT_EQ(tapBeatNs(taps), row.after[0] * ms) << "a held tap is its own beat";
            EXPECT_NEAR(tapPeriodNs(taps), 500.0 * ms, 1e-3) << "the fit without it";
        }
        ASSERT_TRUE(addTap(taps, row.after[1] * ms));
        EXPECT_FALSE(taps.held) << row.what;
        EXPECT_EQ(taps.count, row.count) << row.what;
        EXPECT_NEAR(tapPeriodNs(taps), row.period * ms, 1e-3) << row.what;
        EXPECT_EQ(tapBeatNs(taps), row.after[1] * ms) << row.what;
    }
}

TEST(TapEstimate, TheConfidenceSaysHowWellTheTapsAgree) {
    EXPECT_EQ(tapConfidence(tapsAt({0, 500 * ms})), 0) << "two taps say nothing of it";
    EXPECT_EQ(tapConfidence(tapsAt(jittered(0, 500 * ms, {0, 0, 0, 0}))), 100);
    int jittered5 = tapConfidence(tapsAt(jittered(0, 500 * ms, {5, -5, 5, -5, 5, -5})));
    int jittered20 = tapConfidence(tapsAt(jittered(0, 500 * ms, {20, -20, 20, -20, 20, -20})));
    EXPECT_GT(jittered5, 85);
    EXPECT_LT(jittered5, 100);
    EXPECT_LT(jittered20, 70);
    EXPECT_GE(jittered20, 1);
    TapHistory held = tapsAt(jittered(0, 500 * ms, {0, 0, 0, 0, 0}));
    addTap(held, 2'300 * ms);
    ASSERT_TRUE(held.held);
    EXPECT_LT(tapConfidence(held), 50) << "a held tap is far off the line";
}

// Eight taps at one tempo, then twelve at another, as an operator re-taps through a change: from
// the first tap of the new tempo every tap has its step, the new tempo is the fit's within three
// taps, and no two steps are further apart than the interval tapped (and the margin).
TEST_F(TapsOnTheTimer, ReTappingANewTempoPlaysAStepOnEveryTap) {
    struct Row {
        const char* what;
        int64_t oldMs;
        std::vector<int64_t> newMs;  // the intervals of the twelve new taps
    };
    auto steady = [](int64_t interval) { return std::vector<int64_t>(12, interval); };
    std::vector<int64_t> gradual;
    for (int k = 1; k <= 12; ++k) gradual.push_back(500 - 100 * k / 12);
    const Row rows[] = {
        {"500 -> 480 ... 400", 500, gradual},
        {"500 -> 375", 500, steady(375)},
        {"667 -> 375", 667, steady(375)},
        {"1000 -> 500 (half time corrected)", 1000, steady(500)},
        {"500 -> 250", 500, steady(250)},
        {"375 -> 667", 375, steady(667)},
    };
    for (const Row& row : rows) {
        SetUp();
        std::vector<int64_t> taps;
        for (int k = 0; k < 8; ++k) taps.push_back(1'000 * ms + k * row.oldMs * ms);
        for (int64_t interval : row.newMs) taps.push_back(taps.back() + interval * ms);
        for (int64_t tap : taps) tapOnTime(tap);
        runTimerUntil(taps.back() + 3 * row.newMs.back() * ms);
        // A slower tempo plays on at the old one until its taps come: a step more between them.
        bool slower = row.newMs.front() > row.oldMs;
        for (size_t k = 8; k < taps.size(); ++k) {
            int64_t half = row.newMs[k - 8] * ms / 2;
            int near = stepsBetween(taps[k] - half, taps[k] + half);
            EXPECT_TRUE(near == 1 || (slower && near == 2))
                << row.what << ": new tap " << k - 7 << ", " << near << " steps";
            // On the tap, or where the line puts its beat, a little after a tap that comes
            // ever earlier than the line.
            int64_t after = static_cast<int64_t>(tapMargin * static_cast<double>(2 * half));
            EXPECT_EQ(stepsBetween(taps[k] - half / 2, taps[k] + after), 1)
                << row.what << ": the step of new tap " << k - 7 << " is on it, "
                << (firstStepFrom(taps[k] - half) - taps[k]) / 1e6 << " ms after it";
        }
        if (row.newMs.front() == row.newMs.back()) {
            EXPECT_NEAR(tapPeriodNs(tapHistory), row.newMs.back() * ms, 1e-3) << row.what;
        }
        int64_t longest = 0;
        for (size_t i = 1; i < steps.size(); ++i)
            if (steps[i - 1] >= taps[8] && steps[i] <= taps.back())
                longest = std::max(longest, steps[i] - steps[i - 1]);
        int64_t widest = *std::max_element(row.newMs.begin(), row.newMs.end()) * ms;
        EXPECT_LE(longest, widest + widest * 15 / 100) << row.what;
    }
}

// The timer's own step lands after the tap's look, at the restart's first write to the timer: the
// guard of three ticks (that step's, the restart's and the one after it) holds back the
// restart's step, so the beat has one. The foreground comes to the tap a moment late, so the
// restart plays the beat's step at once.
TEST_F(TapsOnTheTimer, TheTimersOwnStepAtTheRestartsFirstWriteIsTheBeatsOnlyStep) {
    for (int k = 0; k < 4; ++k) tapOnTime(k * 500 * ms);
    runTimerUntil(1'999 * ms + 900'000);
    setClockNanoseconds(1'999 * ms + 950'000);
    beforeNextTimerWrite([] { raiseNextTimerTick(); });
    tapTempo(1'999 * ms + 900'000);
    ASSERT_EQ(stepsBetween(1'999 * ms + 950'000, 2'000 * ms + 50'000), 1) << "the timer's own step";
    runTimerUntil(3'000 * ms);
    EXPECT_EQ(stepsBetween(1'750 * ms, 2'250 * ms), 1) << "the beat's step, and no second";
    EXPECT_EQ(stepsBetween(2'250 * ms, 2'750 * ms), 1);
}

// The window in which a step the timer played counts as the beat's is half the shorter of the
// two periods: at the rate's 123.6 ms steps, a 200 ms beat tapped 80 ms after a rate step is no
// step played for it (half the new period would say it was), and the beat plays its own.
TEST_F(TapsOnTheTimer, ABeatTappedAfterAFasterRatesStepPlaysItsOwnStep) {
    ASSERT_EQ(stepDelay, 9);
    ASSERT_EQ(timerDivisor(), 16384u);
    double rateStep = playedPeriodNs();
    runTimerUntil(1'000 * ms);
    ASSERT_FALSE(steps.empty());
    int64_t rateStepAt = steps.back() + std::llround(rateStep);  // the next step of the rate
    tapOnTime(rateStepAt - 120 * ms);
    tapOnTime(rateStepAt + 80 * ms);
    ASSERT_EQ(stepsBetween(rateStepAt - 1'000, rateStepAt + 1'000), 1) << "the rate's step";
    EXPECT_EQ(stepsBetween(rateStepAt + 80 * ms - 1'000, rateStepAt + 80 * ms + 1'000), 1)
        << "the beat's own step, on the tap";
}

// The foreground stalls right after a tap restarted the timer, before it writes the count the
// restart reloads (a loaded machine takes the processor from it there): the restart's first count,
// however short, plays no more steps meanwhile, and every beat keeps one step.
TEST_F(TapsOnTheTimer, AForegroundStalledWithinTheRestartAddsNoStep) {
    for (int offsetUs : {-300, -100, 49'800, 99'900, 149'950, 199'900}) {
        SetUp();
        for (int k = 0; k < 4; ++k) tapOnTime(k * 500 * ms);
        afterNextTimerRestart([] { runTimerUntil(clockNanoseconds() + 40 * ms); });
        int64_t tap = 2'000 * ms + offsetUs * 1'000;
        tapOnTime(tap);
        runTimerUntil(4'000 * ms);
        for (int beat = 4; beat < 8; ++beat)
            EXPECT_EQ(stepsBetween(beat * 500 * ms - 250 * ms, beat * 500 * ms + 250 * ms), 1)
                << "beat " << beat << ", the tap " << offsetUs << " us after it";
    }
}
