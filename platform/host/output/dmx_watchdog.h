// The DMX dead-man: a small process of vlxi's own that darkens the universe when the show
// process vanishes without its goodbye (a crash, SIGKILL, the OOM killer), so the rig never keeps
// the last look of a show that is gone. Not started when the look is held (,HOLD).
//
// The show holds the write end of a pipe whose read end the watchdog waits on; the kernel closes
// it however the show ends. The show says "armed" once it may light the rig and "goodbye" once
// its own way out has sent the last frame; an end of the pipe while armed and without a goodbye
// makes the watchdog connect to olad on its own, send the dark frame, wait until olad has read
// it (bounded), and end.
#pragma once

#include "platform/host/output/dmx_output.h"

// Before any thread of the process starts (the watchdog is a fork of the process as it is then).
// Without a watchdog (fork failed) the show plays as ever; false says so.
bool startDmxWatchdog(const DmxOutputSettings& settings);
bool dmxWatchdogWatching();
void armDmxWatchdog();         // the DMX output has started
void sayDmxWatchdogGoodbye();  // the way out has sent the last frame (or given it up)
