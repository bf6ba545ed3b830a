// Timer channel 0 of the 8253/8254, as seen by software.
//
// Programming: command byte 36h on port 43h (channel 0, low then high byte, mode 3, binary),
// then the divisor N on port 40h, low byte first. A written divisor of 0 means 65536.
// The timer raises interrupt 1Ch at 1,193,182 / N ticks per second. A count written after a
// command byte starts counting afresh at once (the next tick one whole count later); a count
// written on its own takes effect at the end of the current count. The interrupt line follows
// the channel's output, and a command byte for mode 0 (30h) sets that output low: a mode 3
// command after it sets it high again, and that rising edge raises a tick at once, at the restart.
#pragma once

#include <cstdint>

constexpr uint32_t timerInputHz = 1193182;

void timerWriteCommand(uint8_t value);  // port 43h
void timerWriteData(uint8_t value);     // port 40h
uint32_t timerDivisor();                // 1 .. 65536, the count in force
uint32_t timerRestarts();               // how many times a divisor loaded after a command byte
// The machine's timer hears of each restart at once, on the writing thread, and whether it
// raises a tick right then (the edge above); nullptr for none.
void setTimerRestartHook(void (*hook)(bool tickNow));
constexpr uint8_t timerModeZeroCommand = 0x30;    // channel 0, low then high byte, mode 0
constexpr uint8_t timerSquareWaveCommand = 0x36;  // channel 0, low then high byte, mode 3
void timerReset();                                // back to the power-on state (divisor 65536)
// Foreground: returns once the tick being raised at the call (if any) has left its interrupt
// routine. What the caller stored (sequentially consistent) before the call is seen by every
// tick that has not ended by then.
void waitForTickInProgress();
