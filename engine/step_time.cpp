// The step time, from whichever clock steps the show.
#include "step_time.h"

#include "beat_steps.h"
#include "platform/timer.h"
#include "playback.h"
#include "tempo.h"

StepTime stepTime() {
    // A source followed that has no tempo yet (Link before a peer came) leaves the timer's own.
    double beat = beatsFollowed.load(std::memory_order_relaxed) != 0 ? beatStepNanoseconds() : 0;
    if (beat > 0) return StepTime{beat, StepClock::beatTimeline};
    uint16_t delay = stepDelay;
    double ticks = delay == 0 ? 1 : delay;
    bool tapped = tappedTempo && tempoDivisor != 0;
    uint32_t divisor = tapped ? tempoDivisor : 65536u / speedFactor;
    return StepTime{ticks * divisor * 1e9 / timerInputHz,
                    tapped ? StepClock::tappedTempo : StepClock::timerRate};
}
