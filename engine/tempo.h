// Tap tempo: the beat period estimated from taps, and the timer divisor and step delay that play
// it as exactly as the 1,193,182 Hz timer allows.
//
// The estimate is the slope of a least-squares line through the recent taps (tap k at time t_k),
// which weighs every tap alike instead of trusting the last interval; the steps are phased on
// the same line, not on the last tap's own error. A tap long after the one
// before starts afresh. The step period is stepDelay x N / 1,193,182 s for the timer divisor N:
// the current delay keeps playing if some N in range gives the period, otherwise the nearest
// entry of the delay table that can. Times are handed in (nanoseconds of a monotonic clock), so
// the maths runs without a clock.
#pragma once

#include <cstdint>

#include "platform/sync/relaxed.h"

constexpr int tapMemory = 16;                  // taps the line is fitted through
constexpr int64_t tapPauseNs = 2'500'000'000;  // a longer gap starts afresh (24 BPM)
constexpr int64_t tapBounceNs = 100'000'000;   // a closer tap is a bounce (600 BPM)
constexpr double tapMargin = 0.1;              // a tap this far off the line (in periods) leaves it
constexpr double tapHalfTimeMargin = 0.05;     // a new period this near half or twice the old
constexpr uint32_t slowestTempoDivisor = 65536;  // a written 0
// The fastest tick rate the speed key already has (factor 52, 947 ticks a second): a tapped
// tempo never makes the timer thread wake more often than the show could before.
constexpr uint32_t fastestTempoDivisor = 65536 / 52;  // 1260

// The taps of one run, each with the beat it stands for on the line (beats are counted from the
// run's first tap; half and double time count the old taps again, as halves or pairs of beats).
// A tap further from its place on the line than tapMargin periods is held apart (`held`):
// it plays its beat, but the line is fitted without it until the next tap says what it was. An
// interval that agrees with it is a new tempo: the fit starts again from the tap before the held
// one (keeping the old taps when the new period is half or twice the old). Otherwise the held
// tap was a stray one (dropped) or one on the old line after a skipped beat (kept).
struct TapHistory {
    int64_t times[tapMemory];  // oldest first
    double beats[tapMemory];
    int count;
    bool held;  // the last tap is held apart from the fit
};

// Adds a tap at `now`. A gap longer than tapPauseNs, or than two and a half periods, starts
// afresh with this tap; a tap within tapBounceNs of the last is dropped (false).
bool addTap(TapHistory& taps, int64_t now);
// The least-squares period in nanoseconds, without a held tap; 0 with fewer than two taps.
double tapPeriodNs(const TapHistory& taps);
// The time of the last tap on that line (the beat the taps put there); the tap itself when alone
// or held apart.
int64_t tapBeatNs(const TapHistory& taps);
// The interval from the tap before the last to the last; 0 with fewer than two taps.
int64_t tapIntervalNs(const TapHistory& taps);
// How well the taps agree with the line, in per cent: 100 when every tap is on it, falling to 1
// as their scatter (root mean square, a held tap included) grows to a tenth of the period; 0
// when fewer than three taps say nothing about it.
int tapConfidence(const TapHistory& taps);

struct TempoSetting {
    uint8_t delayIndex;  // entry of delayTable
    uint32_t divisor;    // 1260 .. 65536
};
// The setting for a step period, from the current delay index; false when no entry reaches it.
bool chooseTempoSetting(double periodNs, uint8_t currentIndex, TempoSetting& setting);
// The step period a setting plays, in nanoseconds.
double tempoStepNs(const TempoSetting& setting);

// The tapped tempo in use (foreground). tappedTempo is 1 from the first estimate until the speed
// key sets a timer rate again; tempoDivisor is the divisor programmed for it.
extern uint8_t tappedTempo;
extern uint32_t tempoDivisor;
extern TapHistory tapHistory;

// Space: a tap at `now`. From the second tap on, plays the estimate, and every tap brings the
// steps onto the fitted beat without ever adding a step: a step the timer played less than half a
// step period (and half the tapped interval) before the tap was this beat's, and the timer is
// only re-phased; otherwise the beat's step plays at once (or at the beat, when the line puts it a
// little ahead). The next step comes one period after the beat on the line, and never more than
// the tapped interval after the tap (a held tap's beat is the tap, its next step one interval on).
void tapTempo(int64_t now);
void halveTempo();      // half the period, twice the tempo; only while a tapped tempo is in use
void doubleTempo();     // twice the period, half the tempo
void endTappedTempo();  // the speed key: the divisor comes from speedFactor again
// Plays `periodNs` from now on as a tapped tempo (a beat source that was left hands back the
// tempo it had), without writing the timer: the caller has the tick hand it over on a step.
// False when no delay of the table reaches the period.
bool keepStepPeriod(double periodNs);
void resetTempo();  // forget the taps and the tapped tempo (start, tests)
// The tempo the step period gives, in hundredths of a beat per minute; 0 without a tapped tempo.
uint32_t tempoCentiBpm();
// tapConfidence of the taps in use; 0 without a tapped tempo.
int tempoTapConfidence();
