// The console layer's rules: wrap, scrolling inside a window, one-row windows, delete row,
// controls, invalid windows and line input.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "platform/textmem.h"
#include "test_support.h"

namespace {
// Drives the console layer against the fake text memory and checks both the cells inside a window
// and those around it. SetUp gives each test a fresh machine and console. A typical test marks the
// whole screen, sets a window, writes, and then asks outsideUntouched whether a write strayed, so
// markScreen has to come before the writing. Window corners and the console's cursor fields are
// screen positions counted from 1, while goToXY takes positions relative to the window.
class Console : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        resetConsole();
    }

    // Marks every cell of the screen with '#' in colour 2, so any stray write shows.
    static void markScreen() {
        for (int row = 1; row <= screenRows; ++row)
            for (int column = 1; column <= screenColumns; ++column)
                writeTextCell(column, row, TextCell{'#', 2});
    }

    // True when every cell outside the rectangle still holds the mark.
    static bool outsideUntouched(int left, int top, int right, int bottom) {
        for (int row = 1; row <= screenRows; ++row)
            for (int column = 1; column <= screenColumns; ++column) {
                bool inside = column >= left && column <= right && row >= top && row <= bottom;
                TextCell cell = readTextCell(column, row);
                // The whole attribute is compared, so a cell that kept its '#' but changed colour
                // counts as touched too.
                if (!inside && (cell.character != '#' || cell.attribute != 2)) return false;
            }
        return true;
    }
};
}  // namespace

TEST_F(Console, WritingWrapsToTheNextRowOfTheWindow) {
    markScreen();
    setWindow(10, 5, 14, 7);
    setTextColor(lightGrey);
    // Setting the window has put the cursor in its top left corner. Five letters fill row 5 and
    // two go to row 6, where the '#' left in column 12 shows that wrapping does not clear the new
    // row.
    writeText("ABCDEFG");
    EXPECT_EQ(screenText(10, 5, 5), "ABCDE");
    EXPECT_EQ(screenText(10, 6, 3), "FG#");
    EXPECT_EQ(console.column, 12);
    EXPECT_EQ(console.row, 6);
    EXPECT_TRUE(outsideUntouched(10, 5, 14, 7));
}

TEST_F(Console, PastTheBottomRowOnlyTheWindowMovesUpAndItsBottomRowIsBlankedInTheColour) {
    markScreen();
    setWindow(10, 5, 14, 6);
    setTextColor(darkGrey);
    // The wrap happens as soon as the last column is filled, not when the next character arrives,
    // so the A row is already gone although nothing follows the tenth character.
    writeText("AAAAABBBBB");  // the tenth character wraps past the bottom row
    EXPECT_EQ(screenText(10, 5, 5), "BBBBB");
    EXPECT_EQ(screenText(10, 6, 5), "     ");
    for (int column = 10; column <= 14; ++column) EXPECT_EQ(screenColour(column, 6), darkGrey);
    EXPECT_EQ(console.column, 10);
    EXPECT_EQ(console.row, 6);
    EXPECT_TRUE(outsideUntouched(10, 5, 14, 6));

    writeText("CC");
    writeLineEnd();  // a line feed on the bottom row moves the contents up as well
    EXPECT_EQ(screenText(10, 5, 5), "CC   ");
    EXPECT_EQ(screenText(10, 6, 5), "     ");
    EXPECT_TRUE(outsideUntouched(10, 5, 14, 6));
}

TEST_F(Console, AOneRowWindowIsBlankedByALineEndOrAFullWidthWrite) {
    struct Case {
        const char* name;
        std::string text;
        bool lineEnd;
        std::string shown;
    };
    const Case cases[] = {
        {"one short of the width stays", "ABCDEFG", false, "ABCDEFG "},
        {"the full width moves the row out", "ABCDEFGH", false, "        "},
        {"a line end blanks the row", "ABC", true, "        "},
        {"past the width only the rest is left", "ABCDEFGHIJ", false, "IJ      "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        markScreen();
        setWindow(20, 10, 27, 10);
        setTextColor(lightGrey);
        // Without this the marks would still stand in the cells the text does not reach, and the
        // expected blanks would not match.
        clearWindow();
        writeText(c.text);
        if (c.lineEnd) writeLineEnd();
        EXPECT_EQ(screenText(20, 10, 8), c.shown);
        EXPECT_TRUE(outsideUntouched(20, 10, 27, 10));
    }
}

TEST_F(Console, DeleteRowMovesTheRowsBelowUpInsideTheWindow) {
    markScreen();
    setWindow(5, 2, 8, 4);
    setTextColor(lightGrey);
    clearWindow();
    // Eleven characters fill two rows of four and three cells of the last. A twelfth would wrap
    // past the bottom and move the rows before deleteLine is called.
    writeText("AAAABBBBCCC");
    // Position 2,2 in this window is screen column 6, row 3, which is the B row. The new colour
    // then tells the row blanked by deleteLine from the text written earlier.
    goToXY(2, 2);
    setTextColor(yellow);
    deleteLine();
    EXPECT_EQ(screenText(5, 2, 4), "AAAA");
    EXPECT_EQ(screenText(5, 3, 4), "CCC ");
    EXPECT_EQ(screenText(5, 4, 4), "    ");
    EXPECT_EQ(screenColour(5, 4), yellow);
    EXPECT_EQ(console.column, 6) << "the cursor stays";
    EXPECT_EQ(console.row, 3);
    EXPECT_TRUE(outsideUntouched(5, 2, 8, 4));

    setWindow(30, 7, 33, 7);
    // Three letters in four columns, so the row is not moved out by the writing and the blank must
    // come from deleteLine.
    writeText("XYZ");
    deleteLine();
    EXPECT_EQ(screenText(30, 7, 4), "    ") << "in a one-row window it simply blanks the row";
    // The rectangle spans both windows used in this test, so cells between them are not checked
    // here.
    EXPECT_TRUE(outsideUntouched(5, 2, 33, 7));
}

TEST_F(Console, ClearingBlanksTheWindowInTheColourAndHomesTheCursor) {
    markScreen();
    setWindow(3, 3, 6, 4);
    // Moves the cursor away from the corner, to column 5, row 4, so that the homing can be seen.
    goToXY(3, 2);
    setTextColor(white);
    clearWindow();
    for (int row = 3; row <= 4; ++row)
        for (int column = 3; column <= 6; ++column) {
            EXPECT_EQ(readTextCell(column, row).character, ' ');
            EXPECT_EQ(screenColour(column, row), white);
        }
    EXPECT_EQ(console.column, 3);
    EXPECT_EQ(console.row, 3);
    EXPECT_TRUE(outsideUntouched(3, 3, 6, 4));
}

TEST_F(Console, InvalidWindowsAreIgnoredAndThePreviousOneStays) {
    struct Rectangle {
        int left, top, right, bottom;
    };
    // Covers each edge beyond the 80 by 25 screen, left past right, top past bottom, and a
    // negative left edge whose other values would be valid.
    const Rectangle invalid[] = {
        {0, 1, 10, 10},  {1, 0, 10, 10},  {1, 1, 81, 10}, {1, 1, 10, 26},
        {11, 1, 10, 10}, {1, 11, 10, 10}, {81, 1, 81, 1}, {-3, 24, 4, 24},
    };
    for (const Rectangle& r : invalid) {
        SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                     std::to_string(r.right) + "," + std::to_string(r.bottom));
        // Set again for each rectangle, so one that was wrongly accepted cannot spoil the cases
        // after it. The cursor is then moved off the corner, since a window that took effect would
        // send it home.
        setWindow(20, 5, 30, 8);
        goToXY(3, 2);
        setWindow(r.left, r.top, r.right, r.bottom);
        EXPECT_EQ(console.left, 20);
        EXPECT_EQ(console.top, 5);
        EXPECT_EQ(console.right, 30);
        EXPECT_EQ(console.bottom, 8);
        EXPECT_EQ(console.column, 22) << "the cursor does not move either";
        EXPECT_EQ(console.row, 6);
    }
    setWindow(1, 1, 80, 25);
    EXPECT_EQ(console.right, 80) << "the whole screen is a valid window";
}

TEST_F(Console, ControlsActAndEveryOtherCodeIsShown) {
    markScreen();
    setWindow(10, 10, 19, 11);
    setTextColor(lightGrey);
    writeText("AB\a");  // the bell writes nothing
    EXPECT_EQ(console.column, 12);
    // Two steps back lead from column 12 to 10, where X replaces A; B stays, and the cursor ends
    // in column 11.
    writeText("\b\bX");  // backspace moves back, it does not erase
    EXPECT_EQ(screenText(10, 10, 3), "XB#");
    writeText("\b\b\b\b");  // and never past the left edge
    EXPECT_EQ(console.column, 10);
    // The carriage return goes to column 10 and Q moves on to 11. The line feed changes just the
    // row, so R lands in column 11 of row 11.
    writeText("\rQ\nR");
    EXPECT_EQ(screenText(10, 10, 2), "QB");
    EXPECT_EQ(screenText(10, 11, 3), "#R#") << "a line feed keeps the column";
    writeChar(1);
    writeChar(0);
    EXPECT_EQ(readTextCell(12, 11).character, 1) << "the lit glyph is a character";
    EXPECT_EQ(readTextCell(13, 11).character, 0);
    EXPECT_TRUE(outsideUntouched(10, 10, 19, 11));
}

TEST_F(Console, GoToXYIsRelativeToTheWindowAndIgnoredOutsideIt) {
    setWindow(10, 5, 20, 8);
    // The window is 11 columns by 4 rows, so this is its last cell. The positions tried below are
    // one step beyond each of the four sides.
    goToXY(11, 4);
    EXPECT_EQ(console.column, 20);
    EXPECT_EQ(console.row, 8);
    for (auto [column, row] : {std::pair{12, 1}, {1, 5}, {0, 1}, {1, 0}}) {
        goToXY(column, row);
        EXPECT_EQ(console.column, 20);
        EXPECT_EQ(console.row, 8);
    }
    EXPECT_EQ(hardwareCursorColumn(), 20) << "the hardware cursor follows";
    EXPECT_EQ(hardwareCursorRow(), 8);
}

TEST_F(Console, NumbersAreRightAlignedAndNeverCut) {
    setWindow(1, 1, 80, 1);
    // The width is a minimum: 7 in three columns gets two blanks, 5438 fits exactly, and 123 keeps
    // its three digits though two were asked for.
    writeNumber(7, 3);
    writeNumber(5438, 4);
    writeNumber(123, 2);
    EXPECT_EQ(screenText(1, 1, 10), "  75438123");
}

TEST_F(Console, LineInputEchoesEditsAndStaysOnItsRow) {
    struct Case {
        const char* name;
        std::string typed;
        std::string stored;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x1bd"
    // would be one code. The extended key has a zero in it, so its length is given; its second
    // byte is the letter H, which would be stored if just the zero were dropped.
    const Case cases[] = {
        {"plain", "wave\r", "wave"},
        {"backspace takes back one", "wavx\bE\r", "wavE"},
        {"backspace on nothing", "\b\bab\r", "ab"},
        {"escape takes back the line",
         "abc\x1b"
         "d\r",
         "d"},
        {"extended keys are dropped",
         std::string("a\0\x48"
                     "b\r",
                     5),
         "ab"},
        {"control codes are dropped",
         "a\x01\x07"
         "b\r",
         "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakeMachine();
        setWindow(1, 24, 80, 24);
        typeText(c.typed);
        char buffer[80];
        int length = readLine(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), c.stored);
        // The Enter that ends the line must be consumed too, or the next input would start with
        // it.
        EXPECT_TRUE(keyBufferEmpty());
    }

    // The echo stops one column short of the right edge, so the row never moves out.
    resetFakeMachine();
    setWindow(1, 24, 80, 24);
    writeText("VSQ name: ");
    // No Enter is typed yet. The prompt takes columns 1 to 10, so the echo has columns 11 to 79,
    // which is 69 characters, and the last six of the 75 are dropped.
    typeText(std::string(75, 'x'));
    // Called while readLine waits for a key, which is the moment to look at the finished echo. It
    // then types the Enter that lets readLine return and removes itself, so the checks run once.
    setIdleHook([] {
        EXPECT_EQ(screenText(11, 24, 69), std::string(69, 'x'));
        EXPECT_EQ(readTextCell(80, 24).character, ' ');
        typeKey('\r');
        setIdleHook(nullptr);
    });
    char buffer[80];
    // The buffer could hold all 75 characters, so the limit seen here comes from the row and not
    // from the buffer size.
    EXPECT_EQ(readLine(buffer, sizeof buffer), 69);
}
