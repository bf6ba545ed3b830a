// The pattern editor: a step cursor over the pattern view, lamp keys, Enter, Ins and Del.
//
// It changes only the slot in memory; the tracks hear the change when the slot is next started.
// The lamps, the delay keys and the random generator go on while it runs, and blackout and tap
// act as everywhere (the main loop takes them before any wait sees them).
#include "editor.h"

#include "engine/playback.h"
#include "live_modes.h"
#include "main_loop.h"
#include "pattern_view.h"
#include "patterns/slots.h"
#include "platform/keyboard.h"

uint8_t editCursor = 1;

namespace {
constexpr int lastPage = 15;
constexpr int mostSteps = 255;

void clearStep(PatternStep& step) {
    step.left = 0;
    step.right = 0;
}

// Enter appends only from the last step, and never beyond 255 steps.
void appendStep(PatternSlot& slot) {
    if (editCursor != slot.count || slot.count >= mostSteps) return;
    ++slot.count;
    ++editCursor;
    clearStep(slot.steps[editCursor]);
}

void deleteStep(PatternSlot& slot) {
    if (slot.count <= 1) return;
    for (int i = editCursor; i <= slot.count - 1; ++i) slot.steps[i] = slot.steps[i + 1];
    clearStep(slot.steps[slot.count]);
    --slot.count;
    if (editCursor > slot.count) editCursor = slot.count;
}

// The cursor stays on the new dark step; on an empty pattern this makes step 1.
void insertStep(PatternSlot& slot) {
    if (slot.count >= mostSteps) return;
    ++slot.count;
    for (int i = slot.count; i >= editCursor + 1; --i) slot.steps[i] = slot.steps[i - 1];
    clearStep(slot.steps[editCursor]);
}

void cursorLeft() {
    if (editCursor <= rowsPerColumn) return;
    editCursor -= rowsPerColumn;
    if (viewPage > 0) --viewPage;
}

// Signed: the highest page Right turns to is -1 for a pattern of fewer than 15 steps.
void cursorRight(const PatternSlot& slot) {
    int count = slot.count;
    int top = count / rowsPerColumn - 1;
    if (top > lastPage) top = lastPage;
    if (editCursor + rowsPerColumn <= count) {
        editCursor = static_cast<uint8_t>(editCursor + rowsPerColumn);
    } else if ((viewPage + 1) * rowsPerColumn < count) {
        editCursor = slot.count;  // the last step lies beyond the left column of the view
    } else {
        return;
    }
    if (viewPage < top) ++viewPage;
}

void extendedKey(PatternSlot& slot) {
    uint8_t second = readKey();
    switch (second) {
        case upArrow:
            if (editCursor > 1) --editCursor;
            break;
        case downArrow:
            if (editCursor < slot.count) ++editCursor;
            break;
        case leftArrow:
            cursorLeft();
            break;
        case rightArrow:
            cursorRight(slot);
            break;
        case pageUp:
            delayUp();
            break;
        case pageDown:
            delayDown();
            break;
        case deleteKey:
            deleteStep(slot);
            break;
        case insertKey:
            insertStep(slot);
            break;
        default:
            break;  // an unknown extended key: its second code is dropped
    }
}

// On the first row of a column the cursor's column becomes the right-hand one; on the last row,
// with more steps below, the left-hand one.
void pageRule(const PatternSlot& slot) {
    int n = editCursor;
    int page = n / rowsPerColumn - 1;
    // Steps 1 to 14 give -1. Of them only step 1 meets a rule (the first row, on a page above
    // 0), and there is no page -1: the page stays, and followCursor turns to page 0.
    if (page < 0) return;
    if (n % rowsPerColumn == 1 && viewPage > 0)
        viewPage = static_cast<uint8_t>(page);
    else if (n % rowsPerColumn == 0 && n < slot.count)
        viewPage = static_cast<uint8_t>(page);
}

// Appending step 31 on page 0 leaves the page rule on page 0; the view then moves the least
// that shows the cursor's step, so the highlighted step is always on screen.
void followCursor() {
    int n = editCursor;
    int page = viewPage;
    if (n < rowsPerColumn * page + 1) page = (n - 1) / rowsPerColumn;
    if (n > rowsPerColumn * page + 2 * rowsPerColumn) page = (n - 1) / rowsPerColumn - 1;
    if (page < 0) page = 0;
    if (page > lastPage) page = lastPage;
    viewPage = static_cast<uint8_t>(page);
}

void editorPass(uint8_t slotNumber) {
    PatternSlot& slot = slotTable[slotNumber];
    key = noKey;
    if (keyPressed()) key = readKey();
    randomStep(key);
    uint8_t character = upCase(key);
    // A lamp key switches its lamp of the cursor's step (on an empty pattern, of step 1).
    bool lampKey = applyLampKey(character, slot.steps[editCursor]);
    if (!lampKey && character == enterKey)
        appendStep(slot);
    else if (!lampKey && character == 0)
        extendedKey(slot);
    pageRule(slot);
    followCursor();
    if (key != noKey) {
        drawPatternView(slotNumber, viewPage);
        highlightStep(editCursor, viewPage);
    }
}
}  // namespace

void editPattern(uint8_t slot) {
    editCursor = 1;
    viewPage = 0;
    slotTable[slot].modified = 1;
    drawPatternView(slot, viewPage);
    highlightStep(editCursor, viewPage);
    do {
        editorPass(slot);
    } while (key != escapeKey);
    drawPatternView(slot, viewPage);
}
