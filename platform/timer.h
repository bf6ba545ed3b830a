// Timer channel 0 of the 8253/8254, as seen by software.
//
// Programming: command byte 36h on port 43h (channel 0, low then high byte, mode 3, binary),
// then the divisor N on port 40h, low byte first. A written divisor of 0 means 65536.
// The timer raises interrupt 1Ch at 1,193,182 / N ticks per second.
#pragma once

#include <cstdint>

constexpr uint32_t timerInputHz = 1193182;

void timerWriteCommand(uint8_t value);  // port 43h
void timerWriteData(uint8_t value);     // port 40h
uint32_t timerDivisor();                // 1 .. 65536, the count in force
uint32_t timerReloads();                // how many times a full divisor was loaded
void timerReset();                      // back to the power-on state (divisor 65536)
