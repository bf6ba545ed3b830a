// Tap tempo: the estimate, the choice of divisor and delay, and playing the result.
#include "tempo.h"

#include <cmath>
#include <cstdlib>

#include "console/screen.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "playback.h"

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
    taps.count = 1;
}

// Writes the divisor, taking effect at the end of the current count. On the beat: mode 0 drops
// the channel's output, mode 3 raises it again, and with the count written the timer starts
// afresh with a tick at once; the tick counter stands one short of the step delay, so that tick
// plays a step on the beat and the next ones follow a whole period apart.
void programDivisor(uint32_t divisor, bool onTheBeat) {
    if (onTheBeat) {
        outPort(timerCommandPort, timerModeZeroCommand);
        tickCounter = static_cast<uint8_t>(effectiveDelay(stepDelay) - 1);
        outPort(timerCommandPort, timerSquareWaveCommand);
    }
    uint32_t count = divisor % 65536;  // 65536 is written as 0
    outPort(timerDataPort, static_cast<uint8_t>(count % 256));
    outPort(timerDataPort, static_cast<uint8_t>(count / 256));
}

// The step period now playing with the tapped divisor.
double playingPeriodNs() {
    return effectiveDelay(stepDelay) * static_cast<double>(tempoDivisor) * nsPerSecond /
           timerInputHz;
}

bool playPeriod(double periodNs, bool onTheBeat) {
    TempoSetting setting;
    if (!chooseTempoSetting(periodNs, delayIndex, setting)) return false;
    delayIndex = setting.delayIndex;
    stepDelay = delayTable[delayIndex];
    tempoDivisor = setting.divisor;
    tappedTempo = 1;
    programDivisor(tempoDivisor, onTheBeat);
    drawDelayPanel();
    return true;
}
}  // namespace

bool addTap(TapHistory& taps, int64_t now) {
    if (taps.count == 0) {
        startAfresh(taps, now);
        return true;
    }
    int64_t gap = now - taps.times[taps.count - 1];
    if (gap >= 0 && gap < tapBounceNs) return false;
    double estimate = tapPeriodNs(taps);
    if (gap < 0 || gap > tapPauseNs || (estimate > 0 && gap > 2 * estimate)) {
        startAfresh(taps, now);
        return true;
    }
    if (taps.count == tapMemory) {
        for (int i = 1; i < tapMemory; ++i) taps.times[i - 1] = taps.times[i];
        --taps.count;
    }
    taps.times[taps.count++] = now;
    return true;
}

double tapPeriodNs(const TapHistory& taps) {
    int n = taps.count;
    if (n < 2) return 0;
    // Slope of t against k, with k and t taken about their means so that large clock values
    // lose no precision.
    double meanK = (n - 1) / 2.0;
    double meanT = 0;
    for (int k = 0; k < n; ++k) meanT += static_cast<double>(taps.times[k] - taps.times[0]);
    meanT /= n;
    double covariance = 0, variance = 0;
    for (int k = 0; k < n; ++k) {
        double dk = k - meanK;
        covariance += dk * (static_cast<double>(taps.times[k] - taps.times[0]) - meanT);
        variance += dk * dk;
    }
    return covariance / variance;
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
    if (tapHistory.count >= 2) {
        playPeriod(tapPeriodNs(tapHistory), true);
    } else if (tappedTempo) {
        programDivisor(tempoDivisor, true);  // the first tap of a new run only brings the beat
    }
}

void halveTempo() {
    if (tappedTempo) playPeriod(playingPeriodNs() / 2, false);
}

void doubleTempo() {
    if (tappedTempo) playPeriod(playingPeriodNs() * 2, false);
}

void endTappedTempo() {
    tappedTempo = 0;
    tempoDivisor = 0;
    tapHistory.count = 0;
}

void resetTempo() {
    endTappedTempo();
}

uint32_t tempoCentiBpm() {
    if (!tappedTempo || tempoDivisor == 0) return 0;
    double period = playingPeriodNs();
    return static_cast<uint32_t>(std::lround(60.0 * 100.0 * nsPerSecond / period));
}
