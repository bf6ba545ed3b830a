// Lamp chain model: samples the data line on each rising clock edge and decodes frames.
#include "chain.h"

namespace {
// Turns a stream of register bytes into latched lamp bytes: feedChain finds the rising clock edges
// and hands each sampled bit to takeBit, which collects frames in the LampChain. After resetChain,
// bits are ignored until a clear has been seen.
constexpr uint8_t dataLine = 0x01;
constexpr uint8_t clockLine = 0x02;
constexpr int clearLength = 21;  // zero bits that reset every unit
constexpr int frameLength = 16;

void takeBit(LampChain& chain, int bit, bool* completed, ChainFrame* frame) {
    if (bit == 0) {
        // Stopping at 255 keeps a long run from wrapping round to 21 again, so each run counts as
        // one clear.
        if (chain.zeroRun < 255) ++chain.zeroRun;
        if (chain.zeroRun == clearLength) {
            chain.synchronised = true;
            chain.bitIndex = 0;
            chain.shift = 0;
            ++chain.clears;
            return;
        }
    } else {
        chain.zeroRun = 0;
    }
    // Zeros are counted before this test, or an unsynchronised chain could never see the clear
    // that recovers it.
    if (!chain.synchronised) return;
    if (chain.bitIndex == 0) {
        if (bit == 0) return;  // idle line between frames
        chain.shift = 1;
        chain.bitIndex = 1;
        return;
    }
    chain.shift = static_cast<uint16_t>(chain.shift | bit << chain.bitIndex);
    if (++chain.bitIndex < frameLength) return;
    chain.bitIndex = 0;
    bool startBitsRight = (chain.shift & 0x3) == 0x1;
    bool closingBitRight = (chain.shift & 0x8000) == 0;
    if (!startBitsRight || !closingBitRight) {
        ++chain.framingErrors;
        chain.synchronised = false;  // wait for the next clear
        return;
    }
    // For example, shift 0x408D passes both checks and gives address 3 and lamp byte 0x81.
    uint8_t address = (chain.shift >> 2) & 0x1F;
    uint8_t lampByte = (chain.shift >> 7) & 0xFF;
    chain.lamps[address] = lampByte;
    ++chain.framesDecoded;
    *completed = true;
    if (frame) *frame = ChainFrame{address, lampByte};
}
}  // namespace

void resetChain(LampChain& chain) {
    chain.lastRegister = 0;
    chain.zeroRun = 0;
    chain.bitIndex = 0;
    chain.synchronised = false;
    chain.shift = 0;
    chain.framesDecoded = 0;
    chain.framingErrors = 0;
    chain.clears = 0;
    for (auto& lamp : chain.lamps) lamp = 0;
}

bool feedChain(LampChain& chain, uint8_t registerByte, ChainFrame* frame) {
    // Holding the clock high over several bytes yields one bit, taken from the byte that raised
    // it.
    bool rising = !(chain.lastRegister & clockLine) && (registerByte & clockLine);
    chain.lastRegister = registerByte;
    bool completed = false;
    if (rising) takeBit(chain, registerByte & dataLine, &completed, frame);
    return completed;
}
