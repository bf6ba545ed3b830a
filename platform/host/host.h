// The host machine's own seams between its parts (timer thread, devices, terminal, entry).
// Nothing outside platform/host includes this.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device/chain.h"
#include "platform/host/output/dmx_output.h"
#include "platform/host/realtime.h"

// Timer thread: raises interrupt 1Ch at 1,193,182 / timerDivisor() per second, on absolute
// deadlines, from startTimerThread until stopTimerThread.
// The thread is made real-time at start where the kernel or RealtimeKit allows it.
void startTimerThread();
void stopTimerThread();
pid_t timerThreadId();                // the kernel's id of the running thread
RealtimeGrant timerThreadRealtime();  // how it got its real-time priority, if it did
// Foreground: true before it sleeps with nothing left to draw, so that the next tick that
// changes text memory wakes it (once); false once it is awake. After setting it, look at the
// change counter again: a change made just before was not seen by the tick.
void wakeOnTextChange(bool wanted);
// Returns once the tick being raised at the call (if any) has left its interrupt routine.
void waitForTickInProgress();
// The CLOCK_MONOTONIC deadline, in ns, of the tick being raised; read from the 1Ch routine (the
// timing benchmark measures lateness against it).
int64_t tickDeadlineNanoseconds();

// Devices, chosen by the host words before the program attaches its port.
struct DeviceOptions {
    bool simulateOnly = false;  // /SIM: never touch hardware
    std::string traceFile;      // /TRACE=FILE: every byte written, one byte per write
    DmxOutputSettings dmx;      // /OLA[=U,RATE@START]: the lamp state to olad; universe 0 = none
    bool lampFeedback = false;  // /OSC, /WEB: the lamp state for the remotes
};
void setDeviceOptions(const DeviceOptions& options);
void listParallelPorts();         // /LIST: prints the ports found with their base addresses
const char* deviceDescription();  // e.g. "parallel port parport0 at 378h", "simulated chain"
// The simulated chain, fed while no real port is driven, and beside a real one for DMX output. Its
// lamps may be read from any thread at any time; its counters only while the timer thread is
// stopped.
const LampChain& simulatedChain();
// Called by the timer thread after each tick's interrupt routine: a step's frames are complete.
void deviceTickEnded();

// Terminal: started on first use of the keyboard, ended on every way out.
void terminalStart();
bool terminalActive();
void terminalRender(bool force);  // shows text memory if it changed (at most ~60 frames a second)
// Waits for terminal input and turns what came into key codes in the buffer. The wait also ends
// on a wake of the foreground (signals.h), when a change waiting to be drawn may be drawn, when
// the next tick changes the screen while nothing waits to be drawn, or after timeoutNs (-1: no
// bound).
void terminalPoll(int64_t timeoutNs);
// Gives the terminal back. With leaveScreen, the rows of text memory up to the cursor are
// written out as plain text, so the closing screen (or the help text) stays on the terminal.
void terminalEnd(bool leaveScreen);
