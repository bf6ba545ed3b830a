// The screen after start in an empty directory, cell by cell, the lamp mirror playing the built-in
// chaser, and the terminal too small for the screen.
#include <gtest/gtest.h>

#include <array>

#include "tests/support/harness.h"

namespace {
// Code page 437 frame characters.
const std::string topLeft = "\xDA", topRight = "\xBF", bottomLeft = "\xC0", bottomRight = "\xD9",
                  horizontal = "\xC4", vertical = "\xB3", teeDown = "\xC2", teeUp = "\xC1";
constexpr char lit = '\x01', unlit = '\xFA';

std::string line(int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += horizontal;
    return text;
}

bool isMirrorCell(int column, int row) {
    return row == 3 && ((column >= 61 && column <= 68) || (column >= 70 && column <= 77));
}

// The screen as drawn at start without a program file: characters everywhere, colours where a
// character is not blank (-1: not checked).
struct ExpectedScreen {
    std::array<std::string, 25> rows;
    std::array<std::array<int, 80>, 25> colours;

    ExpectedScreen() {
        for (auto& row : rows) row = std::string(80, ' ');
        for (auto& row : colours) row.fill(-1);
    }
    void put(int column, int row, const std::string& text, int colour) {
        for (size_t i = 0; i < text.size(); ++i) {
            rows[row - 1][column - 1 + i] = text[i];
            colours[row - 1][column - 1 + i] = text[i] == ' ' ? -1 : colour;
        }
    }
};

ExpectedScreen startScreen() {
    ExpectedScreen screen;
    screen.put(1, 1, "VLX Interface r1.05", 7);
    screen.put(41, 1, "Actual", 7);
    screen.put(51, 1, "Delay", 7);
    screen.put(66, 1, "Status", 7);
    // Actual, Delay and Status panels.
    screen.put(39, 2, topLeft + line(8) + topRight, 8);
    screen.put(50, 2, topLeft + line(5) + topRight, 8);
    screen.put(59, 2, topLeft + line(19) + topRight, 8);
    for (int column : {39, 48, 50, 56, 59, 79}) screen.put(column, 3, vertical, 8);
    screen.put(40, 3, "default ", 7);
    screen.put(52, 3, " 124", 7);
    screen.put(60, 3, "+", 7);
    screen.put(78, 3, "+", 7);
    screen.put(39, 4, bottomLeft + line(8) + bottomRight, 8);
    screen.put(50, 4, bottomLeft + line(5) + bottomRight, 8);
    screen.put(59, 4, bottomLeft + line(19) + bottomRight, 8);
    // Slot numbers (slot 1 selected) and the names of slots 19 and 20.
    for (int slot = 1; slot <= 20; ++slot) {
        std::string number = (slot < 10 ? " " : "") + std::to_string(slot) + ":";
        screen.put(1, slot + 2, number, slot == 1 ? 15 : 8);
    }
    screen.put(4, 21, "Random", 7);
    screen.put(4, 22, "Manual", 7);
    // Help panel.
    const std::pair<int, const char*> help[] = {
        {3, "PgUp Delay Up"},      {4, "PgDn Delay Dn"},     {6, "F1   Both Up"},
        {7, "F2   Invert dir "},   {8, "F3   Invert dir L"}, {9, "F4   Invert dir R"},
        {11, "F5   Swap L"},       {12, "F6   Swap R"},      {13, "F7   Swap L-R"},
        {14, "F8   Negative"},     {15, "F9   Scroll L"},    {16, "F10  Scroll R"},
        {18, "0-9  Random coeff"}, {20, "Y-,  Toggle"},      {21, "Q-I  Toggle L"},
        {22, "A-K  Toggle R"},
    };
    for (const auto& [row, text] : help) screen.put(16, row, text, 8);
    // The two pattern boxes, empty.
    screen.put(54, 6, "Pattern", 7);
    screen.put(35, 7, topLeft + line(21) + teeDown + line(21) + topRight, 8);
    for (int row = 8; row <= 22; ++row)
        for (int column : {35, 57, 79}) screen.put(column, row, vertical, 8);
    screen.put(35, 23, bottomLeft + line(21) + teeUp + line(21) + bottomRight, 8);
    screen.put(1, 24, "Program not found", 7);
    // The main menu, hot keys in yellow.
    screen.put(1, 25,
               "Edit   Rename   Delete   Open   Save   Open VSQ  Save VSQ            Alt-Q Quit",
               7);
    for (int column : {1, 8, 17, 26, 33, 41, 51, 70, 71, 72, 73, 74})
        screen.colours[24][column - 1] = 14;
    return screen;
}

void expectScreenNow(const VlxiTerminal& terminal, const ExpectedScreen& expected);

bool screenMatches(const VlxiTerminal& terminal, const ExpectedScreen& expected) {
    for (int row = 1; row <= 25; ++row) {
        std::string actual = terminal.rowText(row);
        for (int column = 1; column <= 80; ++column)
            if (!isMirrorCell(column, row) &&
                actual[column - 1] != expected.rows[row - 1][column - 1])
                return false;
    }
    return true;
}

// Compares the whole screen with the expectation; the lamp mirror cells may hold blanks or lamps.
// It waits first until the characters match, since a frame may arrive in several pieces.
void expectScreen(VlxiTerminal& terminal, const ExpectedScreen& expected) {
    terminal.waitFor([&] { return screenMatches(terminal, expected); });
    expectScreenNow(terminal, expected);
}

void expectScreenNow(const VlxiTerminal& terminal, const ExpectedScreen& expected) {
    std::string colourFaults;
    for (int row = 1; row <= 25; ++row) {
        std::string actual = terminal.rowText(row);
        std::string wanted = expected.rows[row - 1];
        for (int column = 1; column <= 80; ++column) {
            if (isMirrorCell(column, row)) {
                char c = actual[column - 1];
                EXPECT_TRUE(c == ' ' || c == lit || c == unlit)
                    << "mirror cell " << column << " holds " << int(c);
                actual[column - 1] = wanted[column - 1] = '.';
            }
            int colour = expected.colours[row - 1][column - 1];
            if (colour >= 0 && terminal.cellDosColour(column, row) != colour)
                colourFaults += " (" + std::to_string(column) + "," + std::to_string(row) +
                                ") is " + std::to_string(terminal.cellDosColour(column, row)) +
                                " not " + std::to_string(colour) + ";";
        }
        EXPECT_EQ(actual, wanted) << "row " << row;
    }
    EXPECT_EQ(colourFaults, "") << terminal.screenDump();
}

bool mirrorShows(const VlxiTerminal& terminal, int firstColumn, int litLamp) {
    std::string expected(8, unlit);
    expected[litLamp] = lit;
    return terminal.text(firstColumn, 3, 8) == expected;
}

class StartScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        terminal.start({"/SIM"});
        ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found")) << terminal.screenDump();
        ASSERT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit")) << terminal.screenDump();
    }
    VlxiTerminal terminal;
};

TEST_F(StartScreen, ShowsEveryPanelAndProgramNotFound) {
    expectScreen(terminal, startScreen());
    EXPECT_TRUE(terminal.altScreen());
}

TEST_F(StartScreen, EscEndsTheWaitAndLeavesTheMessage) {
    terminal.send(keys::esc);
    // Down would end the wait too; so slot 2 turning white shows that Esc ended it.
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(2, 4) == 15; }))
        << terminal.screenDump();
    EXPECT_EQ(terminal.cellDosColour(2, 3), 8);
    EXPECT_EQ(terminal.trimmedRow(24), "Program not found");
}

TEST_F(StartScreen, MirrorPlaysTheBuiltInChaser) {
    // One lit lamp per group: the left one runs from lamp 0 to lamp 7, the right one back.
    for (int lamp = 0; lamp < 8; ++lamp) {
        EXPECT_TRUE(terminal.waitFor([&] {
            return mirrorShows(terminal, 61, lamp) && mirrorShows(terminal, 70, 7 - lamp);
        })) << "lamp "
            << lamp << "\n"
            << terminal.screenDump();
    }
    EXPECT_EQ(terminal.text(69, 3, 1), " ");
    EXPECT_EQ(terminal.cellDosColour(61, 3), 7);
    EXPECT_EQ(terminal.cellDosColour(77, 3), 7);
}

// Smaller than 80 x 25: a message in place of the screen; at 80 x 25 the whole screen is there.
TEST(SmallTerminal, ShowsAMessageUntilResizedToTheFullScreen) {
    VlxiTerminal terminal(60, 20);
    terminal.start({"/SIM"});
    auto showsSizeMessage = [&] {
        for (int row = 1; row <= 20; ++row)
            if (terminal.rowText(row).find("80 x 25") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(terminal.waitFor(showsSizeMessage)) << terminal.screenDump();
    EXPECT_EQ(terminal.rowText(1).find("VLX Interface"), std::string::npos);

    terminal.resize(80, 25);
    ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(1, 1, "VLX Interface r1.05")) << terminal.screenDump();
    expectScreen(terminal, startScreen());

    // Too short by one row: the message again; back at full size, the screen again.
    terminal.resize(80, 24);
    ASSERT_TRUE(terminal.waitFor(showsSizeMessage)) << terminal.screenDump();
    terminal.resize(80, 25);
    ASSERT_TRUE(terminal.waitForText(1, 1, "VLX Interface r1.05")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found")) << terminal.screenDump();
    expectScreen(terminal, startScreen());

    // The program is still at its first wait and answers keys as usual.
    terminal.send(keys::enter);
    terminal.send(keys::alt('q'));
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}
}  // namespace
