// The pattern view: paging, blanking, lamp glyphs and the highlighted step number.
#include "console/pattern_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "patterns/slots.h"
#include "platform/fake/fake.h"
#include "platform/textmem.h"
#include "test_support.h"

namespace {
// Screen cells hold raw byte codes. 250 does not fit a signed char, hence the cast: lit and unlit
// must have the type that string comparison uses.
constexpr char lit = 1;
constexpr char unlit = static_cast<char>(250);
// A row is 21 cells wide: three for the number, a space, eight lamps, a space, eight lamps.
const std::string blankRow(21, ' ');

// Bit 0 is appended first, so it comes out leftmost: lamps(3) is two lit glyphs and then six unlit
// ones.
std::string lamps(uint8_t lampByte) {
    std::string glyphs;
    for (int bit = 0; bit < 8; ++bit) glyphs += (lampByte >> bit) & 1 ? lit : unlit;
    return glyphs;
}

// Pads on the left to three cells, so 7 gives two spaces and "7". A step above 999 would wrap the
// unsigned subtraction; the tests stay at 255 or below.
std::string number3(int step) {
    std::string digits = std::to_string(step);
    return std::string(3 - digits.size(), ' ') + digits;
}

class PatternView : public ::testing::Test {
  protected:
    void SetUp() override {
        resetStartedMachine();
        drawScreen();
    }

    // Slot n with count steps; step s holds left s and right 255 - s.
    static void fillSlot(uint8_t n, int count) {
        // The count is a byte, so 255 is the most a caller may ask for. Steps are numbered from 1,
        // and those beyond count keep whatever an earlier fill left there.
        slotTable[n].count = static_cast<uint8_t>(count);
        for (int s = 1; s <= count; ++s)
            slotTable[n].steps[s] = {static_cast<uint8_t>(s), static_cast<uint8_t>(255 - s)};
    }

    // What a view row shows for step s of fillSlot's pattern.
    static std::string filledRow(int s) {
        return number3(s) + " " + lamps(static_cast<uint8_t>(s)) + " " +
               lamps(static_cast<uint8_t>(255 - s));
    }

    // r runs from 1 to 15 and lands on screen rows 8 to 22. The left column covers cells 36 to 56
    // and the right one 58 to 78, between the frame lines at 35, 57 and 79.
    static std::string leftRow(int r) { return screenText(36, r + 7, 21); }
    static std::string rightRow(int r) { return screenText(58, r + 7, 21); }

    // The column steps (0 for a blank row) shown in the left or right column.
    static void expectColumn(int firstColumn, const std::vector<int>& steps) {
        // Reads 15 entries whatever the vector's size, so steps must hold at least that many.
        for (int r = 1; r <= 15; ++r) {
            SCOPED_TRACE("column " + std::to_string(firstColumn) + ", row " +
                         std::to_string(r + 7));
            int s = steps[static_cast<size_t>(r - 1)];
            EXPECT_EQ(screenText(firstColumn, r + 7, 21), s ? filledRow(s) : blankRow);
        }
    }

    // Gives 15 entries, with 0 for rows past the pattern's end: stepsFrom(31, 40) is 31 to 40 and
    // then five zeros.
    static std::vector<int> stepsFrom(int first, int last) {
        std::vector<int> steps;
        for (int s = first; s < first + 15; ++s) steps.push_back(s <= last ? s : 0);
        return steps;
    }

    static void expectFrameIntact() {
        for (int row = 8; row <= 22; ++row)
            EXPECT_EQ(screenText(35, row, 1) + screenText(57, row, 1) + screenText(79, row, 1),
                      "\xB3\xB3\xB3")
                << "row " << row;
        // The 45 cells are a corner, 21 lines, a junction, 21 lines and a corner, from column 35
        // to 79.
        EXPECT_EQ(screenText(35, 23, 45),
                  "\xC0" + std::string(21, '\xC4') + "\xC1" + std::string(21, '\xC4') + "\xD9");
        EXPECT_EQ(screenText(35, 7, 45),
                  "\xDA" + std::string(21, '\xC4') + "\xC2" + std::string(21, '\xC4') + "\xBF");
    }
};
}  // namespace

// Page p starts at step 15p + 1 on the left and 15p + 16 on the right, so turning one page moves
// the right column to the left.
TEST_F(PatternView, PagesShowFifteenStepsPerColumnAndBlankBeyondTheEnd) {
    const struct {
        int count;
        uint8_t page;
        int leftFirst, rightFirst;
    } cases[] = {
        {40, 1, 16, 31},      // 16-30 on the left, 31-40 and five blanks on the right
        {255, 15, 226, 241},  // the highest page
        {30, 0, 1, 16},      {31, 1, 16, 31}, {1, 0, 1, 16}, {255, 0, 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " steps, page " + std::to_string(c.page));
        // The same slot is refilled for each case. With 31 steps after 255, steps 32 to 45 still
        // hold the old lamps, so blank rows there show that the count decides and not the table's
        // contents.
        fillSlot(2, c.count);
        drawPatternView(2, c.page);
        expectColumn(36, stepsFrom(c.leftFirst, c.count));
        expectColumn(58, stepsFrom(c.rightFirst, c.count));
        expectFrameIntact();
        expectRestingState();
    }
}

TEST_F(PatternView, NumbersAndGlyphsAreDarkGreyAndTheBoxesStayWhole) {
    fillSlot(3, 30);
    drawPatternView(3, 0);
    // With 30 steps both columns are full. The cells picked are the digits and the first and last
    // glyph of each lamp group.
    for (int row = 8; row <= 22; ++row)
        for (int column : {36, 37, 38, 40, 47, 49, 56, 58, 60, 62, 71, 78})
            EXPECT_EQ(screenColour(column, row), darkGrey) << column << ", " << row;
    EXPECT_EQ(screenText(1, 24, 80), std::string(80, ' ')) << "nothing wraps out of the view";
    expectFrameIntact();
}

TEST_F(PatternView, LampBitZeroIsTheLeftmostGlyph) {
    slotTable[4].count = 1;
    slotTable[4].steps[1] = {1, 128};
    drawPatternView(4, 0);
    EXPECT_EQ(leftRow(1), "  1 " + std::string(1, lit) + std::string(7, unlit) + " " +
                              std::string(7, unlit) + std::string(1, lit));

    const struct {
        uint8_t left, right;
        const char* glyphs;  // # lit, . unlit
    } cases[] = {
        {0, 0, "........ ........"},       {255, 255, "######## ########"},
        {0x0F, 0xF0, "####.... ....####"}, {0x55, 0xAA, "#.#.#.#. .#.#.#.#"},
        {2, 64, ".#...... ......#."},
    };
    for (const auto& c : cases) {
        setWindow(1, 1, 80, 1);
        clearWindow();
        drawLampGroup(c.left, c.right);
        std::string expected;
        // The space in the pattern stands for the gap between the groups, so it has to stay a
        // space in the expected text.
        for (const char* g = c.glyphs; *g; ++g)
            expected += *g == '#' ? lit : *g == '.' ? unlit : ' ';
        EXPECT_EQ(screenText(1, 1, 17), expected) << c.glyphs;
        EXPECT_EQ(console.column, 18) << "17 characters at the cursor";
    }
}

TEST_F(PatternView, AShorterPatternLeavesNoRemainsOfALongerOne) {
    fillSlot(5, 30);
    drawPatternView(5, 0);
    fillSlot(6, 5);
    drawPatternView(6, 0);
    expectColumn(36, stepsFrom(1, 5));
    expectColumn(58, stepsFrom(16, 5));
    expectFrameIntact();
}

TEST_F(PatternView, AnEmptySlotShowsBlankRowsOnEveryPage) {
    // A full view is drawn first, so the blank rows have to replace something on page 0.
    fillSlot(7, 30);
    drawPatternView(7, 0);
    slotTable[8].count = 0;
    for (int page = 0; page <= 15; ++page) {
        drawPatternView(8, static_cast<uint8_t>(page));
        for (int r = 1; r <= 15; ++r) {
            EXPECT_EQ(leftRow(r), blankRow) << "page " << page;
            EXPECT_EQ(rightRow(r), blankRow) << "page " << page;
        }
    }
}

TEST_F(PatternView, TheLiveSlotsShowTheirOneStep) {
    slotTable[randomSlot].steps[1] = {3, 0};
    drawPatternView(randomSlot, 0);
    EXPECT_EQ(leftRow(1), "  1 " + lamps(3) + " " + lamps(0));
    for (int r = 2; r <= 15; ++r) EXPECT_EQ(leftRow(r), blankRow);
    for (int r = 1; r <= 15; ++r) EXPECT_EQ(rightRow(r), blankRow);
}

TEST_F(PatternView, PagesBeyondTheLastNeverReadPastStep255) {
    fillSlot(9, 255);
    // fillSlot would give step 255 the lamps 255 and 0; lighting both groups sets it apart from
    // the rest of the pattern.
    slotTable[9].steps[255] = {0xFF, 0xFF};
    // Page 16 starts at step 241, so the left column ends exactly at 255 and the right one would
    // begin at 256.
    drawPatternView(9, 16);
    EXPECT_EQ(leftRow(15), "255 " + lamps(255) + " " + lamps(255));
    for (int r = 1; r <= 15; ++r) EXPECT_EQ(rightRow(r), blankRow) << "no step 256 and beyond";
    // Page 255 would start at step 3826. Cut to eight bits that is 242, and the right column's
    // 3841 becomes 1, so arithmetic in a byte would show real steps here instead of blanks.
    drawPatternView(9, 255);
    for (int r = 1; r <= 15; ++r) {
        EXPECT_EQ(leftRow(r), blankRow);
        EXPECT_EQ(rightRow(r), blankRow);
    }
    expectFrameIntact();
    expectRestingState();
}

TEST_F(PatternView, SlotsOutsideTheTableDrawNothing) {
    // A filled view is on screen beforehand, so merely clearing it for a bad slot number would
    // also fail the comparison.
    fillSlot(1, 12);
    drawPatternView(1, 0);
    std::vector<uint16_t> before = snapshot();
    drawPatternView(0, 0);
    drawPatternView(21, 0);
    drawPatternView(255, 0);
    EXPECT_EQ(snapshot(), before);
}

// A step's place is i = step - 1 - 15 * page: below 15 it is in the left column, otherwise in the
// right, on row 8 + i % 15. Step 17 on page 0 gives 16, so column 58, row 9.
TEST_F(PatternView, HighlightStepTurnsTheNumberOfTheStepWhite) {
    const struct {
        uint8_t step, page;
        int column, row;
    } cases[] = {
        {31, 1, 58, 8},  {17, 0, 58, 9},  {16, 1, 36, 8},    {1, 0, 36, 8},
        {15, 0, 36, 22}, {30, 0, 58, 22}, {255, 15, 58, 22}, {226, 15, 36, 8},
    };
    fillSlot(10, 255);
    for (const auto& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + ", page " + std::to_string(c.page));
        // Redrawing takes away the previous highlight. Steps 16 and 1 follow each other at the
        // same cells, and if those were still white the count of changed cells would fall short of
        // three.
        drawPatternView(10, c.page);
        std::vector<uint16_t> before = snapshot();
        highlightStep(c.step, c.page);
        EXPECT_EQ(screenText(c.column, c.row, 21), filledRow(c.step)) << "only the colour changes";
        std::vector<uint16_t> after = snapshot();
        // Snapshots include colour, so a recoloured cell counts. Step 1 also changes three cells,
        // because its two leading spaces turn white as well.
        int changed = 0;
        for (size_t i = 0; i < after.size(); ++i)
            if (after[i] != before[i]) ++changed;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(screenColour(c.column + i, c.row), white);
        EXPECT_EQ(changed, 3) << "the three digit cells, nothing else";
        expectRestingState();
    }
}

TEST_F(PatternView, HighlightStepIgnoresAStepThePageDoesNotShow) {
    const struct {
        // Page p shows steps 15p + 1 to 15p + 30, so most pairs sit just outside: 31 on page 0, 15
        // and 46 on page 1. Step 1 on page 255 gives i = -3825, which a byte would wrap to 15, the
        // top of the right column.
        uint8_t step, page;
    } cases[] = {{0, 0}, {31, 0}, {15, 1}, {46, 1}, {100, 0}, {255, 14}, {1, 255}};
    fillSlot(11, 255);
    drawPatternView(11, 1);
    // Taken once before the loop, so a stray change from one case would show in the later ones
    // too.
    std::vector<uint16_t> before = snapshot();
    for (const auto& c : cases) {
        highlightStep(c.step, c.page);
        EXPECT_EQ(snapshot(), before) << "step " << int(c.step) << ", page " << int(c.page);
        expectRestingState();
    }
}
