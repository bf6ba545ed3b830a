// The playback steps played so far: the tick counts each step it plays (a blackout switched between
// steps, a step a tap held back, a tick that waits for the beat are none), and whatever follows
// the show from outside the engine reads the count: the page's beat mark, and what comes.
#pragma once

#include <cstdint>

void countStepPlayed();   // tick thread; never waits
uint32_t stepsPlayed();   // any thread
void resetStepsPlayed();  // while the tick handler is not hooked (start, tests)
