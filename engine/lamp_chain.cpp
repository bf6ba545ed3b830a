// The lamp chain as the tick drives it: bit clocking, frames, the chain clear and the on-screen
// lamp mirror.
// Everything here runs on the tick path: no waits, no allocation, no console calls.
#include "lamp_chain.h"

#include "platform/ports.h"
#include "platform/textmem.h"

Relaxed<uint16_t> devicePort{monoPort};

namespace {
constexpr uint8_t dataLine = 0x01;
constexpr uint8_t clockLine = 0x02;
constexpr int clearBits = 21;

void clockBit(uint8_t bit) {
    uint8_t data = bit ? dataLine : 0;
    uint16_t port = devicePort;
    outPort(port, data);
    outPort(port, data | clockLine);
    outPort(port, data);
}
}  // namespace

void sendFrame(uint8_t address, uint8_t lampByte) {
    clockBit(1);
    clockBit(0);
    for (int i = 0; i < 5; ++i) clockBit((address >> i) & 1);
    for (int i = 0; i < 8; ++i) clockBit((lampByte >> i) & 1);
    clockBit(0);
}

void clearChain() {
    for (int i = 0; i < clearBits; ++i) clockBit(0);
}

void mirrorLamps(uint8_t side, uint8_t lampByte) {
    uint16_t first = side == 1 ? leftMirrorOffset : rightMirrorOffset;
    for (int i = 0; i < 8; ++i)
        pokeTextByte(static_cast<uint16_t>(first + 2 * i),
                     (lampByte >> i) & 1 ? litGlyph : unlitGlyph);
}
