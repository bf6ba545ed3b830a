// For the children of benchmarks and Link tests that watch the system's own ticks: a routine of
// theirs put in front of the tick handler.
#pragma once

#include <signal.h>
#include <time.h>

#include "engine/playback.h"
#include "platform/vectors.h"

// Puts `routine` (which calls tickHandler itself) in front of the tick handler once the system
// has hooked it; run on a thread of its own while the system starts, with every signal blocked.
inline void hookTickWhenInstalled(void (*routine)()) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (int i = 0; i < 10000; ++i) {
        if (getInterruptVector(timerTickInterrupt) == tickHandler) {
            setInterruptVector(timerTickInterrupt, routine);
            return;
        }
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}
