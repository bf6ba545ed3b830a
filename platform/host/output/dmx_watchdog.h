// The DMX dead-man: a small process of vlxi's own that darkens the universe when the show
// process vanishes without its goodbye (a crash, SIGKILL, the OOM killer), so the rig never keeps
// the last look of a show that is gone. Not started when the look is held (,HOLD).
//
// The show holds the write end of a pipe whose read end the watchdog waits on; the kernel closes
// it however the show ends. The show says "armed" once it may light the rig and "goodbye" once
// olad has confirmed its own way out's last frame; "take over" (its dark frame went unconfirmed)
// or an end of the pipe while armed and without a goodbye makes the watchdog connect to olad on
// its own, send the dark frame, and wait until olad has read it. It stops as soon as olad has
// confirmed that one frame, and gives up after dmxWatchdogBoundSeconds; a connection is tried
// again only when it could not be made or broke before olad answered, so a frame waiting in a
// stopped olad is never sent twice.
#pragma once

#include "platform/host/output/dmx_output.h"

// How long the watchdog goes on trying to have its dark frame confirmed.
constexpr int dmxWatchdogBoundSeconds = 45;

// Before any thread of the process starts (the watchdog is a fork of the process as it is then).
// Without a watchdog (fork failed) the show plays as ever; false says so.
bool startDmxWatchdog(const DmxOutputSettings& settings);
bool dmxWatchdogWatching();
void armDmxWatchdog();         // the DMX output has started
void sayDmxWatchdogGoodbye();  // olad has confirmed the way out's last frame
// The way out's dark frame went unconfirmed: the watchdog starts trying on its own at once, and
// outlives the show while it does.
void leaveDarkToDmxWatchdog();
