// The playback steps played so far, one relaxed word that only the tick writes.
#include "step_count.h"

#include <atomic>

namespace {
std::atomic<uint32_t> steps{0};
}  // namespace

void countStepPlayed() {
    steps.store(steps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

uint32_t stepsPlayed() {
    return steps.load(std::memory_order_relaxed);
}

void resetStepsPlayed() {
    steps.store(0, std::memory_order_relaxed);
}
