// A trace of the data register (/TRACE=FILE), decoded with the lamp chain model: the built-in
// chaser's steps in order, each a clear, the left frame and the right frame.
#include <gtest/gtest.h>

#include "platform/device/chain.h"
#include "tests/support/harness.h"

namespace {
// One event on the wire: a clear, or a frame for a unit.
struct WireEvent {
    bool clear;
    int address;
    int lampByte;
};

std::vector<WireEvent> decode(const std::string& trace, LampChain& chain) {
    resetChain(chain);
    std::vector<WireEvent> events;
    for (char byte : trace) {
        uint32_t clearsBefore = chain.clears;
        ChainFrame frame{};
        if (feedChain(chain, static_cast<uint8_t>(byte), &frame))
            events.push_back({false, frame.address, frame.lampByte});
        if (chain.clears != clearsBefore) events.push_back({true, 0, 0});
    }
    return events;
}

std::string describe(const WireEvent& event) {
    if (event.clear) return "clear";
    char text[32];
    snprintf(text, sizeof text, "unit %d lamps %02Xh", event.address, event.lampByte);
    return text;
}

TEST(Trace, RecordsTheBuiltInChaserStepByStep) {
    VlxiTerminal terminal;
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/TRACE=wire.trace"})) << terminal.screenDump();
    // Five steps on the mirror: the left lamp has reached lamp 4.
    ASSERT_TRUE(terminal.waitForText(61, 3, "\xFA\xFA\xFA\xFA\x01\xFA\xFA\xFA"))
        << terminal.screenDump();
    terminal.send(keys::enter);  // ends the wait of "Program not found"
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << terminal.screenDump();
    EXPECT_EQ(status->code, 0);

    auto trace = terminal.readFile("wire.trace");
    ASSERT_TRUE(trace) << "no trace file";
    for (char byte : *trace) ASSERT_EQ(byte & ~0x03, 0) << "a line other than data and clock";
    LampChain chain;
    auto events = decode(*trace, chain);
    EXPECT_EQ(chain.framingErrors, 0u);

    // The first clear (at install) runs into the first step's clear: one clear, then steps.
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events[0].clear) << describe(events[0]);
    size_t steps = 0;
    for (size_t i = 1; i + 1 < events.size(); i += 3, ++steps) {
        int left = 1 << (steps % 8), right = 0x80 >> (steps % 8);
        ASSERT_EQ(describe(events[i]), describe({false, 1, left})) << "step " << steps + 1;
        ASSERT_EQ(describe(events[i + 1]), describe({false, 2, right})) << "step " << steps + 1;
        if (i + 2 < events.size()) {
            ASSERT_TRUE(events[i + 2].clear) << "after step " << steps + 1;
        }
    }
    EXPECT_GE(steps, 5u);
    // The chain's left unit holds the last left frame sent.
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        if (event->clear || event->address != 1) continue;
        EXPECT_EQ(static_cast<uint8_t>(chain.lamps[1]), event->lampByte);
        break;
    }
}
}  // namespace
