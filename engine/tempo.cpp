// Tap tempo: the estimate, the choice of divisor and delay, and playing the result.
#include "tempo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "playback.h"
#include "step_time.h"

uint8_t tappedTempo = 0;
uint32_t tempoDivisor = 0;
TapHistory tapHistory = {};

namespace {
constexpr double nsPerSecond = 1e9;

uint16_t effectiveDelay(uint16_t delay) {
    return delay == 0 ? 1 : delay;  // delay 0 steps on every tick, as delay 1 does
}

void startAfresh(TapHistory& taps, int64_t now) {
    taps.times[0] = now;
    taps.beats[0] = 0;
    taps.count = 1;
    taps.held = false;
}

void append(TapHistory& taps, int64_t time, double beat) {
    if (taps.count == tapMemory) {
        for (int i = 1; i < tapMemory; ++i) {
            taps.times[i - 1] = taps.times[i];
            taps.beats[i - 1] = taps.beats[i];
        }
        --taps.count;
    }
    taps.times[taps.count] = time;
    taps.beats[taps.count] = beat;
    ++taps.count;
}

bool within(double ratio, double target, double margin = tapMargin) {
    return std::abs(ratio - target) <= margin * target;
}

// The step period now playing with the tapped divisor.
double playingPeriodNs() {
    return stepTime().ns;
}

// Plays a step period; the divisor is written at once unless the caller re-phases the timer.
bool playPeriod(double periodNs, bool phasedAfter) {
    TempoSetting setting;
    if (!chooseTempoSetting(periodNs, delayIndex, setting)) return false;
    delayIndex = setting.delayIndex;
    stepDelay = delayTable[delayIndex];
    tempoDivisor = setting.divisor;
    tappedTempo = 1;
    if (!phasedAfter) writeTimerDivisor(tempoDivisor);
    return true;
}

// The least-squares line through the taps (a held one aside), t = meanT + slope x (beat - meanK),
// with the times taken from the first tap so that large clock values lose no precision.
struct TapLine {
    double meanK, meanT, slope;
};

int fittedCount(const TapHistory& taps) {
    return taps.held ? taps.count - 1 : taps.count;
}

TapLine fitTaps(const TapHistory& taps) {
    int n = fittedCount(taps);
    TapLine line{0, 0, 0};
    if (n < 1) return line;
    for (int k = 0; k < n; ++k) {
        line.meanK += taps.beats[k];
        line.meanT += static_cast<double>(taps.times[k] - taps.times[0]);
    }
    line.meanK /= n;
    line.meanT /= n;
    double covariance = 0, variance = 0;
    for (int k = 0; k < n; ++k) {
        double dk = taps.beats[k] - line.meanK;
        covariance += dk * (static_cast<double>(taps.times[k] - taps.times[0]) - line.meanT);
        variance += dk * dk;
    }
    if (variance > 0) line.slope = covariance / variance;
    return line;
}

// The line's time for a beat, from the first tap.
double lineTime(const TapLine& line, double beat) {
    return line.meanT + line.slope * (beat - line.meanK);
}

// A new tempo: the fit starts again from the three taps that agree on it. When its period is half
// or twice the old one, the old taps stay on the line, counted as pairs or halves of beats.
void startNewTempo(TapHistory& taps, double oldPeriod, int64_t now) {
    int kept = taps.count - 1;  // the taps up to the one before the held tap
    int64_t first = taps.times[kept - 1], held = taps.times[kept];
    double ratio = oldPeriod / (static_cast<double>(now - first) / 2);
    double scale = within(ratio, 2, tapHalfTimeMargin)     ? 2
                   : within(ratio, 0.5, tapHalfTimeMargin) ? 0.5
                                                           : 0;
    if (scale == 0) {
        startAfresh(taps, first);
    } else {
        double base = taps.beats[kept - 1];
        for (int k = 0; k < kept; ++k) taps.beats[k] = (taps.beats[k] - base) * scale;
        taps.count = kept;
        taps.held = false;
    }
    double last = taps.beats[taps.count - 1];
    append(taps, held, last + 1);
    append(taps, now, last + 2);
}

// Brings the steps onto the beat of a tap at `now`, whose place on the fitted line is `beatAt`.
//
// A step the timer played itself less than half a step period before the tap stood for this
// beat already (the tap came late for it): the timer is only re-phased. Half a period is where
// the tap is nearer to the step played than to the one coming, so each beat keeps one step; of
// the period before the tap, the one it sets and the interval tapped, the shortest, so that a
// step of a faster tempo long before the tap is not taken for the beat's.
// Otherwise, when the beat is due, its step plays now: mode 0 drops the channel's output, mode 3
// raises it again, and with the count written the timer starts afresh with a tick at once; the
// tick counter stands one short of the step delay, so that tick plays the step. A beat the line
// puts a little ahead of the restart gets its step at its time instead.
//
// The next step is set on the line: the restart's first count is what is left of the time to it
// after whole ticks, the tick counter stands that many ticks short of the step delay, and the
// tapped divisor, written after the first count, takes over when that count has run out. The
// next step is never further from the tap than the interval tapped (and the margin, for a tap on
// the line): a tap held apart from the fit, or one of a tempo the line still lags behind, gets the
// next step where the taps say the next beat is.
void bringStepsOntoBeat(int64_t now, int64_t beatAt, double periodBefore, int64_t interval,
                        bool held) {
    double period = playingPeriodNs();
    int delay = effectiveDelay(stepDelay);
    double divisor = tempoDivisor;
    // The restart happens now, a little after the tap was taken: a beat it finds past already
    // plays at once, never after a first count reckoned from a time gone by.
    int64_t restartAt = std::max(now, clockNanoseconds());
    double window = std::min(period, periodBefore) / 2;
    if (interval > 0) window = std::min(window, static_cast<double>(interval) / 2);
    // The guard first, then the look at the last step: a step of the old count that comes after
    // the look is the beat's step, and the restart's own step is then held back.
    // Three ticks: one of the old count that may slip in, the restart's, and the one after it
    // (each tick counts itself down before it looks).
    tapGuardTicks.store(3);
    tapGuardSteps.store(1);
    bool played = static_cast<double>(now - lastStepAt.load()) < window;
    bool stepNow = !played && beatAt <= restartAt;
    double nextAt = static_cast<double>(beatAt) + (played || stepNow ? period : 0);
    if (interval > 0 && (played || stepNow))
        nextAt = std::min(nextAt, static_cast<double>(now) +
                                      static_cast<double>(interval) * (held ? 1 : 1 + tapMargin));
    double nextStep = nextAt - static_cast<double>(restartAt);
    double counts = nextStep * timerInputHz / nsPerSecond;
    int ticks = delay;  // from the restart to the next step
    if (!stepNow) ticks = std::clamp(static_cast<int>(std::ceil(counts / divisor)), 1, delay);
    long firstCount = std::clamp(std::lround(counts - (ticks - 1) * divisor), 1L, 65536L);
    // The restart's own tick (with the edge) and the one at the end of its first count count;
    // repeats of the first count before the reload is written do not.
    bool reload = static_cast<uint32_t>(firstCount) != tempoDivisor;
    if (reload) {
        restartTicksLeft.store(stepNow ? 2 : 1);
        restartAwaitingCount.store(timerRestarts() + 1);
    }
    if (stepNow) outPort(timerCommandPort, timerModeZeroCommand);
    tickCounter = static_cast<uint8_t>(stepNow ? delay - 1 : delay - ticks);
    outPort(timerCommandPort, timerSquareWaveCommand);
    writeTimerDivisor(static_cast<uint32_t>(firstCount));
    if (reload) {
        writeTimerDivisor(tempoDivisor);
        restartAwaitingCount.store(0);
    }
}
}  // namespace

bool addTap(TapHistory& taps, int64_t now) {
    if (taps.count == 0) {
        startAfresh(taps, now);
        return true;
    }
    int64_t gap = now - taps.times[taps.count - 1];
    if (gap >= 0 && gap < tapBounceNs) return false;
    if (gap < 0 || gap > tapPauseNs) {
        startAfresh(taps, now);
        return true;
    }
    double period = tapPeriodNs(taps);
    if (taps.held) {
        int64_t heldGap = tapIntervalNs(taps);
        if (within(static_cast<double>(gap) / static_cast<double>(heldGap), 1)) {
            startNewTempo(taps, period, now);
            return true;
        }
        // No new tempo: the held tap stays where a skipped beat put it on the line, or it goes.
        double beats = static_cast<double>(heldGap) / period;
        double whole = std::round(beats);
        taps.held = false;
        if (whole >= 2 && within(beats, whole))
            taps.beats[taps.count - 1] = taps.beats[taps.count - 2] + whole;
        else
            --taps.count;
        gap = now - taps.times[taps.count - 1];
    }
    if (period > 0 && static_cast<double>(gap) > 2.5 * period) {
        startAfresh(taps, now);
        return true;
    }
    // Off the line by more than the margin of a period: held apart.
    double beat = taps.beats[taps.count - 1] + 1;
    bool off = false;
    if (period > 0) {
        double due = static_cast<double>(taps.times[0]) + lineTime(fitTaps(taps), beat);
        off = std::abs(static_cast<double>(now) - due) > tapMargin * period;
    }
    append(taps, now, beat);
    taps.held = off;
    return true;
}

double tapPeriodNs(const TapHistory& taps) {
    if (fittedCount(taps) < 2) return 0;
    return fitTaps(taps).slope;
}

int64_t tapBeatNs(const TapHistory& taps) {
    if (taps.count == 0) return 0;
    if (taps.held || taps.count < 2) return taps.times[taps.count - 1];
    return taps.times[0] + std::llround(lineTime(fitTaps(taps), taps.beats[taps.count - 1]));
}

int64_t tapIntervalNs(const TapHistory& taps) {
    if (taps.count < 2) return 0;
    return taps.times[taps.count - 1] - taps.times[taps.count - 2];
}

int tapConfidence(const TapHistory& taps) {
    if (taps.count < 3 || fittedCount(taps) < 2) return 0;
    TapLine line = fitTaps(taps);
    if (!(line.slope > 0)) return 0;
    double squares = 0;
    for (int k = 0; k < taps.count; ++k) {
        double off =
            static_cast<double>(taps.times[k] - taps.times[0]) - lineTime(line, taps.beats[k]);
        squares += off * off;
    }
    double scatter = std::sqrt(squares / taps.count) / (0.1 * line.slope);
    return std::clamp(static_cast<int>(std::lround(100 * (1 - scatter))), 1, 100);
}

bool chooseTempoSetting(double periodNs, uint8_t currentIndex, TempoSetting& setting) {
    if (!(periodNs > 0)) return false;
    int current = currentIndex < 1 ? 1 : currentIndex;
    int best = -1;
    uint32_t bestDivisor = 0;
    for (int index = 1; index < delayTableSize; ++index) {
        // The divisor nearest to the period for this delay: the period is delay x N / f.
        double exact = periodNs * timerInputHz / (nsPerSecond * delayTable[index]);
        if (exact > slowestTempoDivisor + 0.5 || exact < fastestTempoDivisor - 0.5) continue;
        if (best < 0 || std::abs(index - current) < std::abs(best - current)) {
            best = index;
            bestDivisor = static_cast<uint32_t>(std::lround(exact));
        }
    }
    if (best < 0) return false;
    setting.delayIndex = static_cast<uint8_t>(best);
    setting.divisor = bestDivisor;
    return true;
}

double tempoStepNs(const TempoSetting& setting) {
    return delayTable[setting.delayIndex] * static_cast<double>(setting.divisor) * nsPerSecond /
           timerInputHz;
}

void tapTempo(int64_t now) {
    if (!addTap(tapHistory, now)) return;
    double periodBefore = stepTime().ns;
    if (tapHistory.count >= 2) {
        // A held tap plays its interval where that is shorter, until the next tap says more.
        double period = tapPeriodNs(tapHistory);
        if (tapHistory.held)
            period = std::min(period, static_cast<double>(tapIntervalNs(tapHistory)));
        if (!playPeriod(period, true)) return;
    } else if (!tappedTempo) {
        return;  // the first tap of all only starts the run
    }
    bringStepsOntoBeat(now, tapBeatNs(tapHistory), periodBefore, tapIntervalNs(tapHistory),
                       tapHistory.held);
}

void halveTempo() {
    if (tappedTempo) playPeriod(playingPeriodNs() / 2, false);
}

void doubleTempo() {
    if (tappedTempo) playPeriod(playingPeriodNs() * 2, false);
}

bool keepStepPeriod(double periodNs) {
    tapHistory.count = 0;  // the next tap starts a run of its own
    return playPeriod(periodNs, true);
}

void endTappedTempo() {
    tappedTempo = 0;
    tempoDivisor = 0;
    tapHistory.count = 0;
}

void resetTempo() {
    endTappedTempo();
}

int tempoTapConfidence() {
    return tappedTempo ? tapConfidence(tapHistory) : 0;
}

uint32_t tempoCentiBpm() {
    if (!tappedTempo || tempoDivisor == 0) return 0;
    double period = playingPeriodNs();
    return static_cast<uint32_t>(std::lround(60.0 * 100.0 * nsPerSecond / period));
}
