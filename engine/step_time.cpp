// The step time, from whichever clock steps the show.
#include "step_time.h"

#include "beat_steps.h"
#include "platform/timer.h"
#include "playback.h"
#include "tempo.h"

StepTime stepTime() {
    if (beatsLead()) return StepTime{beatStepNanoseconds(), StepClock::beatTimeline};
    uint16_t delay = stepDelay;
    double ticks = delay == 0 ? 1 : delay;
    bool tapped = tappedTempo && tempoDivisor != 0;
    uint32_t divisor = tapped ? tempoDivisor : 65536u / speedFactor;
    return StepTime{ticks * divisor * 1e9 / timerInputHz,
                    tapped ? StepClock::tappedTempo : StepClock::timerRate};
}
