// Playing on a beat timeline's grid: the tick's follower, and the foreground's keys.
#include "beat_steps.h"

#include <cmath>

#include "platform/ports.h"
#include "platform/tick_grid.h"
#include "platform/timer.h"
#include "playback.h"
#include "tempo.h"

std::atomic<uint8_t> beatsFollowed{0};
Relaxed<int8_t> beatStepShift{0};
Relaxed<uint8_t> beatSlotWaits{0};
Relaxed<uint8_t> beatSlotLaunch{static_cast<uint8_t>(SlotLaunch::bar)};
Relaxed<uint32_t> beatResumeDivisor{65536};
Relaxed<uint8_t> beatHandBackOnStep{0};
Relaxed<int64_t> beatLightsOffsetNs{0};
Relaxed<uint8_t> beatStopAction{0};

namespace {
constexpr double nsPerSecond = 1e9;
constexpr double nsPerMinute = 60 * nsPerSecond;

// beatsFollowed is 1 when the foreground had the steps follow and 2 once the tick took the timer
// (by compare-and-swap, so that only one of them ever owns it); followEngaged is 1 from then until
// the tick has given the timer back after the foreground stopped following.
constexpr uint8_t followAsked = 1, followTaken = 2;
std::atomic<uint8_t> followEngaged{0};

// The tick's own memory.
struct Follower {
    bool engaged = false;            // the tick leads the timer
    bool locked = false;             // nextBeat is on the grid in use
    bool dueNext = false;            // the next tick was planned for the step at nextBeat
    bool dueAfter = false;           // the tick after it was planned for the step after that
    int shift = 0;                   // the steps a beat of the grid in use
    double nextBeat = 0;             // the timeline beat of the next step
    double playedBeat = 0;           // the timeline beat of the step played last
    BeatTimeline timeline{0, 0, 0};  // the last one captured
    int64_t nextTick = 0;            // when the timer's grid has its next tick
    bool stopped = false;            // the source's transport is stopped (its play state followed)
    bool starting = false;           // it plays again: the steps wait for startBeat
    double startBeat = 0;            // the first downbeat from the start on
};
Follower follower;

void writeDivisor(uint32_t divisor) {
    if (divisor != timerDivisor()) writeTimerDivisor(divisor);
}

// The count starts afresh now (a command byte, then the count): the next tick one count later.
void writeTimerRestart(uint32_t divisor) {
    outPort(timerCommandPort, timerSquareWaveCommand);
    writeTimerDivisor(divisor);
}

// Gives the timer back on the divisor the foreground left for it; the tick counts the delay again
// from here.
void disengage() {
    if (!follower.engaged) return;
    writeDivisor(beatResumeDivisor);
    follower = Follower{};
    tickCounter = 0;
    followEngaged.store(0, std::memory_order_release);
}

// Takes the timer when the foreground had the steps follow (again, maybe before the tick gave it
// back).
bool engage() {
    if (follower.engaged && beatsFollowed.load(std::memory_order_relaxed) == followTaken)
        return true;
    if (!follower.engaged) followEngaged.store(1, std::memory_order_relaxed);
    uint8_t asked = followAsked;
    if (!beatsFollowed.compare_exchange_strong(asked, followTaken, std::memory_order_acq_rel)) {
        // Stopped meanwhile.
        if (follower.engaged)
            disengage();
        else
            followEngaged.store(0, std::memory_order_release);
        return false;
    }
    if (!follower.engaged) follower = Follower{true};
    return true;
}

// A tick off the grid, asked for because the timeline jumped: the next step is planned afresh at
// once. Where the grid's next tick would come after that step, the count restarts now so that the
// ticks reach it; otherwise the count after that tick is planned anew.
BeatStep replanAtOnce(const BeatTimeline& timeline, int64_t now, double spacing) {
    double nowBeat = timelineBeatAt(timeline, now);
    double step = nextGridBeat(nowBeat, spacing);
    int64_t stepAt = timelineTimeOfBeat(timeline, step);
    bool playsNow = false;
    // A step of the new grid within the tolerance before now is this tick's.
    double previous = step - spacing;
    if (previous > follower.playedBeat &&
        now - timelineTimeOfBeat(timeline, previous) <= timeline.stepToleranceNs) {
        playsNow = true;
        follower.playedBeat = previous;
    }
    int64_t nextTick = follower.nextTick;
    bool dueNext = false;
    if (stepAt < nextTick - timeline.stepToleranceNs || nextTick <= now) {
        StepTicks restart = planStepTicks(now, stepAt);
        writeTimerRestart(restart.divisor);
        nextTick = now + tickPeriod(restart.divisor);
        dueNext = restart.stepNext;
    } else {
        dueNext = stepAt - nextTick <= timeline.stepToleranceNs;
    }
    follower.nextBeat = step;
    follower.dueNext = dueNext;
    double target = dueNext ? nextGridBeat(step, spacing) : step;
    StepTicks plan = planStepTicks(nextTick, timelineTimeOfBeat(timeline, target));
    writeDivisor(plan.divisor);
    follower.dueAfter = plan.stepNext;
    follower.nextTick = nextTick;
    return playsNow ? BeatStep::plays : BeatStep::waits;
}

// A slot just loaded and the step about to play at follower.playedBeat: whether the slot starts
// here (the launch's beat or bar; phase-true at once, at the step it would be on had it started
// on the last bar).
bool slotLaunches() {
    double beat = follower.playedBeat;
    switch (static_cast<SlotLaunch>(static_cast<uint8_t>(beatSlotLaunch))) {
        case SlotLaunch::beat:
            if (beat != std::floor(beat)) return false;
            break;
        case SlotLaunch::bar:
            if (beat != std::floor(beat / beatsPerBar) * beatsPerBar) return false;
            break;
        case SlotLaunch::phaseTrue: {
            double bar = std::floor(beat / beatsPerBar) * beatsPerBar;
            auto stepsIn =
                static_cast<uint32_t>(std::lround((beat - bar) / beatsPerStep(follower.shift)));
            for (Track* track : {&leftTrack, &rightTrack}) {
                uint16_t count = track->count;
                if (count == 0) continue;
                uint32_t n = stepsIn % count;
                track->position = static_cast<uint16_t>(track->direction != 0 ? 1 + n
                                                        : n == 0              ? 1
                                                                              : count + 1 - n);
            }
            break;
        }
    }
    beatSlotWaits = 0;
    return true;
}

// A step about to play at follower.playedBeat after the transport started again: steps before
// the start's downbeat are held; on it the slot starts afresh from step 1.
bool startLetsPlay() {
    if (!follower.starting) return true;
    if (follower.playedBeat < follower.startBeat - 1e-9) return false;
    follower.starting = false;
    beatSlotWaits = 0;
    leftTrack.position = 1;
    rightTrack.position = 1;
    return true;
}

// The source's play state, while it is followed: the steps stop with its transport; when it plays
// again they wait for the first downbeat from its start (a downbeat a hair before the start is
// the start's). False while the transport is stopped.
bool followPlayState(const BeatTimeline& timeline) {
    if (beatStopAction == static_cast<uint8_t>(StopAction::ignored)) {
        follower.stopped = follower.starting = false;
        return true;
    }
    if (timeline.stopped) {
        follower.stopped = true;
        follower.starting = false;
        follower.locked = false;  // the grid is taken afresh at the start
        follower.dueNext = follower.dueAfter = false;
        return false;
    }
    if (follower.stopped) {
        follower.stopped = false;
        follower.starting = true;
        double from = timelineBeatAt(timeline, timeline.playsFromNs - exactStepToleranceNs);
        follower.startBeat = std::ceil(from / beatsPerBar) * beatsPerBar;
    }
    return true;
}

// Whether the step planned next plays on this tick at `now`; moves nextBeat on when it does.
bool stepPlaysNow(const BeatTimeline& timeline, int64_t now, double nowBeat, double spacing,
                  bool planned) {
    int64_t due = timelineTimeOfBeat(timeline, follower.nextBeat);
    int64_t stepNs = static_cast<int64_t>(timeline.nsPerBeat * spacing);
    // A step the source moved a little later since it was planned plays now, a little early:
    // on the next tick it would be up to a tick late.
    bool plays = (planned && due - now <= timeline.stepToleranceNs) || due < now;
    if (plays) {
        // A step that is overdue (the tick stalled, the source's beats jumped) stands for the
        // ones missed: the next one is the grid's next beat after now.
        follower.playedBeat = follower.nextBeat;
        follower.nextBeat = nextGridBeat(std::fmax(follower.nextBeat, nowBeat), spacing);
        return true;
    }
    if (due - now > 2 * stepNs) follower.locked = false;  // the source moved its beats back
    return false;
}
}  // namespace

double timelineBeatAt(const BeatTimeline& timeline, int64_t ns) {
    return timeline.anchorBeat + static_cast<double>(ns - timeline.anchorNs) / timeline.nsPerBeat;
}

int64_t timelineTimeOfBeat(const BeatTimeline& timeline, double beat) {
    return timeline.anchorNs + std::llround((beat - timeline.anchorBeat) * timeline.nsPerBeat);
}

double nextGridBeat(double beat, double spacing) {
    double next = (std::floor(beat / spacing) + 1) * spacing;
    return next > beat ? next : next + spacing;
}

double beatsPerStep(int shift) {
    return std::ldexp(1.0, -shift);
}

StepTicks planStepTicks(int64_t now, int64_t stepAt) {
    double counts = static_cast<double>(stepAt - now) * timerInputHz / nsPerSecond;
    double ticks = std::ceil(counts / slowestTempoDivisor);
    if (ticks < 1) ticks = 1;
    double divisor = std::round(counts / ticks);
    if (divisor < fastestTempoDivisor) divisor = fastestTempoDivisor;
    if (divisor > slowestTempoDivisor) divisor = slowestTempoDivisor;
    return StepTicks{static_cast<uint32_t>(divisor), ticks == 1};
}

namespace {
BeatStep followSteps() {
    bool following = beatsFollowed.load(std::memory_order_acquire) != 0;
    BeatTimeline timeline;
    if (following) {
        if (!captureBeatTimeline(timeline) || !(timeline.nsPerBeat > 0) || !engage())
            return BeatStep::timerCounts;
        timeline.anchorNs += beatLightsOffsetNs;  // the lights' grid
        timeline.playsFromNs += beatLightsOffsetNs;
        follower.timeline = timeline;
        if (!followPlayState(timeline)) return BeatStep::stopped;
    } else {
        // Handing back on the grid's next step: the last timeline goes on until then.
        if (!follower.engaged || !follower.locked || !beatHandBackOnStep) {
            disengage();
            return BeatStep::timerCounts;
        }
        timeline = follower.timeline;
    }
    // A count written now runs from the next tick on, whose time is set already.
    int64_t now = tickTimeNanoseconds();
    int shift = beatStepShift;
    if (shift != follower.shift) follower.locked = false;  // the new grid from its next step
    double spacing = beatsPerStep(shift);
    if (tickOffGrid()) {
        if (!follower.locked) return BeatStep::waits;
        BeatStep step = replanAtOnce(timeline, now, spacing);
        if (step == BeatStep::plays && !startLetsPlay()) return BeatStep::waits;
        if (step == BeatStep::plays && beatSlotWaits && !slotLaunches()) return BeatStep::waits;
        return step;
    }
    int64_t nextTick = now + tickPeriod(timerDivisor());
    follower.nextTick = nextTick;
    double nowBeat = timelineBeatAt(timeline, now);
    bool planned = follower.dueNext;
    follower.dueNext = follower.dueAfter;
    follower.dueAfter = false;
    bool plays = follower.locked && stepPlaysNow(timeline, now, nowBeat, spacing, planned);
    if (planned && !plays) follower.dueNext = false;  // the source moved the step: plan afresh
    if (!follower.locked) {
        follower.shift = shift;
        // The first grid step that the fastest count after the next tick can still reach.
        int64_t reach = nextTick + tickPeriod(fastestTempoDivisor);
        follower.nextBeat = nextGridBeat(timelineBeatAt(timeline, reach), spacing);
        // A start's downbeat that the fastest count can no longer reach plays at once, late,
        // rather than a bar later.
        if (follower.starting && follower.startBeat < follower.nextBeat &&
            now - timelineTimeOfBeat(timeline, follower.startBeat) <
                static_cast<int64_t>(timeline.nsPerBeat * spacing / 2))
            follower.nextBeat = follower.startBeat;
        follower.dueNext = false;
        follower.locked = true;
    }
    if (plays && !startLetsPlay()) plays = false;  // held until the start's downbeat
    if (plays && beatSlotWaits && !slotLaunches()) plays = false;  // the steps wait with it
    if (!following && plays) {
        // The step the timer is handed back on: the delay counts from here, on the divisor
        // already written for the count after this tick.
        beatHandBackOnStep = 0;
        disengage();
        return BeatStep::plays;
    }
    // The ticks after the next one aim at the step after the next tick's own, if it has one;
    // while handing back, they run on the divisor the timer is handed back on.
    double target = follower.dueNext ? nextGridBeat(follower.nextBeat, spacing) : follower.nextBeat;
    StepTicks plan = planStepTicks(nextTick, timelineTimeOfBeat(timeline, target));
    writeDivisor(!following && follower.dueNext ? static_cast<uint32_t>(beatResumeDivisor)
                                                : plan.divisor);
    follower.dueAfter = plan.stepNext;
    return plays ? BeatStep::plays : BeatStep::waits;
}
}  // namespace

BeatStep beatStepDue() {
    BeatStep step = followSteps();
    // Waiting for the start's downbeat, the lamps stay as the stop left them.
    if (step == BeatStep::waits && follower.starting) return BeatStep::stopped;
    return step;
}

bool writeTimerUnlessLed(uint32_t divisor) {
    uint8_t state = beatsFollowed.load(std::memory_order_acquire);
    if (state == followTaken) return false;
    // Asked but not taken: the tick is held off while the foreground writes (it sees nothing
    // followed for a tick, which plays by the delay as it does anyway before it takes the timer).
    if (state == followAsked &&
        !beatsFollowed.compare_exchange_strong(state, 0, std::memory_order_acq_rel))
        return false;
    bool free = followEngaged.load(std::memory_order_acquire) == 0;
    if (free) writeDivisor(divisor);
    if (state == followAsked) beatsFollowed.store(followAsked, std::memory_order_release);
    return free;
}

bool beatsEngaged() {
    return followEngaged.load(std::memory_order_acquire) != 0;
}

bool beatsLead() {
    return beatsFollowed.load(std::memory_order_acquire) != 0 ||
           followEngaged.load(std::memory_order_acquire) != 0;
}

void followBeats(bool on) {
    if (on == (beatsFollowed.load(std::memory_order_relaxed) != 0)) return;
    if (on) {
        beatHandBackOnStep = 0;  // followed again before the hand-back's step
        beatsFollowed.store(followAsked, std::memory_order_release);
        return;
    }
    beatResumeDivisor = tappedTempo ? tempoDivisor : 65536u / speedFactor;
    // A tick that took the timer gives it back itself; otherwise it is still the foreground's.
    if (beatsFollowed.exchange(0, std::memory_order_acq_rel) == followAsked)
        writeDivisor(beatResumeDivisor);
}

void beatTap(int64_t now) {
    if (!addTap(tapHistory, now) || tapHistory.count < 2) return;
    proposeBeatTempo(nsPerMinute / tapPeriodNs(tapHistory));
}

void beatMoreSteps() {
    if (beatStepShift < mostStepsShift) beatStepShift = static_cast<int8_t>(beatStepShift + 1);
}

void beatFewerSteps() {
    if (beatStepShift > fewestStepsShift) beatStepShift = static_cast<int8_t>(beatStepShift - 1);
}

void beatSlotStarted() {
    if (beatsFollowed.load(std::memory_order_relaxed) != 0) beatSlotWaits = 1;
}

double beatStepNanoseconds() {
    uint32_t centiBpm = beatTempoCentiBpm();
    if (centiBpm == 0) return 0;
    return nsPerMinute * 100 / centiBpm * beatsPerStep(beatStepShift);
}

void resetBeatFollower() {
    beatsFollowed.store(0);
    followEngaged.store(0);
    beatStepShift = 0;
    beatSlotWaits = 0;
    beatSlotLaunch = static_cast<uint8_t>(SlotLaunch::bar);
    beatResumeDivisor = 65536;
    beatHandBackOnStep = 0;
    beatLightsOffsetNs = 0;
    beatStopAction = 0;
    follower = Follower{};
}
