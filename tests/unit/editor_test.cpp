// The pattern editor: cursor and paging, the step keys at the edges, and what it leaves alone.
#include "console/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_support.h"

using namespace live;

namespace {
// Drives the pattern editor with typed keys and checks the cursor, the page, the screen and the
// stored steps. Keys are queued first, because editPattern returns only once it has consumed them
// and the closing Esc; state between keys is therefore seen through callbacks, and the final state
// after the return. The editor works on shared globals (slotTable, editCursor, viewPage, the
// tracks and modes), so SetUp resets the machine before each test, and table-driven tests reset it
// again for each row. The last test goes through runMainLoop instead of calling the editor
// directly.
class Editor : public ::testing::Test {
  protected:
    void SetUp() override { resetStartedMachine(); }

    // Runs the editor on `slot` with `keys`, then Esc; `after(i)` sees the state key i left.
    void edit(
        uint8_t slot, const std::vector<Key>& keys,
        std::function<void(size_t)> after = [](size_t) {}) {
        typeOneByOne(keys, after, escape);
        editPattern(slot);
    }
};

// The three lit steps differ in both bytes, so a step that moved, vanished or was doubled shows up
// in a comparison.
const PatternStep x = {0x01, 0x02}, y = {0x03, 0x04}, z = {0x05, 0x06}, dark = {0, 0};

// The cursor's number must be on screen and white on the page the editor shows.
void expectCursorShownWhite() {
    // Page p shows steps 15p + 1 to 15p + 30 in two columns of 15, so neighbouring pages share a
    // column: page 0 holds 1 to 30, page 1 holds 16 to 45.
    int first = 15 * viewPage + 1;
    // A fatal failure leaves this helper only, which skips the screen checks below: their column
    // and row mean nothing for a cursor off the page.
    ASSERT_GE(editCursor, first) << "page " << int(viewPage);
    ASSERT_LT(editCursor, first + 30) << "page " << int(viewPage);
    int column = editCursor < first + 15 ? 36 : 58;
    // Rows run from 8 to 22 in both columns: step 16 gives 15 % 15 + 8 = 8, step 30 gives 29 % 15
    // + 8 = 22.
    int row = (editCursor - 1) % 15 + 8;
    std::string number = std::to_string(editCursor);
    EXPECT_EQ(screenText(column, row, 3), std::string(3 - number.size(), ' ') + number);
    // The number is right-aligned in three cells, so column + 2 holds its last digit even when it
    // has just one.
    EXPECT_EQ(screenColour(column + 2, row), 15);
}

// Samples the last-digit cell of all 30 number positions, 38 and 60 being the two column starts
// plus 2. A result of 1 means a single highlight, 0 none.
int whiteNumbers() {
    int white = 0;
    for (int row = 8; row <= 22; ++row)
        for (int column : {38, 60})
            if (screenColour(column, row) == 15) ++white;
    return white;
}

// One key press with the cursor and page expected right after it.
struct WalkRow {
    Key key;
    int cursor, page;
};

// `times` presses of `key`, the cursor moving by `stride` from `from`, the page staying `page`.
void addRun(std::vector<WalkRow>& rows, Key key, int times, int from, int stride, int page) {
    // Counting from 1 leaves out the starting position: 28 presses from 1 with stride 1 expect 2
    // to 29.
    for (int i = 1; i <= times; ++i) rows.push_back({key, from + i * stride, page});
}

// Keys and rows run in parallel, so callback index i picks the row to compare with. Both are
// locals that must last until editPattern returns.
void walk(uint8_t slot, const std::vector<WalkRow>& rows) {
    std::vector<Key> keys;
    for (const WalkRow& row : rows) keys.push_back(row.key);
    typeOneByOne(
        keys,
        [&](size_t i) {
            SCOPED_TRACE("key " + std::to_string(i));
            EXPECT_EQ(editCursor, rows[i].cursor);
            EXPECT_EQ(viewPage, rows[i].page);
            expectCursorShownWhite();
        },
        escape);
    editPattern(slot);
}
}  // namespace

// Page 1 already reaches step 45, so with 40 steps the view goes no further than that page.
TEST_F(Editor, PagingWalkOverFortySteps) {
    setPattern(1, numberedSteps(40));
    std::vector<WalkRow> rows;
    addRun(rows, ext(downArrow), 28, 1, 1, 0);  // 2 .. 29 on page 0
    rows.push_back({ext(downArrow), 30, 1});    // 30 at the bottom of the left column
    rows.push_back({ext(downArrow), 31, 1});    // 31 at the top of the right one
    addRun(rows, ext(upArrow), 14, 31, -1, 1);  // back to 17, page 1
    rows.push_back({ext(upArrow), 16, 0});      // 16 at the top of the right column
    addRun(rows, ext(upArrow), 13, 16, -1, 0);  // to 3
    rows.push_back({ext(rightArrow), 18, 1});
    rows.push_back({ext(rightArrow), 33, 1});
    addRun(rows, ext(upArrow), 3, 33, -1, 1);  // to 30
    // 30 + 15 would pass the end, so Right settles on step 40.
    rows.push_back({ext(rightArrow), 40, 1});  // the last step; the page stays
    rows.push_back({ext(rightArrow), 40, 1});
    rows.push_back({ext(downArrow), 40, 1});
    rows.push_back({ext(leftArrow), 25, 0});
    rows.push_back({ext(leftArrow), 10, 0});
    // Left from 10 has no step 15 places back, so the cursor stays instead of stopping at 1.
    rows.push_back({ext(leftArrow), 10, 0});
    walk(1, rows);
    EXPECT_EQ(patternOf(1), numberedSteps(40));
}

TEST_F(Editor, PagingWalkOverTwoHundredFiftyFiveSteps) {
    setPattern(2, numberedSteps(255));
    std::vector<WalkRow> rows;
    // The cursor lands on the top row of a column each time, and the page is the one with that
    // column on the right: 16 on page 0, 31 on page 1, 241 on page 15.
    for (int k = 1; k <= 16; ++k) rows.push_back({ext(rightArrow), 1 + 15 * k, k - 1});
    // 241 + 15 is 256, past the last step, so the cursor stops at 255.
    rows.push_back({ext(rightArrow), 255, 15});
    rows.push_back({ext(rightArrow), 255, 15});
    rows.push_back({ext(leftArrow), 240, 15});
    rows.push_back({ext(rightArrow), 255, 15});  // from 240 to the last step on the highest page
    // Here the cursor sits at the bottom of the left column: 240 on page 15, 225 on page 14, down
    // to 15 on page 0.
    for (int j = 1; j <= 16; ++j) rows.push_back({ext(leftArrow), 255 - 15 * j, 16 - j});
    rows.push_back({ext(leftArrow), 15, 0});
    rows.push_back({ext(rightArrow), 30, 1});
    walk(2, rows);
}

// Down to the end and Up back: the page turns on the rows the page rule names, never above 15,
// and the cursor is always shown.
TEST_F(Editor, DownAndUpThroughTwoHundredFiftyFiveStepsKeepTheCursorShown) {
    setPattern(3, numberedSteps(255));
    std::vector<WalkRow> rows;
    // Going down, the page turns on multiples of 15: 44 / 15 - 1 = 1, but 45 / 15 - 1 = 2. For 255
    // the formula gives 16, which the next line corrects.
    for (int n = 2; n <= 255; ++n) rows.push_back({ext(downArrow), n, n < 30 ? 0 : (n / 15) - 1});
    rows.back().page = 15;  // 255: no step follows, the page stays
    rows.push_back({ext(downArrow), 255, 15});
    for (int n = 254; n >= 1; --n) {
        // Going up, the page drops when the cursor reaches the top row of a column.
        int page = n <= 16 ? 0 : (n - 1) / 15 - (n % 15 == 1 ? 1 : 0);
        // Steps 242 to 254 compute to 16, but page 15 already ends at step 255.
        if (page > 15) page = 15;
        rows.push_back({ext(upArrow), n, page});
    }
    walk(3, rows);
}

TEST_F(Editor, StepKeysAtTheEdges) {
    struct Case {
        const char* name;
        std::vector<PatternStep> steps;
        std::vector<Key> keys;
        std::vector<PatternStep> after;
        int cursor;
    };
    const Key ins = ext(insertKey), dl = ext(deleteKey), dn = ext(downArrow);
    // Ins puts a dark step at the cursor and pushes the rest up; Del closes the gap and moves the
    // cursor back only when the last step went. Enter appends only from the last step. Lamp keys
    // flip one bit in either letter case: q turns 0x03 into 0x02.
    const std::vector<Case> cases = {
        {"Ins on step 2", {x, y, z}, {dn, ins}, {x, dark, y, z}, 2},
        {"Ins then Del on step 2", {x, y, z}, {dn, ins, dl}, {x, y, z}, 2},
        {"Ins on step 1", {x, y, z}, {ins}, {dark, x, y, z}, 1},
        {"Ins on the last step", {x, y, z}, {dn, dn, ins}, {x, y, dark, z}, 3},
        {"Del on step 1", {x, y, z}, {dl}, {y, z}, 1},
        {"Del on the last step", {x, y, z}, {dn, dn, dl}, {x, y}, 2},
        {"Del on a single step", {x}, {dl}, {x}, 1},
        {"Enter on the last step", {x, y, z}, {dn, dn, enter}, {x, y, z, dark}, 4},
        {"Enter away from the last", {x, y, z}, {dn, enter}, {x, y, z}, 2},
        {"Up on step 1", {x, y, z}, {ext(upArrow)}, {x, y, z}, 1},
        {"Down past the last step", {x, y, z}, {dn, dn, dn, dn}, {x, y, z}, 3},
        {"q and Q on the cursor step", {x, y, z}, {dn, 'q'}, {x, {0x02, 0x04}, z}, 2},
        {"Q twice", {x, y, z}, {'Q', 'Q'}, {x, y, z}, 1},
        {"comma by the left lamp 7", {x, {0x80, 0x7F}}, {dn, ','}, {x, {0x00, 0x7F}}, 2},
        {"main-loop letters are lamp keys", {dark}, {'e', 'r', 'D', 's', 'A'}, {{0x0C, 0x07}}, 1},
        {"other keys do nothing",
         {x, y},
         {ext(f1), ext(f5), ext(f8), ext(f9), 'O', 'P', 'L', '5', ext(altQ), ext(0x47), 255},
         {x, y},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp ran once for the whole test, so each row needs its own reset.
        resetStartedMachine();
        setPattern(4, c.steps);
        // Fills the places above the pattern, up to step 5, with a marker. A dark step appended by
        // Enter must then have been written by the editor, not left over from the reset.
        for (size_t i = c.steps.size() + 1; i <= 5; ++i) slotTable[4].steps[i] = {0xEE, 0xEE};
        edit(4, c.keys);
        EXPECT_EQ(patternOf(4), c.after);
        EXPECT_EQ(editCursor, c.cursor);
        // Deleting the only step keeps the count, so that row skips this check.
        if (c.after.size() < c.steps.size()) {
            EXPECT_EQ(slotTable[4].steps[c.steps.size()], dark) << "a deleted last step is dark";
        }
    }
}

TEST_F(Editor, LeftAndRightMoveFifteenStepsOnlyWhereTheyCan) {
    struct Case {
        int count;
        std::vector<Key> keys;
        int cursor;
    };
    const Key dn = ext(downArrow);
    // With 20 steps, Right from 10 goes to the last step, while with 15 steps it does nothing from
    // 1 or 10. Left needs a cursor above 15: 20 goes to 5, 15 stays.
    const std::vector<Case> cases = {
        {20,
         {dn, dn, dn, dn, dn, dn, dn, dn, dn, dn,
          dn, dn, dn, dn, dn, dn, dn, dn, dn, ext(leftArrow)},
         5},
        {20, {dn, dn, dn, dn, dn, dn, dn, dn, dn, dn, dn, dn, dn, dn, ext(leftArrow)}, 15},
        {20, {ext(leftArrow)}, 1},
        {15, {ext(rightArrow)}, 1},
        {15, {dn, dn, dn, dn, dn, dn, dn, dn, dn, ext(rightArrow)}, 10},
        {20, {dn, dn, ext(rightArrow)}, 18},
        {20, {dn, dn, dn, dn, dn, dn, dn, dn, dn, ext(rightArrow)}, 20},
        {16, {ext(rightArrow)}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        resetStartedMachine();
        setPattern(5, numberedSteps(c.count));
        edit(5, c.keys);
        EXPECT_EQ(editCursor, c.cursor);
        // Page 0 shows 30 steps, enough for each count here.
        EXPECT_EQ(viewPage, 0);
        EXPECT_EQ(patternOf(5), numberedSteps(c.count));
    }
}

TEST_F(Editor, TheFullPatternTakesNoMoreSteps) {
    setPattern(6, numberedSteps(255));
    std::vector<Key> keys = {ext(insertKey)};
    // Sixteen presses reach 241 and the seventeenth 255, so Enter and the second Ins are tried on
    // the last step.
    for (int i = 0; i < 17; ++i) keys.push_back(ext(rightArrow));
    keys.push_back(enter);
    keys.push_back(ext(insertKey));
    edit(6, keys);
    EXPECT_EQ(slotTable[6].count, 255);
    EXPECT_EQ(patternOf(6), numberedSteps(255));
    EXPECT_EQ(editCursor, 255);
    EXPECT_EQ(viewPage, 15);
}

TEST_F(Editor, OnAnEmptyPatternOnlyInsMakesAStep) {
    slotTable[7].count = 0;
    // Non-zero bytes above a count of 0 reveal which stored steps the editor touches.
    slotTable[7].steps[1] = {0x10, 0x20};
    slotTable[7].steps[2] = {0x30, 0x40};
    edit(
        7,
        {enter, ext(deleteKey), ext(upArrow), ext(downArrow), ext(leftArrow), ext(rightArrow), 'q'},
        [](size_t) {
            EXPECT_EQ(editCursor, 1);
            EXPECT_EQ(viewPage, 0);
        });
    EXPECT_EQ(slotTable[7].count, 0);
    // The lamp key still flips the step under the cursor, 0x10 to 0x11, without raising the count.
    EXPECT_EQ(slotTable[7].steps[1], (PatternStep{0x11, 0x20})) << "the stored step beyond count";
    EXPECT_EQ(screenText(36, 8, 21), std::string(21, ' '));

    edit(7, {ext(insertKey)});
    EXPECT_EQ(patternOf(7), (std::vector<PatternStep>{dark}));
    // With no counted steps there is nothing to push up, so Ins overwrites step 1 and leaves step
    // 2 alone.
    EXPECT_EQ(slotTable[7].steps[2], (PatternStep{0x30, 0x40}));
    EXPECT_EQ(editCursor, 1);
}

// After the append the view turns so that the new step is shown, highlighted.
TEST_F(Editor, AnAppendedStepIsShownOnTheNextPage) {
    struct Case {
        int count, page;
    };
    // Both appended steps land at the top of the right column, 46 on page 2 and 31 on page 1, so
    // one pair of screen positions serves both rows.
    for (Case c : {Case{45, 2}, Case{30, 1}}) {
        SCOPED_TRACE(c.count);
        resetStartedMachine();
        setPattern(8, numberedSteps(c.count));
        std::vector<Key> keys(c.count - 1, ext(downArrow));
        keys.push_back(enter);
        edit(8, keys, [&](size_t i) {
            // Only the state after the closing Enter matters.
            if (i + 1 < keys.size()) return;
            EXPECT_EQ(editCursor, c.count + 1);
            EXPECT_EQ(viewPage, c.page);
            EXPECT_EQ(screenText(58, 8, 3), std::to_string(c.count + 1).insert(0, " "));
            EXPECT_EQ(screenColour(60, 8), 15);
        });
        EXPECT_EQ(slotTable[8].count, c.count + 1);
        EXPECT_EQ(slotTable[8].steps[c.count + 1], dark);
    }
}

TEST_F(Editor, EntryHighlightsStepOneAndEscLeavesNoHighlight) {
    setPattern(9, numberedSteps(40));
    int idle = 0;
    setIdleHook([&] {
        // The hook runs at each wait for a key; the guard makes it check the entry screen and type
        // the keys just once.
        if (idle++ > 0) return;
        EXPECT_EQ(screenColour(38, 8), 15);
        EXPECT_EQ(whiteNumbers(), 1);
        typeExtended(rightArrow);
        typeExtended(rightArrow);
        typeKey(escape);
    });
    // A stale page that entry has to discard: two Rights then go from step 1 to 16 and 31, ending
    // on page 1.
    viewPage = 3;
    editPattern(9);
    EXPECT_EQ(viewPage, 1) << "the view keeps the last page";
    EXPECT_EQ(screenText(36, 8, 3), " 16");
    EXPECT_EQ(whiteNumbers(), 0);
}

TEST_F(Editor, DelayKeysWorkAndEverythingElseStays) {
    setPattern(1, {x, y, z});
    loadSlotIntoTracks(slotTable[1], leftTrack, rightTrack);
    activeSlot = 1;
    edit(1, {ext(downArrow), ext(pageUp), 'q', ext(insertKey), ext(pageDown), ext(pageDown)});
    EXPECT_EQ(delayIndex, 8);
    EXPECT_EQ(stepDelay, delayTable[8]);
    EXPECT_EQ(editCursor, 2);
    EXPECT_EQ(patternOf(1), (std::vector<PatternStep>{x, dark, {0x02, 0x04}, z}));
    EXPECT_EQ(leftTrack.count, 3) << "editing the playing slot does not reload it";
    // The slot's step 2 was changed and pushed to step 3, yet the track still holds the old y.
    EXPECT_EQ(leftTrack.steps[2], y.left);
    EXPECT_EQ(activeSlot, 1);
    EXPECT_EQ(manualMode, 0);
    EXPECT_EQ(randomMode, 0);
}

TEST_F(Editor, InRandomModeADigitSetsTheCoefficientAndTheGeneratorRuns) {
    selectedSlot = randomSlot;
    startRandomMode();
    setPattern(3, {x});
    int passes = 0;
    edit(3, {'9', '0', ext(downArrow)}, [&](size_t) { ++passes; });
    EXPECT_EQ(passes, 3);
    // The 0 typed after the 9 leaves the coefficient at 9.
    EXPECT_EQ(randomCoefficient, 9);
    EXPECT_EQ(patternOf(3), (std::vector<PatternStep>{x}));
    EXPECT_EQ(leftTrack.count, 1) << "slot 19 reloaded in the editor's passes";
    EXPECT_EQ(randomMode, 1);
}

// Through the main loop: "e" and "E" open the selected slot, Esc at once only marks it.
TEST_F(Editor, EscAtOnceMarksTheSlotModifiedAndTheLoopGoesOn) {
    ScratchDirectory directory;
    setPattern(2, {x, y});
    setPattern(3, {z});
    // Cleared so that a 1 afterwards comes from the run below.
    slotTable[2].modified = 0;
    slotTable[3].modified = 0;
    // All keys are queued ahead of the loop, so their order must match its waits: the first Esc
    // answers the message, and the final altQ lets runMainLoop return.
    typeKey(escape);  // "Program not found"
    typeExtended(downArrow);
    typeKey('e');
    typeKey(escape);
    typeExtended(downArrow);
    typeKey('E');
    typeKey('q');
    typeKey(escape);
    typeExtended(altQ);
    runMainLoop();
    EXPECT_EQ(slotTable[2].modified, 1);
    EXPECT_EQ(patternOf(2), (std::vector<PatternStep>{x, y}));
    EXPECT_EQ(slotTable[3].modified, 1);
    EXPECT_EQ(patternOf(3), (std::vector<PatternStep>{{0x04, 0x06}}));
    EXPECT_EQ(selectedSlot, 3);
    EXPECT_EQ(whiteNumbers(), 0);
}
