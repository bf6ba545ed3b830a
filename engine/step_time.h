// The step time: how long a playback step lasts as the show plays now, one answer for the Delay
// panel, the remotes, the window title, tap tempo and random mode's reserve.
//
// While the steps follow a beat timeline that has a tempo (engine/beat_steps.h), the source's
// tempo over the steps a beat;
// with a tapped tempo, the step delay's ticks of the divisor programmed for it; otherwise the
// step delay's ticks of the timer rate, 65536 / speedFactor. A delay of 0 steps on every tick, as
// a delay of 1 does.
#pragma once

#include <cstdint>

enum class StepClock : uint8_t { timerRate, tappedTempo, beatTimeline };

struct StepTime {
    double ns;  // 0 while a beat timeline leads that has no tempo yet
    StepClock clock;
};

StepTime stepTime();  // foreground
