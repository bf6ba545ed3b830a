// Pattern view: the steps of one slot as numbers and lamp glyphs, fifteen per pattern box.
#include "pattern_view.h"

#include "console.h"
#include "engine/lamp_chain.h"
#include "patterns/slots.h"
#include "screen.h"

namespace {
constexpr int highestStep = 255;
constexpr int leftViewColumn = 36;
constexpr int rightViewColumn = 58;
constexpr int firstViewRow = 8;

void writeLamps(uint8_t lampByte) {
    for (int bit = 0; bit < 8; ++bit) writeChar(lampByte & (1 << bit) ? litGlyph : unlitGlyph);
}

// One view row of 21 characters. The area is two rows high so that the wrap after the 21st
// character lands on the row below (or the box's border) instead of moving the text up.
void drawViewRow(const PatternSlot& slot, int step, int column, int right, int row) {
    setWindow(column, row, right, row + 1);
    // Steps above 255 do not exist; count never reaches them, so such a row is blank.
    if (step <= slot.count && step <= highestStep) {
        setTextColor(darkGrey);
        writeNumber(step, 3);
        writeChar(' ');
        drawLampGroup(slot.steps[step].left, slot.steps[step].right);
    } else {
        for (int i = 0; i < 21; ++i) writeChar(' ');
    }
}
}  // namespace

void drawPatternView(uint8_t slot, uint8_t page) {
    if (slot < 1 || slot > slotCount) return;
    const PatternSlot& shown = slotTable[slot];
    setTextColor(lightGrey);
    for (int r = 1; r <= rowsPerColumn; ++r)
        drawViewRow(shown, rowsPerColumn * page + r, leftViewColumn, 57, r + firstViewRow - 1);
    for (int r = 1; r <= rowsPerColumn; ++r)
        drawViewRow(shown, rowsPerColumn * (page + 1) + r, rightViewColumn, 78,
                    r + firstViewRow - 1);
    restingState();
}

void drawLampGroup(uint8_t left, uint8_t right) {
    writeLamps(left);
    writeChar(' ');
    writeLamps(right);
}

void highlightStep(uint8_t step, uint8_t page) {
    int firstShown = rowsPerColumn * page + 1;
    // A step the page does not show has no number on screen to mark.
    if (step >= firstShown && step < firstShown + 2 * rowsPerColumn) {
        int column = step < firstShown + rowsPerColumn ? leftViewColumn : rightViewColumn;
        int row = (step - 1) % rowsPerColumn + firstViewRow;
        setTextColor(white);
        setWindow(column, row, column + 4, row);
        writeNumber(step, 3);
    }
    restingState();
}
