// The lamp state as DMX lighting gear sees it, and its hand-off from the tick thread to the DMX
// sender.
//
// From a start channel S (1 to 512), lamp i of unit address a is DMX channel S + (a - 1) * 8 + i,
// at 255 when on and 0 when off: from S = 1 the left group (unit 1) is channels 1-8, the right
// group (unit 2) channels 9-16. Unit address 0 has no channel; a lamp whose channel would pass
// 512 has none either, and every channel that no lamp has stays 0.
//
// The tick thread publishes the 32 unit bytes after each playback step without ever waiting: a
// sequence counter (odd while a state is being written) around relaxed atomic bytes. A reader
// takes the newest whole state and tries again if a write overlapped it; states it did not get to
// in time are simply superseded, which is what lighting output wants.
#pragma once

#include <atomic>
#include <cstdint>

#include "chain.h"
#include "platform/sync/relaxed.h"

constexpr int dmxUnitCount = 32;
constexpr int dmxChannelCount = 512;  // a whole universe
constexpr uint8_t dmxLampOn = 255;

struct LampState {
    uint32_t sequence;            // even; 0 before the first publication
    uint8_t units[dmxUnitCount];  // lamp byte of each unit address
};

// The whole universe for those unit bytes from that start channel (1 to 512); channels[k] is
// DMX channel k + 1.
void dmxFromLampState(const uint8_t (&units)[dmxUnitCount], int startChannel,
                      uint8_t (&channels)[dmxChannelCount]);

// Tick thread only (one writer). Wakes a sender waiting for a new state.
void publishLampState(const Relaxed<uint8_t> (&units)[dmxUnitCount]);
// Tick thread, after each tick: publishes the chain's lamps when the tick completed frames (a
// playback step sends all of its frames within one tick), so a state is never half a step.
void publishAfterTick(const LampChain& chain);
// Any thread: the newest complete state.
LampState readLampState();
void resetLampState(const LampChain& chain);  // only while nobody publishes or reads

// The word that the sender's waits sleep on (host/output/dmx_wait.h): it moves on with every
// publication and every wake. lampStateWaiters counts the waits that a publication must wake.
extern std::atomic<uint32_t> lampStateWord;
extern std::atomic<uint32_t> lampStateWaiters;
// The face's wake of every wait on lampStateWord (the host's futex; nothing waits on the fake).
// Called by a publication only while lampStateWaiters is not 0.
void wakeLampStateWord();
