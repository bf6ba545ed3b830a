// Signals of the host process: the stop requests (SIGINT, SIGTERM, SIGHUP, SIGQUIT), the window
// size change, the suspend key (Ctrl+Z, SIGTSTP), and the fatal ones, after which the terminal must
// still be given back.
//
// Stop, resize and suspend signals are taken by a thread of their own (sigwaitinfo), which only
// sets flags and wakes the foreground: an eventfd that the foreground's wait on the terminal
// polls, written by every waker (signals, remote keys, the tick thread), so it wakes at once. A
// stop request repeated while the way out runs joins it: the way out still ends dark and gives
// the terminal back. Only a way out that has not ended wayOutBoundNs after the first request is
// given up: the terminal is given back, standard error says so, and the process ends.
#pragma once

#include <termios.h>

#include <cstdint>

// Longer than every bounded wait of the way out together (the last DMX frame's is 1.5 s).
constexpr int64_t wayOutBoundNs = 5LL * 1000 * 1000 * 1000;

void installSignalHandlers();
int wakeupDescriptor();  // the eventfd, for poll()
void drainWakeups();     // foreground, after its wait, before it looks at what woke it
// Any thread, never waits: ends the foreground's wait on the terminal. Only the first wake since
// the last drain writes the eventfd.
void wakeForeground();
uint64_t foregroundWakes();    // eventfd writes so far: the foreground's wake-ups by others
int stopSignal();              // the signal that asked the program to stop, 0 when none
void requestStop(int signal);  // as if the signal had come (the terminal hung up, say)
bool takeResize();             // a window size change arrived since the last call
bool takeSuspend();            // Ctrl+Z asked to suspend the program since the last call

// What a fatal signal must undo, prepared while everything still works: the terminal's settings
// as they were, and the bytes that take it out of full-screen mode.
void armTerminalRescue(int terminalFd, const termios& saved, const char* leaveSequence);
void disarmTerminalRescue();
void rescueTerminal();  // async-signal-safe: writes the sequence and restores the settings
