// Real-time scheduling for the timer thread, the way Linux audio programs get it: the thread asks
// the kernel for SCHED_FIFO itself (allowed to root and to users with an rtprio limit, such as the
// audio group), and where that is refused it asks RealtimeKit (rtkit-daemon) over the system
// D-Bus, as PipeWire and JACK clients do.
#pragma once

#include <sys/types.h>

enum class RealtimeGrant : unsigned char {
    kernel,  // the thread's own sched_setscheduler
    rtkit,   // RealtimeKit made it real-time
    none,    // neither: it runs as an ordinary thread
};

// Foreground: makes the thread `tid` of this process real-time at `priority` (RealtimeKit may
// cap it at its own maximum). Waits for RealtimeKit's answer (a second at most).
RealtimeGrant makeThreadRealtime(pid_t tid, int priority);
// The message line's words when no real-time priority was given.
extern const char noRealtimeNotice[];
