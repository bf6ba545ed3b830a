// The lamp state on DMX lighting gear: a sender thread that hands the lamp state to the local OLA
// daemon (olad) on one universe, on a frame clock of its own, and keeps trying when olad is not
// there.
#pragma once

#include <cstdint>
#include <string>

#include "platform/device/dmx_clock.h"
#include "platform/remote/dmx_connection.h"

constexpr uint16_t oladDefaultPort = 9010;

struct DmxOutputSettings {
    uint16_t universe = 0;                                // 1 .. 65535
    uint8_t framesPerSecond = dmxDefaultFramesPerSecond;  // the cap while the lamps change, 1 .. 44
    uint16_t startChannel = 1;            // the channel of unit 1's lamp 0, 1 .. 512
    uint16_t oladPort = oladDefaultPort;  // olad's RPC port on 127.0.0.1
    bool holdLastLook = false;            // the last frame is the last look, not dark
};

// olad's RPC port from VLXI_OLAD_PORT (for a private olad; unset: 9010). False, with the reason
// for the user, when the variable holds anything but a port number.
bool oladPortFromEnvironment(uint16_t* port, std::string* error);

// Starts the sender. The tick thread feeds it through publishAfterTick (platform/device/dmx.h).
void startDmxOutput(const DmxOutputSettings& settings);
// Sends the last frame (dark, or the last lamp state when holdLastLook) and waits, briefly, until
// olad has read it; then closes the connection.
// Returns what the user should hear about it at exit ("" when all went well).
std::string stopDmxOutput();
DmxConnection dmxConnection();  // any thread
uint16_t dmxUniverse();
