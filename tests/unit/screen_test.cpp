// The fixed screen, the status panels, the slot list, the menu bar and the message line.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/live_modes.h"
#include "console/main_loop.h"
#include "console/pattern_view.h"
#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "patterns/slots.h"
#include "platform/device/device.h"
#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "platform/notice.h"
#include "platform/textmem.h"
#include "test_support.h"

namespace {
constexpr uint8_t enter = 13, escape = 27;

// The code is passed as an int so that box characters above 127, such as 196, can be given as
// plain numbers; the cast makes each of them one byte of the string.
std::string run(int character, int times) {
    return std::string(static_cast<size_t>(times), static_cast<char>(character));
}

// A frame row: an end, a run of lines, an end.
std::string frameRow(int first, int inner, int fill, int last) {
    // The row is inner + 2 cells wide: frameRow(218, 8, 196, 191) placed at column 39 covers
    // columns 39 to 48.
    return std::string(1, static_cast<char>(first)) + run(fill, inner) +
           std::string(1, static_cast<char>(last));
}

// Each test starts from a freshly started machine, calls the drawing functions and reads the text
// cells back. Where a test checks that a partial redraw leaves its surroundings alone, it calls
// drawScreen first, so that there are frames and neighbouring fields to damage.
class Screen : public ::testing::Test {
  protected:
    void SetUp() override { resetStartedMachine(); }

    // The characters and colours of a row from a column, as one string per property.
    static std::string colours(int column, int row, int length) {
        // Each cell becomes 'a' plus its colour number, so a whole run can be compared as one
        // string: light grey (7) reads 'h', dark grey (8) 'i', yellow (14) 'o' and white (15) 'p'.
        std::string result;
        for (int i = 0; i < length; ++i)
            result += static_cast<char>('a' + screenColour(column + i, row));
        return result;
    }
};

// A run of neighbouring cells in one row that share one colour. Where the colour changes, a new
// entry starts, and entries must not overlap.
struct MapEntry {
    int row;
    int column;
    std::string text;
    uint8_t colour;
};

// Blanks are spelled out where drawScreen must give them a colour, as in the mirrors, which later
// receive characters without a colour. The values shown, such as "default " and " 124", are those
// of the started machine, so a change to the start state has to be made here too.
std::vector<MapEntry> screenMap() {
    std::vector<MapEntry> map = {
        {1, 1, "VLX Interface r1.05", lightGrey},
        {1, 41, "Actual", lightGrey},
        {1, 50, " Delay", lightGrey},
        {1, 66, "Status", lightGrey},
        // Actual panel
        {2, 39, frameRow(218, 8, 196, 191), darkGrey},
        {3, 39, "\xB3", darkGrey},
        {3, 40, "default ", lightGrey},
        {3, 48, "\xB3", darkGrey},
        {4, 39, frameRow(192, 8, 196, 217), darkGrey},
        // Delay panel
        {2, 50, frameRow(218, 5, 196, 191), darkGrey},
        {3, 50, "\xB3 ", darkGrey},
        {3, 52, " 124", lightGrey},
        {3, 56, "\xB3", darkGrey},
        {4, 50, frameRow(192, 5, 196, 217), darkGrey},
        // Status panel: signs, mirror blanks and the gap between the mirrors
        {2, 59, frameRow(218, 19, 196, 191), darkGrey},
        {3, 59, "\xB3", darkGrey},
        {3, 60, "+" + run(' ', 17) + "+", lightGrey},
        {3, 79, "\xB3", darkGrey},
        {4, 59, frameRow(192, 19, 196, 217), darkGrey},
        // Slot list
        {21, 4, "Random", lightGrey},
        {22, 4, "Manual", lightGrey},
        // Help panel
        {3, 16, "PgUp Delay Up", darkGrey},
        {4, 16, "PgDn Delay Dn", darkGrey},
        {6, 16, "F1   Both Up", darkGrey},
        {7, 16, "F2   Invert dir ", darkGrey},
        {8, 16, "F3   Invert dir L", darkGrey},
        {9, 16, "F4   Invert dir R", darkGrey},
        {11, 16, "F5   Swap L", darkGrey},
        {12, 16, "F6   Swap R", darkGrey},
        {13, 16, "F7   Swap L-R", darkGrey},
        {14, 16, "F8   Negative", darkGrey},
        {15, 16, "F9   Scroll L", darkGrey},
        {16, 16, "F10  Scroll R", darkGrey},
        {18, 16, "0-9  Random coeff", darkGrey},
        {20, 16, "Y-,  Toggle", darkGrey},
        {21, 16, "Q-I  Toggle L", darkGrey},
        {22, 16, "A-K  Toggle R", darkGrey},
        // Pattern boxes
        {6, 54, "Pattern", lightGrey},
        {7, 35, frameRow(218, 21, 196, 194) + run(196, 21) + "\xBF", darkGrey},
        {23, 35, frameRow(192, 21, 196, 193) + run(196, 21) + "\xD9", darkGrey},
    };
    // Slot n stands in row n + 2, its number right-aligned in two cells: slot 9 gives " 9:" in row
    // 11, slot 10 gives "10:" in row 12. Names start in column 4, so "Random" in row 21 belongs to
    // slot 19 and "Manual" in row 22 to slot 20.
    for (int slot = 1; slot <= 20; ++slot) {
        std::string number = (slot < 10 ? " " : "") + std::to_string(slot) + ":";
        map.push_back({slot + 2, 1, number, darkGrey});
    }
    // The two boxes share their middle line: borders in columns 35, 57 and 79 with 21 blank cells
    // between each pair.
    for (int row = 8; row <= 22; ++row)
        map.push_back({row, 35, frameRow(179, 21, ' ', 179) + run(' ', 21) + "\xB3", darkGrey});
    return map;
}
}  // namespace

TEST_F(Screen, DrawScreenDrawsTheMapAndNothingElse) {
    // Stray marks everywhere: the screen is cleared first.
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) writeTextCell(column, row, TextCell{'#', 4});
    // The marks fill all 25 rows with colour 4, so a cell that drawScreen neither clears nor draws
    // shows up below as a '#'.
    drawScreen();

    // Rows and columns count from 1, so index 0 of both dimensions stays unused.
    bool named[26][81] = {};
    for (const MapEntry& entry : screenMap()) {
        SCOPED_TRACE("row " + std::to_string(entry.row) + ", column " +
                     std::to_string(entry.column));
        EXPECT_EQ(screenText(entry.column, entry.row, static_cast<int>(entry.text.size())),
                  entry.text);
        for (size_t i = 0; i < entry.text.size(); ++i) {
            int column = entry.column + static_cast<int>(i);
            EXPECT_EQ(screenColour(column, entry.row), entry.colour) << "column " << column;
            // This guards the map itself: with two entries on one cell, a wrong expectation could
            // not be told from a wrong screen.
            EXPECT_FALSE(named[entry.row][column]) << "the map names a cell twice";
            named[entry.row][column] = true;
        }
    }
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column)
            if (!named[row][column]) {
                // Only the character is checked for cells outside the map; their colour is left
                // open.
                EXPECT_EQ(readTextCell(column, row).character, ' ')
                    << "column " << column << ", row " << row << " is not in the map";
            }
}

TEST_F(Screen, DrawScreenShowsTheDirectionsAndNamesInForce) {
    leftTrack.direction = 0;
    slotTable[randomSlot].name = "Rnd";
    drawScreen();
    EXPECT_EQ(screenText(60, 3, 1), "-");
    EXPECT_EQ(screenText(78, 3, 1), "+");
    // Six cells are read, the width of "Random", so that remains of the usual name behind the
    // shorter one would be seen.
    EXPECT_EQ(screenText(4, 21, 6), "Rnd   ");
}

// The values 2 and 255 are there to tell a comparison with 1 from a test for nonzero: both must
// give a minus.
TEST_F(Screen, DirectionSignIsPlusOnlyForExactlyOne) {
    const struct {
        uint8_t left, right;
        const char* signs;
    } cases[] = {{1, 1, "++"}, {0, 1, "-+"}, {1, 0, "+-"}, {2, 255, "--"}};
    // The screen is drawn once only; from then on drawDirections alone has to replace the signs of
    // the case before.
    drawScreen();
    for (const auto& c : cases) {
        leftTrack.direction = c.left;
        rightTrack.direction = c.right;
        drawDirections();
        EXPECT_EQ(screenText(60, 3, 1) + screenText(78, 3, 1), c.signs);
        EXPECT_EQ(screenColour(60, 3), lightGrey);
        EXPECT_EQ(screenText(59, 3, 1) + screenText(61, 3, 1) + screenText(79, 3, 1), "\xB3 \xB3")
            << "the frame and the mirror are not touched";
    }
}

// The expected numbers fit milliseconds, 54.925 (the PC timer's slowest tick) times delay divided
// by factor, rounded up: factor 4 and delay 99 give 1359.4, shown as 1360, and factor 9 with delay
// 1 gives 6.1, shown as 7.
TEST_F(Screen, DelayPanelShowsTheStepTimeOfFactorAndDelay) {
    const struct {
        uint8_t factor;
        uint16_t delay;
        const char* shown;
    } cases[] = {
        {4, 9, " 124"},  {1, 1, "  55"}, {1, 99, "5438"}, {9, 1, "   7"},
        {52, 1, "   2"}, {5, 8, "  88"}, {4, 1, "  14"},  {4, 99, "1360"},
    };
    drawScreen();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.factor) + " x " + std::to_string(c.delay));
        speedFactor = c.factor;
        stepDelay = c.delay;
        drawDelayPanel();
        EXPECT_EQ(screenText(52, 3, 4), c.shown);
        EXPECT_EQ(colours(52, 3, 4), "hhhh");
        // Rereads the panel from border to border, columns 50 to 56, since a number written one
        // cell too wide would overwrite the right border.
        EXPECT_EQ(screenText(50, 3, 7), std::string("\xB3 ") + c.shown + "\xB3");
        EXPECT_EQ(screenText(52, 4, 5), run(196, 4) + "\xD9") << "the frame below stays";
        expectRestingState();
    }
}

// Eight characters are exactly the inner width, columns 40 to 47, so the border in column 48 is
// the first cell an overrun would hit.
TEST_F(Screen, ActiveNameFillsThePanelAndKeepsItsBorder) {
    drawScreen();
    slotTable[3].name = "ABCDEFGH";
    drawActiveName(3);
    EXPECT_EQ(screenText(39, 3, 10),
              "\xB3"
              "ABCDEFGH\xB3");
    EXPECT_EQ(screenColour(48, 3), darkGrey);
    expectRestingState();

    // The short name has to follow the long one: only then does missing padding show, as a
    // leftover "CDEFGH".
    slotTable[4].name = "ab";
    drawActiveName(4);
    EXPECT_EQ(screenText(39, 3, 10),
              "\xB3"
              "ab      \xB3")
        << "no remains of the longer name";
    EXPECT_EQ(colours(40, 3, 8), "hhhhhhhh");

    // An empty name still has to blank the whole field rather than skip the drawing.
    slotTable[5].name = "";
    drawActiveName(5);
    EXPECT_EQ(screenText(40, 3, 8), "        ");
}

// The two fields cut at different widths. The panel keeps 8 characters; the slot list keeps 11,
// columns 4 to 14, which leaves column 15 blank before the help text, whose 'F' in column 16 ends
// the string read here.
TEST_F(Screen, NamesLongerThanTheirFieldAreCutInsteadOfBlankingTheRow) {
    drawScreen();
    slotTable[6].name = "ABCDEFGHIJKLMNO";  // 15: more than any command gives
    drawActiveName(6);
    EXPECT_EQ(screenText(39, 3, 10),
              "\xB3"
              "ABCDEFGH\xB3");
    drawSlotName(6);
    EXPECT_EQ(screenText(1, 8, 16), " 6:ABCDEFGHIJK F");
}

TEST_F(Screen, MenuBarShowsHotKeysInYellowColumnByColumn) {
    drawScreen();
    drawMenuBar(mainMenu);
    EXPECT_EQ(screenText(1, 25, 80),
              "Edit   Rename   Delete   Open   Save   Open VSQ  Save VSQ            Alt-Q Quit"
              " ");
    // Starts with all 79 cells light grey, then marks the hot keys; the list holds screen columns,
    // which count from 1, hence the column - 1.
    std::string expected(79, 'h');
    // In "Open VSQ" and "Save VSQ" the yellow letter is the second one, columns 41 and 51, because
    // O and S already belong to "Open" and "Save". Columns 70 to 74 are the whole of "Alt-Q".
    for (int column : {1, 8, 17, 26, 33, 41, 51, 70, 71, 72, 73, 74})
        expected[static_cast<size_t>(column - 1)] = 'o';
    EXPECT_EQ(colours(1, 25, 79), expected);

    // Twelve letters and 64 blanks put "Esc" in columns 77 to 79, its three letters all yellow.
    drawMenuBar(editorMenu);
    EXPECT_EQ(screenText(1, 25, 80), "Edit Pattern" + run(' ', 64) + "Esc ");
    EXPECT_EQ(colours(1, 25, 79), run('h', 76) + "ooo");

    // This text is shorter than the bar before it and has no "&", so it checks both the clearing
    // of the rest and that no yellow is carried over.
    drawMenuBar("Open pattern ");
    EXPECT_EQ(screenText(1, 25, 80), "Open pattern" + run(' ', 68)) << "the old text is gone";
    EXPECT_EQ(colours(1, 25, 13), run('h', 13));
}

// An ampersand is not shown but turns the next character yellow, even when that is another
// ampersand: "a&&b&c" becomes a, yellow &, b, yellow c.
TEST_F(Screen, MenuBarAmpersandRules) {
    drawMenuBar("a&&b&c");
    EXPECT_EQ(screenText(1, 25, 4), "a&bc");
    EXPECT_EQ(colours(1, 25, 4), "hoho");
    // A text ending in "&": the scan stops at the end and never reads past it.
    const char buffer[] = "xy&Z";
    // The view stops before the 'Z' that follows in memory, so a scan running one character too
    // far would put a third letter on the screen.
    drawMenuBar(std::string_view(buffer, 3));
    EXPECT_EQ(screenText(1, 25, 4), "xy  ");
}

TEST_F(Screen, SlotCursorTurnsTheOldNumberGreyAndTheNewOneWhite) {
    drawScreen();
    // With the old and the new slot equal, the result is white only if the old number is greyed
    // before the new one is painted.
    moveSlotCursor(1, 1);
    EXPECT_EQ(screenText(1, 3, 3), " 1:");
    EXPECT_EQ(colours(1, 3, 3), "ppp") << "the same slot ends white";
    moveSlotCursor(1, 20);
    moveSlotCursor(20, 1);
    EXPECT_EQ(screenText(1, 22, 4), "20:M");
    // The fourth cell is the first letter of the name: the cursor recolours the three cells of the
    // number and leaves the name light grey.
    EXPECT_EQ(colours(1, 22, 4), "iiih");
    EXPECT_EQ(screenText(1, 3, 4), " 1: ");
    EXPECT_EQ(colours(1, 3, 3), "ppp");
    expectRestingState();
}

TEST_F(Screen, SlotCursorIgnoresSlotsOutsideTheList) {
    drawScreen();
    showMessage("keep");
    // By the rule row = slot + 2, slots 0 and 21 would land in rows 2 and 23, just above and below
    // the list.
    moveSlotCursor(0, 21);
    EXPECT_EQ(screenText(1, 24, 5), "keep ") << "nothing lands in the message line";
    EXPECT_EQ(screenText(1, 2, 4), "    ");
    EXPECT_EQ(screenText(1, 23, 4), "    ");
    // The two arguments are checked separately: an old slot outside the list is skipped, yet the
    // new slot 2 still turns white.
    moveSlotCursor(25, 2);
    EXPECT_EQ(colours(1, 4, 3), "ppp");
}

TEST_F(Screen, SlotNameReplacesTheFieldAndLeavesTheHelpPanel) {
    drawScreen();
    slotTable[1].name = "LONGNAME";
    drawSlotName(1);
    // Three cells of number, eight of name and four blanks reach column 15; the help text must
    // stand unchanged from column 16.
    EXPECT_EQ(screenText(1, 3, 28), " 1:LONGNAME    PgUp Delay Up");
    EXPECT_EQ(colours(4, 3, 8), "hhhhhhhh");
    EXPECT_EQ(colours(16, 3, 13), run('i', 13));
    slotTable[1].name = "w";
    drawSlotName(1);
    EXPECT_EQ(screenText(1, 3, 28), " 1:w" + run(' ', 11) + "PgUp Delay Up");
    // Slot 18 lies in row 20, beside another line of the help panel, so the field width is tried
    // away from the first row as well.
    slotTable[18].name = "x";
    drawSlotName(18);
    EXPECT_EQ(screenText(1, 20, 28), "18:x" + run(' ', 11) + "Y-,  Toggle  ");
    drawSlotName(0);
    drawSlotName(21);  // outside the table: nothing is read or written
}

TEST_F(Screen, AMessageReplacesTheLineAndClearingBlanksIt) {
    drawScreen();
    // The longer message comes first so that the second one has something to leave behind if the
    // line is not cleared.
    showMessage("Pattern 'longer' not found");
    showMessage("Invalid name");
    EXPECT_EQ(screenText(1, 24, 80), "Invalid name" + run(' ', 68));
    EXPECT_EQ(colours(1, 24, 12), run('h', 12));
    clearMessageLine();
    EXPECT_EQ(screenText(1, 24, 80), run(' ', 80));
    // Clearing leaves the console window set to row 24 alone with the cursor at its start, so
    // console output that follows lands on the message line.
    EXPECT_EQ(console.top, 24);
    EXPECT_EQ(console.bottom, 24);
    EXPECT_EQ(console.column, 1);
    // Rows 25 and 23 are blank here, since drawScreen writes nothing in these cells; the checks
    // catch clearing that spills into a neighbour row.
    EXPECT_EQ(screenText(1, 25, 1), " ");
    EXPECT_EQ(screenText(1, 23, 3), "   ");
}

// The idle hook runs once per poll and supplies the key on the third. The wait must end there and
// leave the key in the buffer, so the main loop can still act on it.
TEST_F(Screen, PauseUntilKeyLeavesTheKeyForTheLoop) {
    int polls = 0;
    setIdleHook([&] {
        if (++polls == 3) typeKey('s');
    });
    pauseUntilKey();
    EXPECT_EQ(polls, 3) << "it polls until a key waits";
    ASSERT_FALSE(keyBufferEmpty());
    EXPECT_EQ(popKeyCode(), 's');
}

TEST_F(Screen, PauseUntilKeyKeepsTheRandomGeneratorRunningWithTheLoopsKey) {
    randomMode = 1;
    randomCoefficient = 3;
    // The generator takes its digit from this global, not from the buffer: '7' turns the
    // coefficient from 3 into 7, while the Enter typed by the hook only ends the wait.
    key = '7';  // the key of the pass that led to the wait
    setIdleHook([] { typeKey(enter); });
    pauseUntilKey();
    randomMode = 0;
    key = noKey;
    EXPECT_EQ(randomCoefficient, 7);
    EXPECT_EQ(leftTrack.count, 1) << "slot 19 was reloaded into the tracks";
    EXPECT_EQ(popKeyCode(), enter);
}

// An extended key is returned as its second code alone, so some results coincide: Alt+N gives 49,
// the same as '1', and the pair 0, 13 looks like Enter. The caller cannot tell them apart.
TEST_F(Screen, WaitForKeyReturnsOnlyOnItsKeySet) {
    const struct {
        const char* name;
        std::vector<uint8_t> keys;
        uint8_t result;
    } accepted[] = {
        {"Enter", {13}, 13},    {"5", {'5'}, '5'},      {"1", {'1'}, '1'},
        {"9", {'9'}, '9'},      {"Esc", {27}, 27},      {"Backspace", {8}, 8},
        {"Up", {0, 72}, 72},    {"Down", {0, 80}, 80},  {"Left", {0, 75}, 75},
        {"Right", {0, 77}, 77}, {"Alt+N", {0, 49}, 49}, {"Alt+... 13", {0, 13}, 13},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        resetFakeMachine();
        for (uint8_t code : c.keys) typeKey(code);
        // A marker behind the key: if waitForKey read only the 0 of a pair, the next pop would
        // give the scan code instead of 'x'.
        typeKey('x');  // never read
        EXPECT_EQ(waitForKey(), c.result);
        EXPECT_EQ(popKeyCode(), 'x');
    }

    // 'P' has code 80, the same number as Down's scan code, and must still be dropped: plain and
    // extended codes are looked up separately.
    const struct {
        const char* name;
        std::vector<uint8_t> keys;
    } dropped[] = {
        {"a", {'a'}},      {"F1", {0, 59}},    {"Space", {' '}}, {"0", {'0'}},
        {"PgUp", {0, 73}}, {"Alt+Q", {0, 16}}, {"P", {'P'}},     {"255", {255}},
    };
    for (const auto& c : dropped) {
        SCOPED_TRACE(c.name);
        resetFakeMachine();
        for (uint8_t code : c.keys) typeKey(code);
        // The wait would not end on a dropped key, so Esc follows to release it.
        typeKey(escape);
        EXPECT_EQ(waitForKey(), escape);
        EXPECT_TRUE(keyBufferEmpty()) << "the dropped key was read";
    }
}

TEST_F(Screen, WaitForKeyKeepsWaitingWhileNoKeyComes) {
    int polls = 0;
    setIdleHook([&] {
        if (++polls == 5) typeExtended(80);
    });
    EXPECT_EQ(waitForKey(), 80);
    EXPECT_EQ(polls, 5);
}

// The tick handler writes the mirror characters at any moment, also in the middle of drawing;
// the cells keep the colour drawScreen gave them and nothing else of the screen is touched.
TEST_F(Screen, MirrorsPlayWhileTheForegroundDraws) {
    // Any handler from the start is removed first, because the port is changed and attached anew
    // before the handler goes in again.
    if (handlerInstalled) removeTickHandler();
    devicePort = monoPort;
    attachDevice(monoPort);
    installTickHandler();
    // With a delay of 1 a step is played on each tick, which gives the ticker thread as many
    // chances as possible to write between two strokes of the drawing.
    stepDelay = 1;
    slotTable[2].count = 30;
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) deliverTicks(1);
    });
    for (int i = 0; i < 40; ++i) {
        drawScreen();
        drawMenuBar(mainMenu);
        drawPatternView(2, 0);
        showMessage("Program not found");
    }
    stop = true;
    ticker.join();
    // drawScreen leaves the mirrors blank, and the ticker may have stopped before ticking again.
    // One more tick on this thread, after the join, makes sure they hold lamp characters when they
    // are checked.
    deliverTicks(1);
    removeTickHandler();

    // Two mirrors of eight cells, columns 61 to 68 and 70 to 77, with the gap in column 69. Which
    // lamps are lit depends on timing, so either glyph is accepted.
    for (int column = 61; column <= 77; ++column) {
        uint8_t character = readTextCell(column, 3).character;
        if (column == 69)
            EXPECT_EQ(character, ' ');
        else
            EXPECT_TRUE(character == litGlyph || character == unlitGlyph) << column;
        EXPECT_EQ(screenColour(column, 3), lightGrey) << column;
    }
    EXPECT_EQ(screenText(59, 3, 2) + screenText(78, 3, 2), "\xB3++\xB3");
    EXPECT_EQ(screenText(1, 24, 18), "Program not found ");
}

// A notice of the host stands on the message line for a few seconds and then leaves it, unless
// a message of the system took its place meanwhile.
TEST_F(Screen, AHostNoticeLeavesTheMessageLineAfterAFewSeconds) {
    struct Case {
        const char* overwrittenBy;  // a message written over the notice, or nothing
        std::string afterwards;
    } cases[] = {{nullptr, std::string(20, ' ')}, {"Pattern saved", "Pattern saved       "}};
    for (const Case& c : cases) {
        // The clock counts hundredths of a second, 8640000 to a day, and starts again at 0 at
        // midnight.
        setTimeOfDay(8639900);  // a second before midnight: the few seconds cross it
        postHostNotice("DMX universe 1 connected");
        showHostNotices();
        EXPECT_EQ(screenText(1, 24, 26), "DMX universe 1 connected  ");
        if (c.overwrittenBy) showMessage(c.overwrittenBy);
        // One hundredth before the notice is due to go. The day's length is subtracted because the
        // clock has passed midnight, so a plain difference of the two times would be negative.
        setTimeOfDay(8639900 + noticeHundredths - 1 - 8640000);
        showHostNotices();
        EXPECT_EQ(screenText(1, 24, 4), c.overwrittenBy ? "Patt" : "DMX ");
        // Exactly noticeHundredths after posting, the notice goes; a message written over it in
        // the meantime has to stay.
        setTimeOfDay(8639900 + noticeHundredths - 8640000);
        showHostNotices();
        EXPECT_EQ(screenText(1, 24, 20), c.afterwards);
    }
}
