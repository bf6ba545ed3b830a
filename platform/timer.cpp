// Timer channel 0 registers: the command byte, and the divisor loaded low byte then high byte.
#include "timer.h"

#include "platform/sync/relaxed.h"

namespace {
// Power-on state: the BIOS programs a divisor of 0, that is 65536 (18.2 ticks per second).
Relaxed<uint32_t> divisor{65536};
Relaxed<uint32_t> restarts{0};
Relaxed<void (*)(bool)> restartHook{nullptr};
uint8_t lowByte = 0;
bool expectHighByte = false;
bool afterCommand = false;
bool outputLow = false;   // a mode 0 command set the channel's output low
bool risingEdge = false;  // a mode 3 command came after it: a tick at the restart
}  // namespace

void timerWriteCommand(uint8_t value) {
    // Only channel 0 with low-then-high access is modelled (36h and its mode variants);
    // any command restarts the byte sequence.
    expectHighByte = false;
    afterCommand = true;
    uint8_t mode = (value >> 1) & 7;
    if (mode == 0) {
        outputLow = true;
    } else if (mode == 3 && outputLow) {
        outputLow = false;
        risingEdge = true;
    }
}

void timerWriteData(uint8_t value) {
    if (!expectHighByte) {
        lowByte = value;
        expectHighByte = true;
        return;
    }
    expectHighByte = false;
    uint32_t count = static_cast<uint32_t>(value) << 8 | lowByte;
    divisor = count == 0 ? 65536u : count;  // a written 0 means 65536
    if (afterCommand) {
        afterCommand = false;
        bool tickNow = risingEdge;
        risingEdge = false;
        restarts = restarts + 1;
        if (void (*hook)(bool) = restartHook) hook(tickNow);
    }
}

uint32_t timerDivisor() {
    return divisor;
}
uint32_t timerRestarts() {
    return restarts;
}
void setTimerRestartHook(void (*hook)(bool)) {
    restartHook = hook;
}

void timerReset() {
    divisor = 65536;
    restarts = 0;
    lowByte = 0;
    expectHighByte = false;
    afterCommand = false;
    outputLow = false;
    risingEdge = false;
}
