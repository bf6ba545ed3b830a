// The main sequence: help and end, the initial state, and the closing screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/live_modes.h"
#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "patterns/slots.h"
#include "platform/cmdline.h"
#include "platform/device/device.h"
#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/timer.h"
#include "platform/vectors.h"
#include "test_support.h"

namespace {
// Runs the program's main sequence, or its initialisation alone, on the fake machine and checks
// what is left behind: screen, port writes, tick handler and attached device. SetUp gives an empty
// command line and the mono port; a test that needs other conditions sets them before the call.
class StartAndEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        resetBuiltInTracks();
        devicePort = monoPort;
        setCommandWords(0, nullptr);
    }
    ScratchDirectory directory;  // no DEFAULT.VSQ here
};

constexpr uint8_t escape = 27;
}  // namespace

TEST_F(StartAndEnd, AnUnknownWordShowsOnlyTheHelpAndTouchesNothing) {
    const char* words[] = {"/NOPE"};
    setCommandWords(1, words);
    // The vector is noted before the run, so the check below can prove that no handler was put in
    // its place.
    InterruptRoutine before = getInterruptVector(timerTickInterrupt);
    EXPECT_EQ(vlxiMain(), 0);
    EXPECT_EQ(screenText(1, 1, 6), "Syntax");
    EXPECT_EQ(console.row, 8) << "seven lines, nothing else";
    EXPECT_TRUE(portWrites().empty()) << "no timer write, no frame";
    EXPECT_EQ(getInterruptVector(timerTickInterrupt), before);
    EXPECT_EQ(attachedPort(), 0);
}

TEST_F(StartAndEnd, InitialStateSetsDelayTimerModesAndTheTwoLiveSlots) {
    // Slot and mode are given leftover values first, so the checks show that initState resets them
    // and does not just find them clean.
    slotTable[3].name = "old";
    slotTable[3].count = 40;
    randomMode = 1;
    clearPortWrites();
    initState();
    EXPECT_TRUE(slotTable[3].name.empty());
    EXPECT_EQ(slotTable[3].count, 1);
    EXPECT_EQ(delayIndex, 9);
    EXPECT_EQ(speedFactor, 4);
    EXPECT_EQ(stepDelay, 9);
    // The order matters to the timer: the command byte first, then the divisor's low byte and its
    // high byte. 0x00 and 0x40 make 0x4000, or 16384, which is 65536 divided by the speed factor
    // 4.
    EXPECT_EQ(portWrites(),
              (std::vector<PortWrite>{
                  {timerCommandPort, 0x36}, {timerDataPort, 0x00}, {timerDataPort, 0x40}}));
    EXPECT_EQ(timerDivisor(), 16384u);
    EXPECT_EQ(manualMode, 0);
    EXPECT_EQ(randomMode, 0);
    EXPECT_EQ(slotTable[randomSlot].name.view(), "Random");
    EXPECT_EQ(slotTable[randomSlot].count, 1);
    EXPECT_EQ(slotTable[manualSlot].name.view(), "Manual");
    EXPECT_EQ(slotTable[manualSlot].count, 1);
}

TEST_F(StartAndEnd, AWholeRunPlaysTheChaserAndEndsOnTheClosingScreen) {
    // Esc dismisses "Program not found"; a few ticks play; Alt+Q quits.
    typeKey(escape);
    bool ticked = false;
    // The hook is called on each idle poll, so the flag limits it to one burst: 27 ticks at delay
    // 9 are three steps, and then Alt+Q ends the loop.
    setIdleHook([&] {
        if (ticked) return;
        ticked = true;
        deliverTicks(9 * 3);  // three playback steps at delay 9
        typeExtended(altQ);
    });
    EXPECT_EQ(vlxiMain(), 0);
    EXPECT_EQ(attachedPort(), 0) << "the device is let go at the end";
    EXPECT_EQ(fakeChain().lamps[1], 0x04) << "the built-in chaser played three steps";
    EXPECT_EQ(fakeChain().lamps[2], 0x20);
    EXPECT_EQ(handlerInstalled, 0);

    clearPortWrites();
    // Fifty ticks would be enough for five more steps at delay 9, so silence means the handler is
    // out.
    deliverTicks(50);
    EXPECT_TRUE(deviceBytes().empty()) << "the handler is gone";

    EXPECT_EQ(screenText(1, 1, 20), "Messaggio satanico: ");
    EXPECT_EQ(screenText(1, 2, 80), std::string(80, ' '));
    EXPECT_EQ(screenText(1, 3, 22), std::string(closingLine) + " ");
    EXPECT_EQ(std::string(closingLine).size(), 21u);
    // The closing line ends with a line end, which puts the cursor at the start of row 4.
    EXPECT_EQ(console.row, 4);
    EXPECT_EQ(console.column, 1);
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            ASSERT_EQ(screenColour(column, row), 7) << column << "," << row;
}

TEST_F(StartAndEnd, ADeviceThatCannotBeUsedEndsBeforeAnythingIsSent) {
    // Attaching comes before the timer is set and the handler installed, so a failure returns 1
    // with no port written and nothing to undo.
    failAttachDevice(true);
    EXPECT_EQ(vlxiMain(), 1);
    EXPECT_TRUE(portWrites().empty());
    EXPECT_EQ(handlerInstalled, 0);
}
