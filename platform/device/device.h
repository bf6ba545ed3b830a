// What hangs on the parallel port's data register.
//
// attachDevice binds the device to a port address: a real parallel port with that base address
// (claimed exclusively), or else the simulated lamp chain; a trace of every byte written can be
// recorded on top. deviceWrite is called from the tick path: it never blocks, allocates or logs.
#pragma once

#include <cstdint>

bool attachDevice(uint16_t port);  // false: the port could not be used; the reason was reported
void detachDevice();
uint16_t attachedPort();  // 0 when nothing is attached
void deviceWrite(uint8_t value);
