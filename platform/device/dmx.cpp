// The DMX channel map and the lock-free hand-off of the lamp state from the tick thread.
#include "dmx.h"

#include <thread>

std::atomic<uint32_t> lampStateWord{0};
std::atomic<uint32_t> lampStateWaiters{0};

namespace {
std::atomic<uint32_t> sequence{0};  // odd while the tick thread writes the bytes
std::atomic<uint8_t> published[dmxUnitCount];
uint32_t framesPublished = 0;  // the chain's frame count at the last publication (tick thread)
}  // namespace

void dmxFromLampState(const uint8_t (&units)[dmxUnitCount], int startChannel,
                      uint8_t (&channels)[dmxChannelCount]) {
    for (uint8_t& channel : channels) channel = 0;
    for (int address = 1; address < dmxUnitCount; ++address)
        for (int lamp = 0; lamp < 8; ++lamp) {
            int index = startChannel - 1 + (address - 1) * 8 + lamp;
            if (index < 0 || index >= dmxChannelCount) continue;
            channels[index] = (units[address] >> lamp) & 1 ? dmxLampOn : 0;
        }
}

void publishLampState(const Relaxed<uint8_t> (&units)[dmxUnitCount]) {
    uint32_t start = sequence.load(std::memory_order_relaxed) + 1;
    sequence.store(start, std::memory_order_relaxed);
    // Each byte is a release store, so a reader that sees a new byte also sees the odd count
    // (no fences: ThreadSanitizer models only operations on the atomics themselves).
    for (int i = 0; i < dmxUnitCount; ++i) published[i].store(units[i], std::memory_order_release);
    sequence.store(start + 1, std::memory_order_release);
    // seq_cst on both sides (here and in waitForLampState) means either the waiter sees the new
    // word in its futex wait, or this sees the waiter and wakes it.
    lampStateWord.fetch_add(1, std::memory_order_seq_cst);
    if (lampStateWaiters.load(std::memory_order_seq_cst) != 0) wakeLampStateWord();
}

void publishAfterTick(const LampChain& chain) {
    if (chain.framesDecoded == framesPublished) return;
    framesPublished = chain.framesDecoded;
    publishLampState(chain.lamps);
}

LampState readLampState() {
    LampState state{};
    for (;;) {
        uint32_t before = sequence.load(std::memory_order_acquire);
        if (before & 1) {  // a write is under way; it takes well under a microsecond
            std::this_thread::yield();
            continue;
        }
        // Acquire loads: the count below is read after the bytes, never before them.
        for (int i = 0; i < dmxUnitCount; ++i)
            state.units[i] = published[i].load(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before) {
            state.sequence = before;
            return state;
        }
    }
}

void resetLampState(const LampChain& chain) {
    framesPublished = chain.framesDecoded;
    sequence.store(0);
    for (std::atomic<uint8_t>& unit : published) unit.store(0);
}
