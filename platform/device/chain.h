// A model of the lamp chain's electronics, fed the data register byte by byte.
//
// Bit 0 of the register is the data line, bit 1 the clock. The chain samples the data line on
// each rising clock edge. 21 zero bits in a row clear it and resynchronise it; a frame is the
// start bits 1 0, five address bits and eight lamp bits (least significant first), and a
// closing 0. Each unit latches its lamp byte when a complete frame for its address arrives.
#pragma once

#include <cstdint>

#include "platform/sync/relaxed.h"

struct LampChain {
    uint8_t lastRegister;        // previous byte seen, for edge detection
    uint8_t zeroRun;             // consecutive zero bits (saturates at 255)
    uint8_t bitIndex;            // bits of the current frame received; 0 = waiting for a start bit
    bool synchronised;           // a clear has been seen since the last framing error
    uint16_t shift;              // bits of the current frame, first bit in bit 0
    uint32_t framesDecoded;      // complete, well-formed frames
    uint32_t framingErrors;      // frames whose start or closing bits were wrong
    uint32_t clears;             // 21-zero clears seen
    Relaxed<uint8_t> lamps[32];  // lamp byte latched per unit address
};

struct ChainFrame {
    uint8_t address;
    uint8_t lampByte;
};

void resetChain(LampChain& chain);
// Feeds one register byte. Returns true when it completed a frame, which is then in *frame.
bool feedChain(LampChain& chain, uint8_t registerByte, ChainFrame* frame);
