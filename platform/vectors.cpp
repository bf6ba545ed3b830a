// Interrupt 1Ch's vector. Release on set, acquire on call, so that whatever the installer wrote
// before hooking its routine is visible to the routine on the timer's thread.
#include "vectors.h"

#include <atomic>

namespace {
void biosDummyTick() {}
std::atomic<InterruptRoutine> tickVector{biosDummyTick};
}  // namespace

InterruptRoutine getInterruptVector(int number) {
    if (number != timerTickInterrupt) return nullptr;
    return tickVector.load(std::memory_order_acquire);
}

void setInterruptVector(int number, InterruptRoutine routine) {
    if (number != timerTickInterrupt) return;
    tickVector.store(routine ? routine : biosDummyTick, std::memory_order_release);
}

void raiseTimerTick() {
    tickVector.load(std::memory_order_acquire)();
}
