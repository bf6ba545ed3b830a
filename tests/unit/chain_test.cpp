// The lamp chain model decoding what the engine sends it, and finding its way back after a
// damaged stream.
#include "platform/device/chain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "platform/fake/fake.h"

namespace {
// What a chain makes of a byte stream, one entry per event in the order it happened.
std::vector<std::string> decode(LampChain& chain, const std::vector<uint8_t>& bytes) {
    std::vector<std::string> events;
    for (uint8_t byte : bytes) {
        uint32_t clears = chain.clears;
        uint32_t errors = chain.framingErrors;
        ChainFrame frame{};
        if (feedChain(chain, byte, &frame)) {
            char text[32];
            std::snprintf(text, sizeof text, "unit %u lamps %02Xh", frame.address, frame.lampByte);
            events.push_back(text);
        }
        if (chain.clears != clears) events.push_back("clear");
        if (chain.framingErrors != errors) events.push_back("framing error");
    }
    return events;
}

// The register bytes for a bit sequence, clocked as the engine does it.
std::vector<uint8_t> clocked(const std::vector<int>& bits) {
    std::vector<uint8_t> bytes;
    for (int bit : bits) {
        auto data = static_cast<uint8_t>(bit ? 1 : 0);
        bytes.insert(bytes.end(), {data, static_cast<uint8_t>(data | 2), data});
    }
    return bytes;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> sent(void (*send)()) {
    clearPortWrites();
    send();
    return deviceBytes();
}

class Chain : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        devicePort = monoPort;
        resetChain(chain);
    }
    LampChain chain;
};

struct FrameCase {
    uint8_t address, lampByte;  // as sent
    const char* decoded;
    uint8_t unit;  // where it latches
};

TEST_F(Chain, DecodesEveryFrameTheLinkSendsAfterAClear) {
    const FrameCase cases[] = {
        {1, 0x01, "unit 1 lamps 01h", 1},  {2, 0x80, "unit 2 lamps 80h", 2},
        {33, 0x01, "unit 1 lamps 01h", 1},  // only the low five address bits go out
        {0, 0x00, "unit 0 lamps 00h", 0},  {31, 0xFF, "unit 31 lamps FFh", 31},
        {2, 0x5A, "unit 2 lamps 5Ah", 2},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.decoded);
        resetChain(chain);
        clearPortWrites();
        clearChain();
        sendFrame(c.address, c.lampByte);
        EXPECT_EQ(decode(chain, deviceBytes()), (std::vector<std::string>{"clear", c.decoded}));
        EXPECT_EQ(chain.lamps[c.unit], c.lampByte);
        EXPECT_EQ(chain.framingErrors, 0u);
    }
}

TEST_F(Chain, PlaybackStepsDecodeAsClearLeftFrameRightFrame) {
    resetBuiltInTracks();
    stepDelay = 1;
    tickCounter = 0;
    std::vector<std::string> expected;
    for (int step = 0; step < 10; ++step) {
        char left[32], right[32];
        std::snprintf(left, sizeof left, "unit 1 lamps %02Xh", 1 << (step % 8));
        std::snprintf(right, sizeof right, "unit 2 lamps %02Xh", 0x80 >> (step % 8));
        expected.insert(expected.end(), {"clear", left, right});
    }
    std::vector<uint8_t> bytes;
    for (int step = 0; step < 10; ++step) bytes = bytes + sent(tickHandler);
    EXPECT_EQ(decode(chain, bytes), expected);
    EXPECT_EQ(chain.lamps[1], 0x02);  // the tenth step wrapped round to the chaser's second
    EXPECT_EQ(chain.lamps[2], 0x40);
}

TEST_F(Chain, IgnoresFramesUntilTheFirstClear) {
    auto frame = [] { sendFrame(1, 0x55); };
    std::vector<uint8_t> before = sent(+frame);
    EXPECT_TRUE(decode(chain, before).empty());
    EXPECT_EQ(chain.lamps[1], 0);
    EXPECT_EQ(decode(chain, sent(clearChain) + before),
              (std::vector<std::string>{"clear", "unit 1 lamps 55h"}));
}

TEST_F(Chain, BadStartOrClosingBitIsAFramingErrorAndWaitsForTheNextClear) {
    const std::vector<int> address1Lamps01 = {1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<int> badStart = address1Lamps01;
    badStart[1] = 1;
    std::vector<int> badClosing = address1Lamps01;
    badClosing[15] = 1;
    for (const auto& bad : {badStart, badClosing}) {
        resetChain(chain);
        std::vector<uint8_t> clear = sent(clearChain);
        std::vector<uint8_t> good = clocked(address1Lamps01);
        EXPECT_EQ(
            decode(chain, clear + clocked(bad) + good + clear + good),
            (std::vector<std::string>{"clear", "framing error", "clear", "unit 1 lamps 01h"}));
        EXPECT_EQ(chain.framesDecoded, 1u);
    }
}

TEST_F(Chain, FindsItsWayBackAfterGarbage) {
    // Any stream, cut anywhere: a clear and a frame after it always decode.
    uint32_t state = 12345;
    auto garbage = [&state](size_t length, uint8_t mask) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            bytes.push_back(static_cast<uint8_t>((state >> 16) & mask));
        }
        return bytes;
    };
    std::vector<uint8_t> tail = sent(clearChain) + sent([] { sendFrame(2, 0xA5); });
    for (size_t length : {1u, 2u, 17u, 48u, 100u, 1000u}) {
        for (uint8_t mask : {0x03, 0xFF}) {  // only bits 0 and 1 matter; the rest is noise
            SCOPED_TRACE(testing::Message() << length << " bytes, mask " << int(mask));
            resetChain(chain);
            std::vector<std::string> events = decode(chain, garbage(length, mask) + tail);
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(events[events.size() - 2], "clear");
            EXPECT_EQ(events.back(), "unit 2 lamps A5h");
            EXPECT_EQ(chain.lamps[2], 0xA5);
        }
    }
}

TEST_F(Chain, SamplesOnlyOnTheRisingClockEdge) {
    // Clock held high over several writes, data moving while it is high: one bit per edge.
    const std::vector<int> frame = {1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bytes = sent(clearChain);
    for (int bit : frame) {
        auto data = static_cast<uint8_t>(bit);
        bytes.insert(bytes.end(),
                     {data, static_cast<uint8_t>(data | 2), static_cast<uint8_t>(data | 2),
                      static_cast<uint8_t>(2 | !bit), static_cast<uint8_t>(!bit), data});
    }
    EXPECT_EQ(decode(chain, bytes), (std::vector<std::string>{"clear", "unit 2 lamps 03h"}));
}

TEST_F(Chain, ALongZeroRunIsOneClear) {
    // 300 zero bits: the run counter saturates rather than wrapping into a second clear.
    EXPECT_EQ(decode(chain, clocked(std::vector<int>(300, 0))),
              (std::vector<std::string>{"clear"}));
    EXPECT_EQ(chain.clears, 1u);
}
}  // namespace
