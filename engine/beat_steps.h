// Playing on a beat timeline's grid (platform/beat_timeline.h): the steps land on its beats,
// whichever source feeds it (a Link session, beats heard from an audio input).
//
// While the steps follow the beats, the tick leads the timer: on every tick it captures the
// timeline, finds the time of the next step on the grid (1/4 to 4 steps a beat, steps of a bar of
// 4 beats on the bar) and writes the divisor that brings the ticks there. The ticks between two
// steps share the time left evenly, as few of them as the 16-bit divisor allows, and the divisor
// is worked out afresh from the time left on every tick: a rounded count never adds up, and a
// tempo change of the source is followed at once. A step plays only on the tick that was planned
// for it (or, where the source moved it later by more than its timeline's stepToleranceNs, on the
// next), and the next one is the grid's next beat, so no step is played twice or left out while
// the grid goes on smoothly; only when the grid jumps (the tick stalled, the source moved its
// beats) does the next step come from where the grid stands then.
//
// Who calls what: the tick calls beatStepDue on every tick; the foreground chooses the source and
// has the steps follow it (followBeats), proposes tapped tempos to it and chooses the steps a
// beat; it never writes the timer while the tick leads it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/beat_timeline.h"
#include "platform/sync/relaxed.h"

constexpr int fewestStepsShift = -2;  // one step every 4 beats
constexpr int mostStepsShift = 2;     // 4 steps a beat

// The pure part, times handed in.
double timelineBeatAt(const BeatTimeline& timeline, int64_t ns);
int64_t timelineTimeOfBeat(const BeatTimeline& timeline, double beat);
// The smallest multiple of `spacing` beats later than `beat`.
double nextGridBeat(double beat, double spacing);
// Beats from one step to the next for 2^shift steps a beat.
double beatsPerStep(int shift);

struct StepTicks {
    uint32_t divisor;  // for the count from this tick to the next, 1260 .. 65536
    bool stepNext;     // the next tick is the step's
};
// From a tick at `now` to a step due at `stepAt`: as few ticks as the divisor allows, sharing the
// time left evenly.
StepTicks planStepTicks(int64_t now, int64_t stepAt);

// Shared between the foreground and the tick.
extern std::atomic<uint8_t> beatsFollowed;  // foreground: the steps follow the timeline
extern Relaxed<int8_t> beatStepShift;       // foreground: 2^shift steps a beat, -2 .. 2
extern Relaxed<uint8_t> beatSlotWaits;      // foreground sets, tick clears: hold until launch
// Where a slot played while the beats lead starts (/LAUNCH=): on the next beat; on the next bar
// (4 beats, the session's bars; the default, as Link apps launch); or at once, at the step it
// would be on had it started on the last bar ("phase-true").
enum class SlotLaunch : uint8_t { beat, bar, phaseTrue };
extern Relaxed<uint8_t> beatSlotLaunch;      // foreground (start): a SlotLaunch
extern Relaxed<uint32_t> beatResumeDivisor;  // foreground: the divisor to leave the timer on
// Foreground: when the steps stop following, the tick goes on on the last timeline it had until
// the grid's next step, and hands the timer back on that step: the tempo kept (keepStepPeriod)
// goes on in the grid's phase, its first step neither early nor late.
extern Relaxed<uint8_t> beatHandBackOnStep;
// Whether the source's play state is followed (Link's start and stop), and how: not at all, the
// lamps dark while it is stopped, or holding the last step. Once it plays again the slot starts
// from step 1 on the first downbeat (a bar's beat 1) from the start's time on.
enum class StopAction : uint8_t { ignored, dark, hold };
extern Relaxed<uint8_t> beatStopAction;  // foreground (Link on): a StopAction
// Foreground: the lights' own phase against the timeline, in ns (the steps play this much later;
// negative: earlier): a tapped offset while peers keep the session's beat, less the lamps' own
// lag (/LAMPLAG), so that lamps that light late look on the beat.
extern Relaxed<int64_t> beatLightsOffsetNs;

// What a tick does about a step.
enum class BeatStep : uint8_t {
    timerCounts,  // the beats do not lead: the step delay counts the ticks as ever
    waits,        // the beats lead and no step is due on this tick
    plays,        // the beats lead and this tick plays the step due
    stopped,      // the source's transport is stopped, or waits for its first downbeat
};
// Tick: after writing the divisor for the next count while the beats lead.
BeatStep beatStepDue();

// Foreground.
bool beatsLead();           // the steps follow, or the tick has not yet given the timer back
void followBeats(bool on);  // from the next tick; the source is chosen first
bool beatsEngaged();        // the tick leads the timer on a timeline (a source's beats play)
// Writes the timer's divisor while the tick does not lead it (no timeline yet, or none followed):
// the tick is held off meanwhile. False, writing nothing, while the tick leads.
bool writeTimerUnlessLed(uint32_t divisor);
void beatTap(int64_t now);     // Space: a tapped tempo is proposed to the source
void beatMoreSteps();          // /, PgDn: twice the steps a beat (4 at most)
void beatFewerSteps();         // *, PgUp: half the steps a beat (1 every 4 beats at least)
void beatSlotStarted();        // a slot was loaded: it starts on the next beat
double beatStepNanoseconds();  // the step the source's tempo gives; 0 while it has none
void resetBeatFollower();      // tests
