// The I/O port bus: OUT to a port number.
//
// Ports 40h and 43h belong to timer channel 0; every other port goes to the device attached at
// that address (the lamp chain's data register), or nowhere if nothing is attached there.
#pragma once

#include <cstdint>

constexpr uint16_t timerDataPort = 0x40;     // channel 0 counter
constexpr uint16_t timerCommandPort = 0x43;  // mode/command register

void outPort(uint16_t port, uint8_t value);

// A listener that sees every port write, in order, before it is routed (the test machine's
// recorder). At most one; nullptr removes it.
using PortTap = void (*)(uint16_t port, uint8_t value);
void setPortTap(PortTap tap);
