// Slots loaded while the host's timer thread plays them at the fastest rate: every step the lamps
// get is one step of one slot on both tracks, never the left of one slot and the right of another
// or two tracks out of step (run under ThreadSanitizer too, for the flag the tick and the loader
// share).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "patterns/slots.h"
#include "platform/device/chain.h"
#include "platform/host/host.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "platform/vectors.h"

namespace {
constexpr uint16_t tracePort = 0x378;
constexpr int stepsKept = 1 << 16;

// The frames the tick sends, decoded on the tick thread (the port tap runs there) into pairs.
LampChain wire;
uint8_t pendingLeft = 0;
std::atomic<int> steps{0};
std::atomic<uint16_t> pairs[stepsKept];

void decodeWrite(uint16_t port, uint8_t value) {
    if (port != tracePort) return;
    ChainFrame frame;
    if (!feedChain(wire, value, &frame)) return;
    if (frame.address == 1) {
        pendingLeft = frame.lampByte;
        return;
    }
    int n = steps.load(std::memory_order_relaxed);
    if (n < stepsKept) pairs[n].store(static_cast<uint16_t>(frame.lampByte << 8 | pendingLeft));
    steps.store(n + 1, std::memory_order_release);
}

// Slot `which` (0 or 1) of eight steps: left byte 0x10 x which + k, right byte 0x80 + that.
void fillSlot(PatternSlot& slot, int which) {
    slot.count = 8;
    for (int k = 1; k <= 8; ++k) {
        uint8_t left = static_cast<uint8_t>(0x10 * which + k);
        slot.steps[k] = {left, static_cast<uint8_t>(0x80 + left)};
    }
}
}  // namespace

TEST(SlotLoads, EveryStepPlayedDuringLoadsIsOneStepOfOneSlot) {
    resetChain(wire);
    setPortTap(decodeWrite);
    devicePort = tracePort;
    PatternSlot slots[2];
    fillSlot(slots[0], 0);
    fillSlot(slots[1], 1);
    loadSlotIntoTracks(slots[0], leftTrack, rightTrack);
    installTickHandler();
    stepDelay = 1;  // a step on every tick
    outPort(timerCommandPort, timerSquareWaveCommand);
    outPort(timerDataPort, 1260 & 0xFF);  // the fastest rate the show sets: a tick a millisecond
    outPort(timerDataPort, 1260 >> 8);
    startTimerThread();
    // Bursts of loads back to back, with pauses between them in which steps play unhindered, for a
    // few hundred steps.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int loads = 0;
    while (steps.load(std::memory_order_acquire) < 300 &&
           std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 100; ++i) loadSlotIntoTracks(slots[++loads % 2], leftTrack, rightTrack);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopTimerThread();
    removeTickHandler();
    setPortTap(nullptr);
    timerReset();
    int played = std::min(steps.load(std::memory_order_acquire), stepsKept);
    ASSERT_GE(played, 300) << "the timer thread played too few steps";
    for (int n = 0; n < played; ++n) {
        uint16_t pair = pairs[n].load();
        uint8_t left = pair & 0xFF, right = pair >> 8;
        ASSERT_EQ(right, 0x80 + left) << "step " << n << " of " << played << " mixes two steps";
    }
}
