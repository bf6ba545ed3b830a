// The DMX sender's waits for the lamp state (platform/device/dmx.h) on the host: a futex on the
// state's word.
#pragma once

#include <cstdint>

// Waiting for the next state. Read the ticket, look at what you wait for, then wait with that
// ticket: whatever happened after the ticket was read ends the wait at once, so no wake is lost.
uint32_t lampStateTicket();
// Until a new state is published or wakeLampStateWaiters is called (true), or timeoutNs passes
// (false). Registers as a waiter, so each publication pays for a wake.
bool waitForLampState(uint32_t ticket, int64_t timeoutNs);
// Until wakeLampStateWaiters is called or timeoutNs passes; publications do not wake it (they
// only end the wait if they came after the ticket was read). For waits that do not care about
// new states, so the tick thread makes no system call for them.
void sleepUnlessWoken(uint32_t ticket, int64_t timeoutNs);
// Ends every wait above (for a stop request; never from the tick thread).
void wakeLampStateWaiters();
