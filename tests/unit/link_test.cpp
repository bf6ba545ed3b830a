// Steps on a Link session's beat grid: the ticks planned for a step, long runs of ticks on the
// timer's grid against a fixed session timeline, tempo changes, and the keys while Link is on.
#include "engine/link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "console/screen.h"
#include "engine/beat_steps.h"
#include "engine/lamp_chain.h"
#include "engine/step_time.h"
#include "engine/tempo.h"
#include "live_support.h"
#include "platform/device/device.h"
#include "platform/host/terminal/window_title.h"
#include "platform/link_session.h"
#include "platform/ports.h"
#include "platform/remote/osc_address_space.h"
#include "platform/remote/remote_commands.h"
#include "platform/remote/show_status.h"
#include "platform/remote/web_protocol.h"
#include "platform/tick_grid.h"
#include "platform/timer.h"

using namespace live;

namespace {
constexpr int64_t ms = 1'000'000;  // nanoseconds
constexpr int64_t second = 1000 * ms;

BeatTimeline timelineAt(double bpm, int64_t anchorNs = 0, double anchorBeat = 0) {
    return BeatTimeline{anchorNs, anchorBeat, 60e9 / bpm};
}

class LinkSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        resetShowStatus();
        startPlayingOnMono();
    }
    void TearDown() override {
        setIdleHook(nullptr);
        if (handlerInstalled) removeTickHandler();
        resetLink();
    }

    // Joins a session with this timeline, the timer's grid starting at `start`.
    void join(const BeatTimeline& timeline, int64_t start, int shift = 0) {
        setFakeLinkSession(timeline, 1);
        setClockNanoseconds(start);
        outPort(timerCommandPort, timerSquareWaveCommand);  // the timer's grid starts here
        setTimerRate();
        beatStepShift = static_cast<int8_t>(shift);
        switchLink(true);
    }

    static void runKeys(const std::vector<Key>& keys, std::function<void(size_t)> after = {}) {
        runKeysInTheMainLoop(keys, std::move(after));
    }

    // Ticks on the timer's grid until `end`; the time of every playback step.
    std::vector<int64_t> stepTimesUntil(int64_t end) {
        std::vector<int64_t> times;
        for (;;) {
            uint16_t before = leftTrack.position;
            int64_t at = raiseNextTimerTick();
            if (leftTrack.position != before) times.push_back(at);
            if (portWrites().size() > 60000) clearPortWrites();
            if (at >= end) return times;
        }
    }
};

// Every step within a millisecond of a beat of the grid, each on the beat after the one before:
// none played twice, none left out.
void expectOnConsecutiveGridBeats(const std::vector<int64_t>& times, const BeatTimeline& line,
                                  double spacing, const char* what) {
    ASSERT_GE(times.size(), 2u) << what;
    double last = 0;
    int64_t worst = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        double beat = std::round(timelineBeatAt(line, times[i]) / spacing) * spacing;
        int64_t error = std::llabs(times[i] - timelineTimeOfBeat(line, beat));
        worst = std::max(worst, error);
        if (i > 0) {
            ASSERT_DOUBLE_EQ(beat, last + spacing) << what << ", step " << i;
        }
        last = beat;
    }
    EXPECT_LE(worst, 1 * ms) << what;
}
}  // namespace

TEST(LinkPlan, TicksAndDivisorOfAStepForATableOfTemposAndStepsABeat) {
    struct Row {
        double bpm;
        int shift;
        int ticks;
        uint32_t divisor;
    };
    // Hand-worked: the step is 60 / bpm / 2^shift s, that is P x 1,193,182 counts, shared by the
    // fewest ticks whose divisor fits 16 bits.
    const Row rows[] = {
        {120, 0, 10, 59659},  {120, 2, 3, 49716}, {120, -2, 37, 64496},
        {60, -2, 73, 65380},  {174, 1, 4, 51430}, {999, 2, 1, 17916},
        {20, -2, 219, 65380}, {128, 0, 9, 62145}, {90, 1, 7, 56818},
    };
    for (const Row& row : rows) {
        int64_t step = std::llround(60e9 / row.bpm * beatsPerStep(row.shift));
        StepTicks plan = planStepTicks(0, step);
        EXPECT_EQ(plan.divisor, row.divisor) << row.bpm << " BPM, shift " << row.shift;
        EXPECT_EQ(plan.stepNext, row.ticks == 1) << row.bpm;
        // Tick by tick the time left shrinks by the ticks taken: the same divisor, one tick less.
        int64_t now = 0;
        int ticks = 0;
        for (; ticks < 300; ++ticks) {
            StepTicks next = planStepTicks(now, step);
            EXPECT_NEAR(next.divisor, row.divisor, 1.0) << row.bpm << " tick " << ticks;
            now += tickPeriod(next.divisor);
            if (next.stepNext) break;
        }
        EXPECT_EQ(ticks + 1, row.ticks) << row.bpm << " BPM, shift " << row.shift;
        EXPECT_LE(std::llabs(now - step), 1000) << row.bpm;  // within a microsecond
    }
}

TEST(LinkPlan, AStepCloserThanTheFastestTickWaitsForItAndAPastOneComesAtOnce) {
    EXPECT_EQ(planStepTicks(0, 500'000).divisor, fastestTempoDivisor);
    EXPECT_TRUE(planStepTicks(0, 500'000).stepNext);
    EXPECT_EQ(planStepTicks(0, -5 * ms).divisor, fastestTempoDivisor);
    EXPECT_EQ(nextGridBeat(3.0, 1), 4.0);
    EXPECT_EQ(nextGridBeat(3.2, 0.25), 3.25);
    EXPECT_EQ(nextGridBeat(5.0, 4), 8.0);
    EXPECT_EQ(nextGridBeat(-1.5, 1), -1.0);
}

TEST_F(LinkSteps, TenMinutesOnAFixedTimelineKeepEveryStepOnItsBeat) {
    struct Row {
        double bpm;
        int shift;
    };
    const Row rows[] = {{120, 0}, {128, 2}, {93.7, -2}, {174, 1}, {60, -1}, {300, 2}};
    for (const Row& row : rows) {
        SetUp();
        // The session's beats are its own numbers: neither the anchor nor the start is on zero.
        BeatTimeline line = timelineAt(row.bpm, 3'217 * ms + 77, 13.25);
        join(line, 1'000 * ms + 12'345);
        beatStepShift = static_cast<int8_t>(row.shift);
        double spacing = beatsPerStep(row.shift);
        std::vector<int64_t> times = stepTimesUntil(601 * second);
        std::string what = std::to_string(row.bpm) + " BPM, shift " + std::to_string(row.shift);
        expectOnConsecutiveGridBeats(times, line, spacing, what.c_str());
        // Ten minutes' worth of steps, the first on one of the grid's first steps after the start
        // (the tick that sees Link on, and the count already set after it, come first).
        double steps = 600.0 * row.bpm / 60 / spacing;
        EXPECT_NEAR(static_cast<double>(times.size()), steps, 2.0) << what;
        EXPECT_LT(times.front() - 1'000 * ms, line.nsPerBeat * spacing + 2 * tickPeriod(16384))
            << what;
        TearDown();
    }
}

// A source that publishes its timeline (as the audio input's listener does) leads the steps as
// Link does: on its beats, at the steps a beat chosen, with the Delay panel's step time; when it
// stops the timer counts the delay again.
TEST_F(LinkSteps, APublishedTimelineLeadsTheStepsAsLinksDoes) {
    BeatTimeline line = timelineAt(128, 777 * ms, 5.5);
    setClockNanoseconds(0);
    outPort(timerCommandPort, timerSquareWaveCommand);
    setTimerRate();
    publishBeatTimeline(line);
    chooseBeatSource(BeatSource::audio);
    followBeats(true);
    EXPECT_FALSE(linkOn()) << "not Link's";
    EXPECT_EQ(beatTempoCentiBpm(), 12800u);
    std::vector<int64_t> times = stepTimesUntil(20 * second);
    expectOnConsecutiveGridBeats(times, line, 1, "one step a beat");
    beatMoreSteps();  // the / key while the beats lead
    EXPECT_NEAR(stepTime().ns, 60e9 / 128 / 2, 1);
    times = stepTimesUntil(40 * second);
    times.erase(times.begin());  // the step on which the new grid was taken
    expectOnConsecutiveGridBeats(times, line, 0.5, "two steps a beat");
    followBeats(false);
    chooseBeatSource(BeatSource::none);
    withdrawBeatTimeline();
    stepTimesUntil(41 * second);
    EXPECT_FALSE(beatsLead());
    EXPECT_EQ(timerDivisor(), 65536u / speedFactor) << "the timer rate is back";
}

TEST_F(LinkSteps, ATempoChangeInTheMiddleOfABeatIsFollowedFromTheNextBeat) {
    BeatTimeline before = timelineAt(120);
    join(before, 0);
    std::vector<int64_t> times = stepTimesUntil(10'185 * ms);  // 0.37 beat after beat 20
    expectOnConsecutiveGridBeats(times, before, 1, "at 120 BPM");
    // Link keeps the beat where it stands at the change: beat 20.37 at 10.185 s, then 100 BPM.
    int64_t change = 10'185 * ms;
    double beatThen = timelineBeatAt(before, change);
    BeatTimeline after = timelineAt(100, change, beatThen);
    setFakeLinkSession(after, 1);
    std::vector<int64_t> later = stepTimesUntil(40 * second);
    expectOnConsecutiveGridBeats(later, after, 1, "at 100 BPM");
    EXPECT_DOUBLE_EQ(std::round(timelineBeatAt(after, later.front())), 21.0);
    EXPECT_NEAR(static_cast<double>(later.front()), timelineTimeOfBeat(after, 21), 1.0 * ms);
}

// A sudden tempo change between two ticks (they may be 55 ms apart): the session's thread asks
// for a tick at once, and the first step on the new grid comes within 1 ms of its time, the count
// restarted where the grid's next tick would be too late for it. 40 changes 100 <-> 140 BPM at
// random points of the beat, at 4 steps and at 1 step a beat.
TEST_F(LinkSteps, TheFirstStepAfterASuddenTempoChangeIsWithinAMillisecond) {
    for (int shift : {2, 0}) {
        SetUp();
        BeatTimeline line = timelineAt(100);
        join(line, 0, shift);
        double spacing = beatsPerStep(shift);
        uint32_t seed = 12345;
        int64_t at = 3 * second;
        stepTimesUntil(at);
        int late = 0;
        int64_t worst = 0;
        for (int change = 0; change < 40; ++change) {
            seed = seed * 1103515245 + 12345;
            at += 1'500 * ms + static_cast<int64_t>(seed % 1000) * ms;  // anywhere in a beat
            runTimerUntil(at);
            double beatThen = timelineBeatAt(line, at);
            line = timelineAt(change % 2 == 0 ? 140 : 100, at, beatThen);
            setFakeLinkSession(line, 1);
            int before = tickNowRequestCount();
            requestTickNow();  // as the session's thread does on the change
            ASSERT_EQ(tickNowRequestCount(), before + 1);
            uint16_t position = leftTrack.position;
            raiseTickOffGrid();
            std::vector<int64_t> times;
            if (leftTrack.position != position) times.push_back(at);
            std::vector<int64_t> later = stepTimesUntil(at + 1'000 * ms);
            times.insert(times.end(), later.begin(), later.end());
            ASSERT_FALSE(times.empty());
            double firstStep = nextGridBeat(beatThen - 0.001, spacing);
            int64_t error = std::llabs(times.front() - timelineTimeOfBeat(line, firstStep));
            worst = std::max(worst, error);
            if (error > 1 * ms) ++late;
        }
        EXPECT_EQ(late, 0) << "shift " << shift << ", worst " << worst / 1e6 << " ms";
        TearDown();
    }
}

// An off-grid tick while no beats lead counts for no step: the delay's steps keep their time.
TEST_F(LinkSteps, ATickOffTheGridIsNoTickOfTheDelay) {
    setClockNanoseconds(0);
    outPort(timerCommandPort, timerSquareWaveCommand);
    setTimerRate();
    stepTimesUntil(2 * second);
    uint8_t counter = tickCounter;
    uint16_t position = leftTrack.position;
    for (int i = 0; i < 50; ++i) raiseTickOffGrid();
    EXPECT_EQ(tickCounter, counter);
    EXPECT_EQ(leftTrack.position, position);
}

// The Delay panel keeps its four cells and its frame at every tempo a Link session has (20 to 999
// BPM) and every steps-a-beat setting: 10 s or more is shown in seconds, and a shorter step after
// a long one leaves no digit behind.
TEST_F(LinkSteps, TheDelayPanelIsWholeAtEveryTempoAndStepsABeat) {
    join(timelineAt(120), 0);
    runKeys({});
    auto around = [] {
        std::string cells;
        for (int row = 1; row <= 7; ++row) cells += screenText(44, row, 20) + "|";
        return cells;
    };
    std::string frame = around();
    for (int shift = fewestStepsShift; shift <= mostStepsShift; ++shift) {
        for (int bpm = 20; bpm <= 999; ++bpm) {
            setFakeLinkSession(timelineAt(bpm), 1);
            beatStepShift = static_cast<int8_t>(shift);
            drawDelayPanel();
            std::string shown = screenText(52, 3, 4);
            double ms = 60e3 / bpm * beatsPerStep(shift);
            char expected[8];
            if (std::lround(ms) <= 9999)
                std::snprintf(expected, sizeof expected, "%4ld", std::lround(ms));
            else
                std::snprintf(expected, sizeof expected, "%3lds", std::lround(ms / 1000));
            ASSERT_EQ(shown, expected) << bpm << " BPM, shift " << shift;
            std::string now = around();
            for (size_t i = 0; i < frame.size(); ++i) {
                // Only the panel's four cells (columns 52 to 55 of row 3) change.
                size_t row = i / 21 + 1, column = 44 + i % 21;
                if (row == 3 && column >= 52 && column <= 55) continue;
                ASSERT_EQ(now[i], frame[i])
                    << bpm << " BPM, shift " << shift << ", column " << column << " row " << row;
            }
        }
    }
    // One every 4 beats at 20 BPM, then 4 a beat at 120 BPM: "12s", then " 125" whole.
    setFakeLinkSession(timelineAt(20), 1);
    beatStepShift = fewestStepsShift;
    drawDelayPanel();
    EXPECT_EQ(screenText(52, 3, 4), " 12s");
    setFakeLinkSession(timelineAt(120), 1);
    beatStepShift = mostStepsShift;
    drawDelayPanel();
    EXPECT_EQ(screenText(52, 3, 4), " 125");
}

// Taps at 130 BPM while Link is on alone: vlxi leads, the session takes the taps' tempo and beat,
// and the steps land on the tapped pulse.
TEST_F(LinkSteps, TapsAloneSetTheSessionsBeat) {
    setClockNanoseconds(0);
    outPort(timerCommandPort, timerSquareWaveCommand);
    setTimerRate();
    switchLink(true);  // alone: no session found
    stepTimesUntil(1'237 * ms);
    const int64_t period = 461'538'462;  // 130 BPM
    std::vector<Key> taps(8, ' ');
    int64_t first = 1'300 * ms;
    setClockNanoseconds(first);
    runKeys(taps,
            [&](size_t i) { setClockNanoseconds(first + static_cast<int64_t>(i + 1) * period); });
    ASSERT_FALSE(linkTempoProposals().empty());
    EXPECT_NEAR(linkTempoProposals().back(), 130.0, 0.01);
    // The session's beat is where the taps put it.
    double beat = timelineBeatAt(fakeLinkTimeline(), first + 7 * period);
    EXPECT_NEAR(beat, std::round(beat), 0.002);
    std::vector<int64_t> times = stepTimesUntil(first + 20 * period);
    ASSERT_GE(times.size(), 8u);
    for (int64_t at : times) {
        double beats = static_cast<double>(at - first) / period;
        EXPECT_NEAR(beats, std::round(beats), 0.005) << "a step " << (at - first) / 1e6 << " ms";
    }
}

// With a peer, taps 100 ms after the session's beats leave the session's beat alone and put the
// lights 100 ms later; the lamps' own lag (/LAMPLAG) plays every step that much early.
TEST_F(LinkSteps, TapsWithPeersOffsetTheLightsAndTheLampLagPlaysEarly) {
    BeatTimeline line = timelineAt(120);
    join(line, 0);
    stepTimesUntil(2'050 * ms);
    std::vector<Key> taps(6, ' ');
    int64_t first = 2'600 * ms;  // beat 5.2: 100 ms after beat 5
    setClockNanoseconds(first);
    runKeys(taps,
            [&](size_t i) { setClockNanoseconds(first + static_cast<int64_t>(i + 1) * 500 * ms); });
    EXPECT_EQ(fakeLinkTimeline().anchorNs, line.anchorNs) << "the session's beat stays";
    EXPECT_EQ(lightsOffsetMilliseconds(), 100);
    EXPECT_EQ(readShowStatus().lightsOffsetMs, 100);
    std::vector<int64_t> times = stepTimesUntil(12 * second);
    BeatTimeline lights = timelineAt(120, 100 * ms);
    expectOnConsecutiveGridBeats(std::vector<int64_t>(times.begin() + 2, times.end()), lights, 1,
                                 "100 ms after the session's beats");
    ShowSnapshot show;
    show.status = readShowStatus();
    char title[128];
    composeWindowTitle(show, title, sizeof title);
    EXPECT_STREQ(title, "vlxi: Link 120.0 BPM, 1 peer, lights +100 ms");

    SetUp();
    setFakeLampLag(30);
    join(line, 0);
    times = stepTimesUntil(10 * second);
    expectOnConsecutiveGridBeats(std::vector<int64_t>(times.begin() + 1, times.end()),
                                 timelineAt(120, -30 * ms), 1, "30 ms early");
    setFakeLampLag(0);
}

TEST_F(LinkSteps, MoreOrFewerStepsABeatChangeTheGridNotTheSession) {
    BeatTimeline line = timelineAt(120);
    join(line, 0);
    stepTimesUntil(2'100 * ms);
    beatMoreSteps();
    beatMoreSteps();
    beatMoreSteps();  // 4 a beat is the most
    EXPECT_EQ(beatStepShift, mostStepsShift);
    expectOnConsecutiveGridBeats(stepTimesUntil(6 * second), line, 0.25, "4 a beat");
    for (int i = 0; i < 5; ++i) beatFewerSteps();  // one every 4 beats is the fewest
    EXPECT_EQ(beatStepShift, fewestStepsShift);
    std::vector<int64_t> bars = stepTimesUntil(30 * second);
    expectOnConsecutiveGridBeats(bars, line, 4, "one a bar");
    EXPECT_TRUE(linkTempoProposals().empty());
}

// A slot played while Link is on, at beat 2.26 with 4 steps a beat: on the next bar by default
// (beat 4, step 1 on the downbeat), on the next beat (/LAUNCH=BEAT), or phase-true at once
// (/LAUNCH=PHASE): the next step, beat 2.5, plays the step it would be on had the slot started on
// the last bar (beat 0), step 11 of a slot of 6 steps wrapped: step 5.
TEST_F(LinkSteps, ASlotPlayedWhileLinkIsOnLaunchesOnTheBarTheBeatOrInPhase) {
    struct Row {
        int launch;
        double firstBeat;
        uint16_t firstStep;
    };
    const Row rows[] = {{1, 4, 1}, {0, 3, 1}, {2, 2.5, 5}};
    for (const Row& row : rows) {
        SetUp();
        setFakeSlotLaunch(row.launch);
        setPattern(1, numberedSteps(6));
        slotTable[1].name = "six";
        BeatTimeline line = timelineAt(120);
        join(line, 0, 2);            // 4 steps a beat
        stepTimesUntil(1'130 * ms);  // beat 2.26
        runKeys({enter});
        EXPECT_EQ(beatSlotWaits, 1);
        uint16_t before = leftTrack.position;
        int64_t first = 0;
        for (int64_t at = raiseNextTimerTick(); at < 2'500 * ms; at = raiseNextTimerTick()) {
            if (leftTrack.position != before) {
                first = at;
                break;
            }
        }
        ASSERT_GT(first, 0) << "launch " << row.launch;
        EXPECT_NEAR(static_cast<double>(first), timelineTimeOfBeat(line, row.firstBeat), 1.0 * ms)
            << "launch " << row.launch;
        // The step played is the one before the position the track moved on to.
        uint16_t played = leftTrack.position == 1 ? 6 : leftTrack.position - 1;
        EXPECT_EQ(played, row.firstStep) << "launch " << row.launch;
        EXPECT_EQ(beatSlotWaits, 0);
        setFakeSlotLaunch(1);
        TearDown();
    }
}

// With the session's start and stop followed, a stop darkens the lamps (or holds the last step)
// at once, and no step plays while it lasts; a start plays the slot's step 1 on the first
// downbeat from the start's time, the steps before it held. Not followed, a stop changes nothing.
TEST_F(LinkSteps, AStoppedSessionDarkensOrHoldsAndItsStartPlaysStepOneOnTheDownbeat) {
    const std::vector<PatternStep> steps = numberedSteps(6);
    for (int action : {0, 1, 2}) {
        SetUp();
        setFakeLinkStopAction(action);
        setPattern(1, steps);
        slotTable[1].name = "six";
        BeatTimeline line = timelineAt(120);
        join(line, 0);
        stepTimesUntil(100 * ms);
        runKeys({enter});            // slot 1, from beat 4 (2 s) on
        stepTimesUntil(3'100 * ms);  // its steps 1, 2 and 3
        ASSERT_EQ(fakeChain().lamps[1], steps[2].left) << "action " << action;
        line.stopped = true;  // the session stops at 3.1 s
        setFakeLinkSession(line, 1);
        raiseTickOffGrid();  // as Link's start and stop callback asks
        std::vector<int64_t> stopped = stepTimesUntil(5'000 * ms);
        if (action == 0) {
            EXPECT_EQ(stopped.size(), 4u) << "not followed: the steps play on";
            TearDown();
            continue;
        }
        EXPECT_TRUE(stopped.empty()) << "action " << action;
        const uint8_t shown = action == 1 ? 0 : steps[2].left;
        EXPECT_EQ(fakeChain().lamps[1], shown) << "action " << action;
        line.stopped = false;  // it starts at 5.3 s, beat 10.6: step 1 on beat 12, at 6 s
        line.playsFromNs = 5'300 * ms;
        setFakeLinkSession(line, 1);
        raiseTickOffGrid();
        EXPECT_TRUE(stepTimesUntil(5'900 * ms).empty()) << "held until the downbeat";
        EXPECT_EQ(fakeChain().lamps[1], shown) << "action " << action;
        std::vector<int64_t> started = stepTimesUntil(6'100 * ms);
        ASSERT_EQ(started.size(), 1u) << "action " << action;
        EXPECT_NEAR(static_cast<double>(started[0]), 6'000.0 * ms, 1.0 * ms);
        EXPECT_EQ(fakeChain().lamps[1], steps[0].left) << "step 1 on the downbeat";
        EXPECT_EQ(fakeChain().lamps[2], steps[0].right);
        expectOnConsecutiveGridBeats(stepTimesUntil(9'000 * ms), line, 1, "after the start");
        TearDown();
    }
}

// Alt+P offers vlxi's own stop and start to the session (a start on its next bar), only while
// start and stop are followed; otherwise it leaves the session's transport alone.
TEST_F(LinkSteps, AltPStopsTheSessionAndStartsItOnItsNextBar) {
    for (int action : {0, 1}) {
        SetUp();
        setFakeLinkStopAction(action);
        join(timelineAt(120), 0);
        setClockNanoseconds(4'700 * ms);  // beat 9.4
        runKeys({ext(altP)});
        EXPECT_EQ(fakeLinkTimeline().stopped, action != 0) << "action " << action;
        EXPECT_EQ(linkSessionPlaying(), action == 0);
        if (action != 0) {
            runKeys({ext(altP)});
            EXPECT_FALSE(fakeLinkTimeline().stopped);
            EXPECT_EQ(fakeLinkTimeline().playsFromNs, 6'000 * ms) << "the next bar, beat 12";
        }
        TearDown();
    }
}

TEST_F(LinkSteps, OffKeepsTheSessionsTempoAndPhaseAsATappedTempo) {
    struct Row {
        double bpm;
        int shift;
        int64_t offAt;
    };
    const Row rows[] = {
        {120, 0, 3'100 * ms}, {128, 2, 2'930 * ms}, {93.7, -1, 5'317 * ms}, {174, 1, 4'001 * ms}};
    for (const Row& row : rows) {
        SetUp();
        BeatTimeline line = timelineAt(row.bpm, 211 * ms, 7.5);
        join(line, 0, row.shift);
        double spacing = beatsPerStep(row.shift);
        std::vector<int64_t> times = stepTimesUntil(row.offAt);
        switchLink(false);
        EXPECT_EQ(tappedTempo, 1) << row.bpm;
        EXPECT_NEAR(tempoCentiBpm() / 100.0, row.bpm / spacing, 0.05) << row.bpm;
        std::vector<int64_t> after = stepTimesUntil(row.offAt + 12 * second);
        EXPECT_FALSE(beatsLead()) << "the timer was handed back";
        times.insert(times.end(), after.begin(), after.end());
        std::string what = std::to_string(row.bpm) + " BPM, shift " + std::to_string(row.shift);
        expectOnConsecutiveGridBeats(times, line, spacing, what.c_str());
        EXPECT_EQ(timerDivisor(), tempoDivisor) << what;
        TearDown();
    }
}

// Before a peer came there was no session to follow: Link off keeps what played, here a tapped
// tempo, and Alt+S while waiting sets the rate at once (the tick does not lead the timer).
TEST_F(LinkSteps, OffBeforeAnySessionKeepsTheTappedTempoAndAltSWorksMeanwhile) {
    setClockNanoseconds(0);
    std::vector<int64_t> clock = {0, 480 * ms, 960 * ms, 1'440 * ms};
    runKeys({' ', ' ', ' ', ' '}, [&](size_t i) {
        if (i + 1 < clock.size()) setClockNanoseconds(clock[i + 1]);
    });
    ASSERT_EQ(tappedTempo, 1);
    uint32_t tapped = tempoDivisor;
    switchLink(true);  // no session set: nothing found yet
    stepTimesUntil(6 * second);
    EXPECT_FALSE(beatsEngaged());
    EXPECT_EQ(timerDivisor(), tapped);
    switchLink(false);
    stepTimesUntil(7 * second);
    EXPECT_EQ(tappedTempo, 1);
    EXPECT_EQ(tempoDivisor, tapped);
    EXPECT_EQ(timerDivisor(), tapped);
    switchLink(true);
    runKeys({ext(altS), '4'});
    EXPECT_EQ(timerDivisor(), 65536u / 4);
    EXPECT_EQ(tappedTempo, 0);
}

// While the session leads the timer, the speed key only chooses the rate for later: the
// foreground never writes the timer under the tick.
TEST_F(LinkSteps, AltSUnderLinkNeverWritesTheTimer) {
    join(timelineAt(120), 0);
    stepTimesUntil(3 * second);
    ASSERT_TRUE(beatsEngaged());
    clearPortWrites();
    runKeys({ext(altS), '5'});
    for (const PortWrite& write : portWrites())
        EXPECT_TRUE(write.port != timerDataPort && write.port != timerCommandPort)
            << "the foreground wrote the timer";
    EXPECT_EQ(speedFactor, 5);
    expectOnConsecutiveGridBeats(stepTimesUntil(8 * second), timelineAt(120), 1, "after Alt+S");
}

TEST_F(LinkSteps, KeysWhileLinkIsOnLeaveTheSessionTempoToTheSessionSaveForTap) {
    join(timelineAt(120), 0);
    uint8_t delayBefore = delayIndex;
    uint32_t restartsBefore = timerRestarts();
    // Four taps 0.48 s apart, PgUp, *, Alt+S 2, then Alt+L: Link off.
    std::vector<Key> keys = {' ', ' ', ' ', ' ', ext(pageUp), '*', ext(altS), '2', ext(altL)};
    std::vector<int64_t> clock = {0, 480 * ms, 960 * ms, 1'440 * ms};
    runKeys(keys, [&](size_t i) {
        if (i + 1 < clock.size()) setClockNanoseconds(clock[i + 1]);
    });
    ASSERT_EQ(linkTempoProposals().size(), 3u);  // from the second tap on
    EXPECT_NEAR(linkTempoProposals().back(), 125.0, 0.01);
    EXPECT_EQ(timerRestarts(), restartsBefore);  // a tap under Link never restarts the timer
    EXPECT_EQ(tappedTempo, 0);
    EXPECT_EQ(beatStepShift, -2);  // PgUp and * : half the steps a beat, twice
    EXPECT_EQ(delayIndex, delayBefore);
    EXPECT_EQ(speedFactor, 2);  // the rate for after Link
    EXPECT_FALSE(linkOn());
    EXPECT_EQ(timerDivisor(), 65536u / 2);  // no tick took the timer: Link off gives it back
}

TEST_F(LinkSteps, TheRemotesKeyAltLSwitchesLinkAsTheKeyDoes) {
    RemoteCodes codes;
    ASSERT_EQ(keyNameCodes("alt+l", codes), RemoteOutcome::posted);
    ASSERT_EQ(codes.count, 2);
    EXPECT_EQ(codes.codes[0], 0);
    EXPECT_EQ(codes.codes[1], altL);
    setFakeLinkSession(timelineAt(120), 0);
    ASSERT_EQ(postKeyName("Alt+L"), RemoteOutcome::posted);
    runKeys({});
    EXPECT_TRUE(linkOn());
    EXPECT_TRUE(fakeLinkSessionJoined());
    runKeys({ext(altL)});
    EXPECT_FALSE(linkOn());
    EXPECT_FALSE(fakeLinkSessionJoined());
}

// Alone in the session from the start, nothing says a peer left; only after one was there.
TEST_F(LinkSteps, ThePeerLostIsToldOnlyAfterAPeerWasThere) {
    setFakeLinkSession(timelineAt(120), 0);
    setClockNanoseconds(0);
    switchLink(true);
    for (int pass = 0; pass < 3; ++pass) {
        stepTimesUntil((pass + 1) * second);
        runKeys({});
        EXPECT_FALSE(readShowStatus().linkPeersLost) << "pass " << pass;
    }
    setFakeLinkSession(timelineAt(120), 1);
    runKeys({});
    EXPECT_FALSE(readShowStatus().linkPeersLost);
    setFakeLinkSession(timelineAt(120), 0);
    runKeys({});
    EXPECT_TRUE(readShowStatus().linkPeersLost);
}

// A tapped tempo from before Link is not told beside the session's while the session leads; before
// a session is found it is what plays, and it is told.
TEST_F(LinkSteps, NoStaleTappedTempoIsToldBesideTheSessions) {
    setClockNanoseconds(0);
    std::vector<int64_t> clock = {0, 480 * ms, 960 * ms, 1'440 * ms};
    runKeys({' ', ' ', ' ', ' '}, [&](size_t i) {
        if (i + 1 < clock.size()) setClockNanoseconds(clock[i + 1]);
    });
    ASSERT_EQ(tappedTempo, 1);
    switchLink(true);  // no session yet
    runKeys({});
    ShowStatus status = readShowStatus();
    EXPECT_NEAR(status.tempoCentiBpm, 12500, 5);
    EXPECT_EQ(status.linkTempoCentiBpm, 0u);
    setFakeLinkSession(timelineAt(100), 1);  // a peer came at 100 BPM
    stepTimesUntil(4 * second);
    runKeys({});
    status = readShowStatus();
    EXPECT_EQ(status.tempoCentiBpm, 0u) << "the tapped tempo no longer plays";
    EXPECT_EQ(status.linkTempoCentiBpm, 10000u);
    EXPECT_EQ(status.stepMicroseconds, 600000u);
    ShowSnapshot show;
    show.status = status;
    char title[128];
    composeWindowTitle(show, title, sizeof title);
    EXPECT_STREQ(title, "vlxi: Link 100.0 BPM, 1 peer");
}

TEST_F(LinkSteps, TheStatusSaysOnPeersTempoAndAPeerLost) {
    join(timelineAt(120), 0);
    runKeys({});
    ShowStatus status = readShowStatus();
    EXPECT_TRUE(status.linkOn);
    EXPECT_EQ(status.linkPeers, 1);
    EXPECT_EQ(status.linkTempoCentiBpm, 12000u);
    EXPECT_EQ(status.stepMicroseconds, 500000u);
    EXPECT_FALSE(status.linkPeersLost);
    EXPECT_EQ(screenText(52, 3, 4), " 500");  // the Delay panel: the session's step in ms
    setFakeLinkSession(timelineAt(120), 0);
    runKeys({});
    status = readShowStatus();
    EXPECT_EQ(status.linkPeers, 0);
    EXPECT_TRUE(status.linkPeersLost);
    EXPECT_EQ(status.linkTempoCentiBpm, 12000u);
}

// The session going from 120 to 150 BPM moves the Delay panel from 500 to 400 ms wherever the
// foreground waits, while the wait stays open.
TEST_F(LinkSteps, TheDelayPanelFollowsTheSessionTempoWhileTheForegroundWaits) {
    ScratchDirectory directory;  // no program files: Open program gets "Program not found"
    struct Wait {
        const char* name;
        std::vector<Key> open;
        std::string shows;  // at the message line (row 24) or the menu bar (row 25)
        int row;
        Key close;
    };
    const Wait waits[] = {
        {"a held message", {'p', 'X', enter}, "Program not found", 24, escape},
        {"the Open prompt", {'o'}, "Pattern name: ", 24, enter},
        {"the editor", {'e'}, "Edit Pattern", 25, escape},
        {"the speed key's wait", {ext(altS)}, "", 24, escape},
    };
    for (const Wait& wait : waits) {
        SCOPED_TRACE(wait.name);
        TearDown();
        SetUp();
        join(timelineAt(120), 0);
        auto isOpen = [&wait] {
            return screenText(1, wait.row, static_cast<int>(wait.shows.size())) == wait.shows;
        };
        std::vector<Key> keys = {escape};
        keys.insert(keys.end(), wait.open.begin(), wait.open.end());
        size_t next = 0;
        int afterOpen = 0;
        setIdleHook([&] {
            if (next < keys.size()) {
                type(keys[next++]);
                return;
            }
            switch (afterOpen++) {
                case 0:
                    EXPECT_TRUE(isOpen());
                    EXPECT_EQ(screenText(52, 3, 4), " 500");
                    setFakeLinkSession(timelineAt(150), 1);  // the session's tempo moves
                    return;
                case 1:
                    EXPECT_TRUE(isOpen()) << "the wait is still open";
                    EXPECT_EQ(screenText(52, 3, 4), " 400");
                    EXPECT_EQ(readShowStatus().stepMicroseconds, 400000u);
                    type(wait.close);
                    return;
                default:
                    if (afterOpen < 10) type(ext(altQ));  // then the script runs out
            }
        });
        runMainLoop();
        EXPECT_GE(afterOpen, 2);
    }
}

TEST(LinkStatus, ThePageHearsOfLinkOnlyOnceItWasSwitchedOn) {
    auto now = std::make_unique<WebView>(), sent = std::make_unique<WebView>();
    std::string out;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));
    EXPECT_EQ(out.find("\"link\""), std::string::npos) << out;
    now->status.linkOn = true;
    now->status.linkPeers = 2;
    now->status.linkTempoCentiBpm = 12850;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out, "{\"link\":[true,2,12850,false]}");
    *sent = *now;
    now->status.linkPeers = 0;
    now->status.linkPeersLost = true;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out, "{\"link\":[true,0,12850,true]}");
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));  // a new page gets it at once
    EXPECT_NE(out.find("\"link\":[true,0,12850,true]"), std::string::npos) << out;
}

TEST(LinkStatus, OscFeedbackTellsLinkOnlyOnceItWasSwitchedOn) {
    OscFeedback state;
    ShowStatus& status = state.show.status;
    const OscFeedbackKind linkKind = OscFeedbackKind::link;
    EXPECT_TRUE(oscFeedbackMessage(linkKind, state).path.empty());
    status.linkUsed = status.linkOn = true;
    status.linkPeers = 3;
    status.linkTempoCentiBpm = 12850;
    OscOutMessage message = oscFeedbackMessage(linkKind, state);
    EXPECT_EQ(message.path, "/vlxi/out/link");
    ASSERT_EQ(message.count, 4);
    EXPECT_EQ(message.arguments[0].number, 1);
    EXPECT_EQ(message.arguments[1].number, 3);
    EXPECT_FLOAT_EQ(message.arguments[2].number, 128.5);
    EXPECT_EQ(message.arguments[3].number, 0);
    status.linkOn = false;  // switched off: said once more, as off
    message = oscFeedbackMessage(linkKind, state);
    EXPECT_EQ(message.path, "/vlxi/out/link");
    EXPECT_EQ(message.arguments[0].number, 0);
}

TEST(LinkStatus, TheWindowTitleSaysTheSessionsTempoAndPeers) {
    struct Case {
        bool on;
        uint16_t peers;
        uint32_t centiBpm;
        bool lost;
        const char* title;
    };
    const Case cases[] = {
        {false, 0, 0, false, ""},
        {true, 0, 12000, false, "vlxi: Link 120.0 BPM, 0 peers"},
        {true, 0, 0, false, "vlxi: Link, 0 peers"},  // no session found to follow yet
        {true, 1, 12849, false, "vlxi: Link 128.5 BPM, 1 peer"},
        {true, 2, 17400, false, "vlxi: Link 174.0 BPM, 2 peers"},
        {true, 0, 9950, true, "vlxi: Link 99.5 BPM, last peer left, tempo kept"},
    };
    for (const Case& c : cases) {
        ShowSnapshot show;
        show.status.linkUsed = true;
        show.status.linkOn = c.on;
        show.status.linkPeers = c.peers;
        show.status.linkTempoCentiBpm = c.centiBpm;
        show.status.linkPeersLost = c.lost;
        char title[128];
        composeWindowTitle(show, title, sizeof title);
        EXPECT_STREQ(title, c.title);
    }
}
