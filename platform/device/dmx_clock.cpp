// The DMX frame clock's decisions: a cap while the lamps change, a keep-alive while they do not.
#include "dmx_clock.h"

#include <algorithm>

void startFrameClock(DmxFrameClock& clock, int framesPerSecond) {
    framesPerSecond = std::clamp(framesPerSecond, 1, dmxMaxFramesPerSecond);
    clock.periodNs = 1'000'000'000 / framesPerSecond;
    clock.keepAliveNs = std::max(dmxKeepAliveNs, clock.periodNs);
    forgetFramesSent(clock);
}

void forgetFramesSent(DmxFrameClock& clock) {
    clock.sentAny = false;
    clock.sentSequence = 0;
    clock.sentAtNs = 0;
}

DmxFrameStep nextFrameStep(const DmxFrameClock& clock, uint32_t newestSequence, int64_t nowNs) {
    if (!clock.sentAny) return {true, 0, false};
    bool changed = newestSequence != clock.sentSequence;
    int64_t dueNs = clock.sentAtNs + (changed ? clock.periodNs : clock.keepAliveNs);
    if (nowNs >= dueNs) return {true, 0, false};
    // Unchanged: a new state may go out as soon as a period has passed, so it ends the wait.
    if (!changed && nowNs < clock.sentAtNs + clock.periodNs)
        return {false, clock.sentAtNs + clock.periodNs - nowNs, false};
    return {false, dueNs - nowNs, !changed};
}

void frameSent(DmxFrameClock& clock, uint32_t sequence, int64_t nowNs) {
    clock.sentAny = true;
    clock.sentSequence = sequence;
    clock.sentAtNs = nowNs;
}
