// The BIOS keyboard on the host: every key test also keeps the screen shown and waits, at most
// until the next timer tick, for the terminal to say something.
#include "host.h"
#include "platform/keyboard.h"
#include "platform/remote.h"
#include "signals.h"
#include "way_out.h"

namespace {
// The timer thread's next tick bounds every wait: a polling loop runs once per tick at least.
// A timer that is not running has no next tick; a frame's time is waited then instead.
constexpr int64_t waitWithoutTimerNs = 16000000;

void leaveIfStopped() {
    if (int signal = stopSignal()) leaveOnSignal(signal);
}

void startTerminalOnFirstUse() {
    if (!terminalActive()) terminalStart();
}

void waitForInput(bool returnWhenDue) {
    int64_t wait = nanosecondsToNextTick();
    if (wait <= 0 && !returnWhenDue) wait = waitWithoutTimerNs;
    terminalPoll(wait);
    leaveIfStopped();
    takeRemoteKeys();
    terminalRender(false);
}
}  // namespace

bool keyPressed() {
    leaveIfStopped();
    startTerminalOnFirstUse();
    terminalRender(false);
    takeRemoteKeys();
    if (keyBufferEmpty()) waitForInput(true);
    return !keyBufferEmpty();
}

uint8_t readKey() {
    leaveIfStopped();
    startTerminalOnFirstUse();
    terminalRender(false);
    takeRemoteKeys();
    while (keyBufferEmpty()) waitForInput(false);
    return popKeyCode();
}

void wakeKeyTest() {
    wakeForeground();
}
