// The BIOS keyboard on the host: every key test also keeps the screen shown, and one that finds
// no key sleeps until there is work for the foreground.
//
// Work is what the foreground's wait on the terminal (terminalPoll) is woken by: a key typed; the
// eventfd, written by a remote key, a signal, the tick that changed the screen while nothing was
// left to draw, or the tick's word that random mode needs its next draw (wakeKeyTest); and the
// time at which a change waiting to be drawn may be drawn (at most about 60 frames a second).
// While the system says it has work of its own (setKeyTestWork) keyPressed does not sleep: a
// wake that a wait without that work took (a name prompt in random mode) is not lost to the next
// pass. So a polling loop of the system makes one pass per piece of work, not one per tick.
#include "platform/host/host.h"
#include "platform/host/signals.h"
#include "platform/host/way_out.h"
#include "platform/keyboard.h"
#include "platform/remote/remote.h"

namespace {
bool (*workPending)() = nullptr;

void leaveIfStopped() {
    if (int signal = stopSignal()) leaveOnSignal(signal);
}

void startTerminalOnFirstUse() {
    if (!terminalActive()) terminalStart();
}

// Keys typed are not held back by a remote: while remote keys wait, every key test looks at the
// terminal (without waiting) before it takes them, so a key typed goes into the keyboard buffer
// before the remote keys posted after it, in the room they leave free (typedKeysRoom), however
// long a remote goes on posting (Alt+Q, too).
void takeKeys() {
    if (remoteKeysWaiting()) {
        terminalPoll(0);
        leaveIfStopped();
    }
    takeRemoteKeys();
}

// Sleeps until something happened that a pass of the foreground has to look at; with work of
// the system's own pending, only looks.
void waitForWork(bool sleep) {
    terminalPoll(sleep ? -1 : 0);
    leaveIfStopped();
    takeRemoteKeys();
    terminalRender(false);
}
}  // namespace

bool keyPressed() {
    leaveIfStopped();
    startTerminalOnFirstUse();
    terminalRender(false);
    takeKeys();
    if (keyBufferEmpty()) waitForWork(!(workPending && workPending()));
    return !keyBufferEmpty();
}

uint8_t readKey() {
    leaveIfStopped();
    startTerminalOnFirstUse();
    terminalRender(false);
    takeKeys();
    while (keyBufferEmpty()) waitForWork(true);
    return popKeyCode();
}

void wakeKeyTest() {
    wakeForeground();
}

void setKeyTestWork(bool (*pending)()) {
    workPending = pending;
}
