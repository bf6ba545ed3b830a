// The main command loop of the real binary: slot cursor, delay and speed keys, Enter on an unnamed
// slot, and Alt+Q with its closing screen.
#include <gtest/gtest.h>

#include "engine/start_end.h"
#include "tests/support/harness.h"

namespace {
const std::string unlitGroup(8, '\xFA');

int slotNumberColour(const VlxiTerminal& terminal, int slot) {
    return terminal.cellDosColour(2, slot + 2);  // the number's second character is never blank
}

// Started in an empty directory, with "Program not found" dismissed.
class MainLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(startVlxi(terminal)) << terminal.screenDump();
        ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found")) << terminal.screenDump();
        terminal.send(keys::enter);
    }
    VlxiTerminal terminal;
};

TEST_F(MainLoop, UpAndDownMoveTheWhiteSlotNumberAndWrap) {
    struct Step {
        Arrow arrow;
        int selected;
    };
    const Step steps[] = {{Arrow::down, 2}, {Arrow::up, 1},    {Arrow::up, 20},
                          {Arrow::up, 19},  {Arrow::down, 20}, {Arrow::down, 1}};
    for (const auto& step : steps) {
        terminal.pressArrow(step.arrow);
        ASSERT_TRUE(terminal.waitFor([&] {
            for (int slot = 1; slot <= 20; ++slot)
                if (slotNumberColour(terminal, slot) != (slot == step.selected ? 15 : 8))
                    return false;
            return true;
        })) << "slot "
            << step.selected << " not alone in white\n"
            << terminal.screenDump();
        // The selected slot's single dark step, from page 0.
        EXPECT_TRUE(terminal.waitForText(36, 8, "  1 " + unlitGroup + " " + unlitGroup))
            << terminal.screenDump();
        EXPECT_EQ(terminal.cellDosColour(38, 8), 8);
        EXPECT_EQ(terminal.trimmedRow(9).substr(34),
                  "\xB3" + std::string(21, ' ') + "\xB3" + std::string(21, ' ') + "\xB3");
    }
}

TEST_F(MainLoop, DelayAndSpeedKeysChangeTheDelayPanel) {
    // The step time in ms: 54.92549321980914 / factor * delay + 0.5, rounded.
    struct Step {
        std::vector<std::string> keys;
        std::string shown;
    };
    const auto pgUp = std::string(keys::pageUp), pgDn = std::string(keys::pageDown);
    const std::string altS = keys::alt('s');
    const auto f11 = std::string(keys::f11), f12 = std::string(keys::f12);
    std::vector<std::string> pgDnNine(9, pgDn), pgUpTwentyOne(21, pgUp);
    const Step steps[] = {
        {{pgUp}, " 138"},                             // delay 10, factor 4
        {{pgDn}, " 124"},                             // 9
        {{pgDn}, " 110"},                             // 8
        {{altS, "5"}, "  88"},                        // factor 5
        {{altS, "0", altS, "x", altS, "1"}, " 440"},  // "0" and "x" are no factors
        // F11 ends the wait as any other key: the Alt+S after it is a speed key again. F12 is
        // blackout, which acts wherever the program waits, and leaves the wait waiting.
        {{altS, "5"}, "  88"},
        {{altS, f11, altS, "1"}, " 440"},
        {{altS, "5"}, "  88"},
        {{altS, f12, "1", f12}, " 440"},
        {{pgUp}, " 495"},         // delay 9, factor 1
        {{altS, "d"}, "  10"},    // factor 52
        {pgDnNine, "   2"},       // stops at delay 1
        {{altS, "9"}, "   7"},    // delay 1, not 0, at factor 9
        {{altS, "1"}, "  55"},    //
        {pgUpTwentyOne, "5438"},  // stops at delay 99
        {{altS, "4"}, "1360"},    //
    };
    ASSERT_TRUE(terminal.waitForText(52, 3, " 124"));
    for (const auto& step : steps) {
        for (const auto& key : step.keys) terminal.send(key);
        EXPECT_TRUE(terminal.waitForText(52, 3, step.shown))
            << "after " << step.keys.size() << " keys, expecting " << step.shown << "\n"
            << terminal.screenDump();
        EXPECT_EQ(terminal.cellDosColour(55, 3), 7);
        EXPECT_EQ(terminal.text(50, 3, 7), "\xB3 " + step.shown + "\xB3");
    }
}

TEST_F(MainLoop, EnterOnAnUnnamedSlotRefusesAndTheNextKeyRuns) {
    terminal.send(keys::enter);
    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.trimmedRow(24) == "Pattern name must be defined";
    })) << terminal.screenDump();
    EXPECT_EQ(terminal.cellDosColour(1, 24), 7);
    EXPECT_EQ(terminal.text(40, 3, 8), "default ") << "nothing was started";

    // The key that ends the wait is the next command.
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return slotNumberColour(terminal, 2) == 15; }))
        << terminal.screenDump();
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.trimmedRow(24) == ""; }));

    terminal.send(keys::enter);
    ASSERT_TRUE(terminal.waitFor(
        [&] { return terminal.trimmedRow(24) == "Pattern name must be defined"; }));
    terminal.send("s");  // Save on the unnamed slot asks for a name
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.trimmedRow(24) == "Pattern name:"; }))
        << terminal.screenDump();
    terminal.send(keys::enter);  // no name: nothing is written
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.trimmedRow(24) == ""; }));
    terminal.pressArrow(Arrow::down);  // a later key is still a command
    ASSERT_TRUE(terminal.waitFor([&] { return slotNumberColour(terminal, 3) == 15; }));
    EXPECT_TRUE(terminal.fileNames().empty());
}

// A no-break space (AltGr+Space, Option+Space) is code page 437's 255, the quit code: typed, it
// must not end the show, in the main loop or in manual mode. Only Alt+Q quits.
TEST_F(MainLoop, ANoBreakSpaceDoesNotQuit) {
    const std::string noBreakSpace = "\xC2\xA0";
    ASSERT_TRUE(terminal.waitForText(52, 3, " 124"));
    terminal.send(noBreakSpace);
    terminal.send(keys::pageDown);  // read after the space: shown only if the loop went on
    ASSERT_TRUE(terminal.waitForText(52, 3, " 110")) << terminal.screenDump();
    terminal.pressArrow(Arrow::up);  // slot 20: manual mode
    terminal.send(keys::enter);
    ASSERT_TRUE(terminal.waitForText(40, 3, "Manual  ")) << terminal.screenDump();
    terminal.send(noBreakSpace);
    terminal.send("q");  // lamp 0 of the left group
    ASSERT_TRUE(terminal.waitForText(36, 8, "  1 \x01")) << terminal.screenDump();
    EXPECT_TRUE(terminal.running());
}

TEST_F(MainLoop, AltQLeavesTheClosingScreenAndTheTerminalAsItWas) {
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return slotNumberColour(terminal, 2) == 15; }));
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << "still running after Alt+Q\n" << terminal.screenDump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);

    EXPECT_FALSE(terminal.altScreen());
    EXPECT_EQ(terminal.trimmedRow(1), "Messaggio satanico:");
    EXPECT_EQ(terminal.trimmedRow(2), "");
    EXPECT_EQ(std::string(closingLine).size(), 21u);
    EXPECT_EQ(terminal.trimmedRow(3), closingLine);
    for (int row = 4; row <= 25; ++row) EXPECT_EQ(terminal.trimmedRow(row), "") << "row " << row;
    EXPECT_EQ(terminal.cursorRow(), 4);
    EXPECT_EQ(terminal.cursorColumn(), 1);
    for (int column = 1; column <= 19; ++column)
        EXPECT_EQ(terminal.cellDosColour(column, 1), 7) << "column " << column;
    EXPECT_EQ(terminal.cellDosColour(1, 3), 7);

    termios after = terminal.slaveTermios();
    EXPECT_TRUE(sameSettings(terminal.termiosAtStart(), after))
        << "before: " << describeSettings(terminal.termiosAtStart())
        << "\nafter:  " << describeSettings(after);
}
}  // namespace
