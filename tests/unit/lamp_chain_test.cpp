// Frames, the chain clear and the lamp mirror, as the lamp chain and the screen see them.
#include <gtest/gtest.h>

#include <vector>

#include "engine/lamp_chain.h"
#include "platform/device/device.h"
#include "platform/fake/fake.h"
#include "platform/textmem.h"
#include "test_support.h"

namespace {
// Checks the lamp chain at three levels: the raw bytes written to the port, the lamps a fake chain
// decodes from them, and the text cells that mirror the lamps on screen. Each test starts from a
// reset fake machine with the device attached at 0x378, so the recorded writes and decoded frames
// are its own.
class ChainFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        devicePort = 0x378;
        attachDevice(0x378);
    }
};

// The bits a run of writes clocks: the data line at each write that raises the clock.
std::vector<int> clockedBits(const std::vector<uint8_t>& writes) {
    std::vector<int> bits;
    // Steps through whole groups of three writes; one or two left over are ignored, so the caller
    // checks the total first.
    for (size_t i = 0; i + 2 < writes.size(); i += 3) {
        EXPECT_EQ(writes[i] & 2, 0) << "write " << i << " must have the clock low";
        EXPECT_EQ(writes[i + 1], writes[i] | 2) << "write " << i + 1 << " raises the clock";
        EXPECT_EQ(writes[i + 2], writes[i]) << "write " << i + 2 << " lowers it again";
        bits.push_back(writes[i + 1] & 1);
    }
    return bits;
}
}  // namespace

TEST_F(ChainFrames, FramesClockStartBitsAddressLampsAndClosingBit) {
    struct Case {
        uint8_t address, lampByte;
        // Start bits 1 and 0, five address bits and eight lamp bits, both lowest bit first, then a
        // closing 0: 16 bits.
        std::vector<int> bits;
    } cases[] = {
        {1, 0x01, {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {2, 0x80, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {0, 0x00, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {33, 0x01, {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},  // only five address bits
        {31, 0xFF, {1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        // Drops the previous case's writes, which would otherwise add to the 48 (16 bits of three
        // writes).
        clearPortWrites();
        sendFrame(c.address, c.lampByte);
        std::vector<uint8_t> writes = deviceBytes();
        ASSERT_EQ(writes.size(), 48u);
        EXPECT_EQ(clockedBits(writes), c.bits) << "address " << int(c.address);
        EXPECT_EQ(writes.back(), 0x00);
        for (const PortWrite& w : portWrites()) EXPECT_EQ(w.port, 0x378);
    }
}

TEST_F(ChainFrames, ClearIsTwentyOneZeroBits) {
    clearChain();
    std::vector<uint8_t> writes = deviceBytes();
    ASSERT_EQ(writes.size(), 63u);
    for (size_t i = 0; i < writes.size(); ++i) EXPECT_EQ(writes[i], i % 3 == 1 ? 0x02 : 0x00);
}

TEST_F(ChainFrames, TheChainModelLatchesWhatIsSent) {
    clearChain();
    sendFrame(1, 0x5A);
    sendFrame(2, 0xC3);
    EXPECT_EQ(fakeChain().lamps[1], 0x5A);
    EXPECT_EQ(fakeChain().lamps[2], 0xC3);
    // The clear's zero bits count neither as a frame nor as a framing error.
    EXPECT_EQ(fakeChain().framesDecoded, 2u);
    EXPECT_EQ(fakeChain().framingErrors, 0u);
}

TEST_F(ChainFrames, MirrorWritesCharactersOnlyInItsSixteenCells) {
    for (int column = 59; column <= 79; ++column) writeTextCell(column, 3, TextCell{' ', 7});
    // The divider between columns 61-68 and 70-77 gets its own colour, so a stray write to its
    // character or colour shows.
    writeTextCell(69, 3, TextCell{'|', 8});
    mirrorLamps(1, 0x00);
    EXPECT_EQ(screenText(61, 3, 8), std::string(8, '\xFA'));
    mirrorLamps(2, 0xFF);
    EXPECT_EQ(screenText(70, 3, 8), std::string(8, '\x01'));
    EXPECT_EQ(screenText(69, 3, 1), "|");
    EXPECT_EQ(screenColour(69, 3), 8);
    EXPECT_EQ(screenText(60, 3, 1), " ");
    EXPECT_EQ(screenText(78, 3, 1), " ");
    for (int column = 61; column <= 77; ++column) {
        if (column == 69) continue;
        EXPECT_EQ(screenColour(column, 3), 7) << column;
    }

    mirrorLamps(1, 0x81);  // lamp 0 leftmost
    EXPECT_EQ(screenText(61, 3, 8), "\x01\xFA\xFA\xFA\xFA\xFA\xFA\x01");
    for (uint8_t side : {0, 7}) {
        mirrorLamps(side, 0x01);
        // One lit end settles the order: bit 0 is column 70. Sides 0 and 7 both land in the right
        // half.
        EXPECT_EQ(screenText(70, 3, 8), "\x01\xFA\xFA\xFA\xFA\xFA\xFA\xFA") << int(side);
        mirrorLamps(2, 0xFF);
    }
    EXPECT_EQ(peekTextByte(leftMirrorOffset), 0x01);
    // Two bytes a cell, so +14 is the eighth cell, lit by the loop's last 0xFF.
    EXPECT_EQ(peekTextByte(rightMirrorOffset + 14), 0x01);
}
