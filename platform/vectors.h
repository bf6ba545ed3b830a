// The interrupt vector of the timer tick, interrupt 1Ch.
//
// The timer (a host thread, or a test by hand) raises the interrupt through raiseTimerTick; the
// routine in the vector runs on the raiser's thread. At power-on the vector holds a routine that
// does nothing, as the BIOS's does.
#pragma once

using InterruptRoutine = void (*)();

constexpr int timerTickInterrupt = 0x1C;

InterruptRoutine getInterruptVector(int number);
void setInterruptVector(int number, InterruptRoutine routine);
void raiseTimerTick();  // calls the routine of interrupt 1Ch
