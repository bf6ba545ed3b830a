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

constexpr int tapMemory = 16;                    // taps the line is fitted through
constexpr int64_t tapPauseNs = 2'500'000'000;    // a longer gap starts afresh (24 BPM)
constexpr int64_t tapBounceNs = 100'000'000;     // a closer tap is a bounce (600 BPM)
constexpr uint32_t slowestTempoDivisor = 65536;  // a written 0
// The fastest tick rate the speed key already has (factor 52, 947 ticks a second): a tapped
// tempo never makes the timer thread wake more often than the show could before.
constexpr uint32_t fastestTempoDivisor = 65536 / 52;  // 1260

struct TapHistory {
    int64_t times[tapMemory];  // oldest first
    int count;
};

// Adds a tap at `now`. A gap longer than tapPauseNs, or than twice the estimate so far, starts
// afresh with this tap; a tap within tapBounceNs of the last is dropped (false).
bool addTap(TapHistory& taps, int64_t now);
// The least-squares period in nanoseconds; 0 with fewer than two taps.
double tapPeriodNs(const TapHistory& taps);
// The time of the last tap on that line (the beat the taps put there); the tap itself when alone.
int64_t tapBeatNs(const TapHistory& taps);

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
// step period before the tap was this beat's, and the timer is only re-phased; otherwise the
// beat's step plays at once (or at the beat, when the line puts it a little ahead). The next
// step comes one period after the beat on the line.
void tapTempo(int64_t now);
void halveTempo();      // half the period, twice the tempo; only while a tapped tempo is in use
void doubleTempo();     // twice the period, half the tempo
void endTappedTempo();  // the speed key: the divisor comes from speedFactor again
void resetTempo();      // forget the taps and the tapped tempo (start, tests)
// The tempo the step period gives, in hundredths of a beat per minute; 0 without a tapped tempo.
uint32_t tempoCentiBpm();
