// Playing on a shared session's beat grid (Link): the steps land on the session's beats.
//
// While Link is on, the tick leads the timer: on every tick it looks at the session's timeline
// (platform/session_sync.h), finds the time of the next step on the grid (1/4 to 4 steps a beat,
// steps of a bar of 4 beats on the bar) and writes the divisor that brings the ticks there. The
// ticks between two steps share the time left evenly, as few of them as the 16-bit divisor
// allows, and the divisor is worked out afresh from the time left on every tick: a rounded count
// never adds up, and a tempo change of the session is followed at once. A step plays only on the
// tick that was planned for it, and the next one is the grid's next beat, so no step is played
// twice or left out while the grid goes on smoothly; only when the grid jumps (the tick stalled,
// the session moved its beats) does the next step come from where the grid stands then.
//
// The foreground switches Link on and off, proposes tapped tempos to the session and chooses the
// steps a beat; it never writes the timer while the tick leads it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/session_sync.h"
#include "platform/sync/relaxed.h"

struct ShowStatus;

constexpr int fewestStepsShift = -2;  // one step every 4 beats
constexpr int mostStepsShift = 2;     // 4 steps a beat
// A step planned for this tick plays unless the session moved it later by more than this.
constexpr int64_t stepToleranceNs = 500'000;

// The pure part, times handed in.
double sessionBeatAt(const SessionTimeline& timeline, int64_t ns);
int64_t sessionTimeOfBeat(const SessionTimeline& timeline, double beat);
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
extern std::atomic<uint8_t> linkOn;          // foreground: Link leads the steps
extern Relaxed<int8_t> linkStepShift;        // foreground: 2^shift steps a beat, -2 .. 2
extern Relaxed<uint8_t> linkSlotWaits;       // foreground sets, tick clears: hold until a beat
extern Relaxed<uint32_t> linkResumeDivisor;  // foreground: the divisor to leave the timer on

// Tick: whether this tick plays a step while Link leads the timer, after writing the divisor for
// the next count; -1 when Link does not lead (the delay counts the ticks as ever).
int linkStepDue();

// Foreground.
bool linkLeads();                 // Link is on, or the tick has not yet given the timer back
void switchLink(bool on);         // join or leave, from the next tick
void toggleLink();                // the Link key
void linkTap(int64_t now);        // Space: a tapped tempo is proposed to the session
void linkMoreSteps();             // /, PgDn: twice the steps a beat (4 at most)
void linkFewerSteps();            // *, PgUp: half the steps a beat (1 every 4 beats at least)
void linkSlotStarted();           // a slot was loaded: it starts on the next beat
uint32_t linkStepMilliseconds();  // the step time the session gives, for the Delay panel
void followLinkSession();         // every pass of the main loop: the Delay panel follows the tempo
void shareLinkStatus(ShowStatus& status);
void resetLink();  // tests
