// The lamp chain on the parallel port's data register: what the tick writes there.
//
// Data register bits:
//   bit 0  data line
//   bit 1  clock line
//   bits 2-7 always 0
// A bit is clocked with three writes: data with clock low, data with clock high, data with clock
// low again. A frame is 16 bits in time order: start bits 1 and 0, the unit address (five bits,
// least significant first), the lamp byte (eight bits, least significant first), a closing 0.
// 21 zero bits in a row clear the chain.
#pragma once

#include <cstdint>

#include "platform/sync/relaxed.h"

extern Relaxed<uint16_t> devicePort;  // 3B0h unless the command line says otherwise

constexpr uint16_t monoPort = 0x3B0;
constexpr uint16_t parallelPort1 = 0x378;
constexpr uint16_t parallelPort2 = 0x278;

void sendFrame(uint8_t address, uint8_t lampByte);
void clearChain();
void mirrorLamps(uint8_t side, uint8_t lampByte);  // side 1: left group, any other: right group

constexpr uint8_t litGlyph = 0x01;             // a lamp on, in the mirrors and the pattern view
constexpr uint8_t unlitGlyph = 0xFA;           // a lamp off
constexpr uint16_t leftMirrorOffset = 0x1B8;   // row 3, column 61
constexpr uint16_t rightMirrorOffset = 0x1CA;  // row 3, column 70
