// The lamp state on DMX lighting gear: a sender thread that hands each playback step to the
// local OLA daemon (olad) on one universe, and keeps trying when olad is not there.
#pragma once

#include <cstdint>
#include <string>

enum class DmxLink : uint8_t {
    off,        // no DMX output asked for
    waiting,    // asked for, olad not reached (yet, or any more)
    connected,  // olad takes the frames
};

// Starts the sender for that universe (1 .. 65535). The tick thread feeds it through
// publishAfterTick (platform/dmx.h).
void startDmxOutput(uint16_t universe);
// Sends the last state and waits, briefly, until olad has read it; then closes the connection.
// Returns what the user should hear about it at exit ("" when all went well).
std::string stopDmxOutput();
DmxLink dmxLink();  // any thread
uint16_t dmxUniverse();
