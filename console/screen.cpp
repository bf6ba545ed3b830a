// Screen layout and status panels: the fixed picture, the Actual, Delay and Status panels, the
// slot list, the message line with its key waits, and the menu bar.
#include "screen.h"

#include <algorithm>
#include <cmath>

#include "console.h"
#include "engine/step_time.h"
#include "live_modes.h"
#include "main_loop.h"
#include "patterns/slots.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/notice.h"
#include "platform/textmem.h"

const char* const mainMenu =
    "&Edit   &Rename   &Delete   &Open   &Save   O&pen VSQ  S&ave VSQ            &A&l&t&-&Q Quit";
const char* const editorMenu =
    "Edit Pattern                                                                &E&s&c";

namespace {
constexpr uint8_t topLeft = 218, topRight = 191, bottomLeft = 192, bottomRight = 217;
constexpr uint8_t horizontal = 196, vertical = 179, teeDown = 194, teeUp = 193;

// The Actual panel is eight columns wide, the slot list's name field twelve; a longer name than
// a field holds would wrap its one-row area and blank it, frame included.
constexpr int activeNameRoom = 8;
constexpr int slotNameRoom = 11;

// The step time the Delay panel shows now, in whole milliseconds (0 before it was drawn).
uint32_t delayShown = 0;

bool isSlotNumber(uint8_t slot) {
    return slot >= 1 && slot <= slotCount;
}

void writeRun(uint8_t character, int times) {
    for (int i = 0; i < times; ++i) writeChar(character);
}

// One frame row: a left end, a run of lines, a right end, then a line end.
void writeFrameRow(uint8_t first, int inner, uint8_t fill, uint8_t last) {
    writeChar(first);
    writeRun(fill, inner);
    writeChar(last);
    writeLineEnd();
}

// An empty frame of three rows, `inner` cells wide inside.
void writeEmptyFrame(int inner) {
    writeFrameRow(topLeft, inner, horizontal, topRight);
    writeFrameRow(vertical, inner, ' ', vertical);
    writeFrameRow(bottomLeft, inner, horizontal, bottomRight);
}

void writeSlotNumber(uint8_t slot) {
    writeNumber(slot, 2);
    writeChar(':');
}

void drawSlotNumbers() {
    setTextColor(darkGrey);
    setWindow(1, 3, 3, 23);
    for (int slot = 1; slot <= 9; ++slot) {
        writeChar(' ');
        writeNumber(slot, 1);
        writeChar(':');
    }
    for (int slot = 10; slot <= slotCount; ++slot) {
        writeNumber(slot, 2);
        writeChar(':');
    }
}

void drawLiveSlotNames() {
    setTextColor(lightGrey);
    setWindow(4, 21, 20, 21);
    writeText(slotTable[randomSlot].name);
    setWindow(4, 22, 20, 22);
    writeText(slotTable[manualSlot].name);
}

// Rows 3 to 22 of the help panel; empty texts are the panel's blank rows.
const char* const helpLines[] = {
    "PgUp Delay Up",
    "PgDn Delay Dn",
    "",
    "F1   Both Up",
    "F2   Invert dir ",
    "F3   Invert dir L",
    "F4   Invert dir R",
    "",
    "F5   Swap L",
    "F6   Swap R",
    "F7   Swap L-R",
    "F8   Negative",
    "F9   Scroll L",
    "F10  Scroll R",
    "",
    "0-9  Random coeff",
    "",
    "Y-,  Toggle",
    "Q-I  Toggle L",
    "A-K  Toggle R",
};

void drawHelpPanel() {
    setTextColor(darkGrey);
    setWindow(16, 3, 34, 24);
    for (const char* line : helpLines) writeLine(line);
}

void drawStatusPanel() {
    setWindow(59, 1, 80, 5);
    setTextColor(lightGrey);
    goToXY(8, 1);
    writeText("Status");
    writeLineEnd();
    setTextColor(darkGrey);
    writeFrameRow(topLeft, 19, horizontal, topRight);
    writeChar(vertical);
    goToXY(21, 3);
    writeChar(vertical);
    writeLineEnd();
    writeFrameRow(bottomLeft, 19, horizontal, bottomRight);
    // The lamp mirrors take these cells' colour: the tick handler writes characters only.
    setTextColor(lightGrey);
    goToXY(2, 3);
    writeRun(' ', 19);
}

void drawDelayFrame() {
    setWindow(50, 1, 57, 5);
    setTextColor(lightGrey);
    writeText(" Delay");
    writeLineEnd();
    setTextColor(darkGrey);
    writeEmptyFrame(5);
}

void drawActualPanel() {
    setWindow(39, 1, 49, 5);
    setTextColor(lightGrey);
    goToXY(3, 1);
    writeText("Actual");
    writeLineEnd();
    setTextColor(darkGrey);
    writeEmptyFrame(8);
    setTextColor(lightGrey);
    goToXY(2, 3);
    writeText("default ");
}

// One pattern box from its top row down, the window's first row left blank.
void drawPatternBox(uint8_t top, uint8_t topEnd, uint8_t bottom, uint8_t bottomEnd) {
    setTextColor(darkGrey);
    writeFrameRow(top, 21, horizontal, topEnd);
    for (int row = 8; row <= 22; ++row) writeFrameRow(vertical, 21, ' ', vertical);
    writeFrameRow(bottom, 21, horizontal, bottomEnd);
}

void drawPatternBoxes() {
    setWindow(57, 6, 80, 24);
    goToXY(1, 2);
    drawPatternBox(topLeft, topRight, bottomLeft, bottomRight);
    setWindow(35, 6, 63, 24);
    setTextColor(lightGrey);
    goToXY(20, 1);
    writeText("Pattern");
    writeLineEnd();
    // The left box's right edge is the shared border: its tees replace the right box's corners.
    drawPatternBox(topLeft, teeDown, bottomLeft, teeUp);
}

bool endsWaitForKey(uint8_t code) {
    return code == backspaceKey || code == enterKey || code == escapeKey ||
           (code >= '1' && code <= '9');
}
}  // namespace

void redrawPatternBoxes() {
    drawPatternBoxes();
}

void drawScreen() {
    setWindow(1, 1, 80, 25);
    clearWindow();
    setTextColor(lightGrey);
    writeText("VLX Interface r");
    writeText("1.05");
    drawSlotNumbers();
    drawLiveSlotNames();
    drawHelpPanel();
    drawStatusPanel();
    drawDelayFrame();
    drawDelayPanel();
    drawActualPanel();
    drawPatternBoxes();
    drawDirections();
}

void drawDirections() {
    setTextColor(lightGrey);
    setWindow(60, 3, 62, 3);
    writeChar(leftTrack.direction == 1 ? '+' : '-');
    setWindow(78, 3, 79, 3);
    writeChar(rightTrack.direction == 1 ? '+' : '-');
}

uint32_t delayPanelMilliseconds() {
    StepTime step = stepTime();
    double ms = step.ns / 1e6;
    // 0.5 twice, on purpose, for the timer rate: it is the design's own rounding. The time plus
    // 0.5, rounded half up, shows the whole milliseconds of the exact time plus one (124 for the
    // 123.58 ms of 9 ticks at factor 4), which is what the panel has always shown. A tapped tempo
    // or a beat timeline shows the real step time to the nearest millisecond.
    if (step.clock == StepClock::timerRate)
        return static_cast<uint32_t>(std::floor(ms + 0.5 + 0.5));
    return static_cast<uint32_t>(std::lround(ms));
}

void drawDelayPanel() {
    setTextColor(lightGrey);
    setWindow(52, 3, 57, 5);
    delayShown = delayPanelMilliseconds();
    // Four cells whatever the step: a step of 10 s or more (one every 4 beats at 20 BPM, 12 s) is
    // shown in whole seconds, " 12s", so the panel's frame is never written over.
    if (delayShown <= 9999) {
        writeNumber(delayShown, 4);
    } else {
        writeNumber(std::min<uint32_t>((delayShown + 500) / 1000, 999), 3);
        writeText("s");
    }
    restingState();
}

bool delayPanelBehind() {
    return delayPanelMilliseconds() != delayShown;
}

void drawActiveName(uint8_t slot) {
    if (!isSlotNumber(slot)) return;
    setTextColor(lightGrey);
    setWindow(40, 3, 47, 3);
    clearWindow();
    setWindow(40, 3, 48, 3);
    writeText(slotTable[slot].name.view().substr(0, activeNameRoom));
    restingState();
}

void drawMenuBar(std::string_view text) {
    setWindow(1, 25, 80, 25);
    setTextColor(lightGrey);
    writeLineEnd();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // A text ending in "&" has no hot key to show: the scan stops at its end.
            if (++i == text.size()) break;
            setTextColor(yellow);
        }
        writeChar(static_cast<uint8_t>(text[i]));
        setTextColor(lightGrey);
    }
}

void moveSlotCursor(uint8_t oldSlot, uint8_t newSlot) {
    // A window outside the screen would be ignored and the number land in the previous one.
    if (isSlotNumber(oldSlot)) {
        setTextColor(darkGrey);
        setWindow(1, oldSlot + 2, 4, oldSlot + 2);
        writeSlotNumber(oldSlot);
    }
    if (isSlotNumber(newSlot)) {
        setTextColor(white);
        setWindow(1, newSlot + 2, 4, newSlot + 2);
        writeSlotNumber(newSlot);
    }
    restingState();
}

void drawSlotName(uint8_t slot) {
    if (!isSlotNumber(slot)) return;
    setTextColor(lightGrey);
    setWindow(4, slot + 2, 15, slot + 2);
    clearWindow();
    writeText(slotTable[slot].name.view().substr(0, slotNameRoom));
}

void restingState() {
    setWindow(1, 24, 80, 24);
    setTextColor(black);
}

void clearMessageLine() {
    setWindow(1, 24, 80, 24);
    clearWindow();
}

// The line holds 80 columns. Its last cell is written in place: a character written there would
// move the cursor on and scroll the one-row window, taking the whole message away with it.
void showMessage(std::string_view text) {
    constexpr size_t columns = 80;
    clearMessageLine();
    setTextColor(lightGrey);
    text = text.substr(0, columns);
    writeText(text.substr(0, columns - 1));
    if (text.size() == columns)
        writeTextCell(80, 24,
                      TextCell{static_cast<uint8_t>(text.back()), readTextCell(79, 24).attribute});
}

namespace {
char noticeShown[81];  // the notice on the message line, "" when none
uint32_t noticeShownAt = 0;

bool messageLineHolds(const char* text) {
    for (int column = 1; column <= 80; ++column) {
        char wanted = *text ? *text++ : ' ';
        if (readTextCell(column, 24).character != static_cast<uint8_t>(wanted)) return false;
    }
    return true;
}
}  // namespace

void showHostNotices() {
    constexpr uint32_t day = 24 * 60 * 60 * 100;
    if (takeHostNotice(noticeShown, sizeof noticeShown)) {
        showMessage(noticeShown);
        noticeShownAt = timeOfDay();
    } else if (noticeShown[0] && (timeOfDay() + day - noticeShownAt) % day >= noticeHundredths) {
        if (messageLineHolds(noticeShown)) clearMessageLine();
        noticeShown[0] = '\0';
    }
}

void pauseUntilKey() {
    do {
        randomStep(key);
    } while (!keyPressed());
}

// Reads key after key (readKey: a wait that does no work of its own while it waits).
uint8_t waitForKey() {
    for (;;) {
        uint8_t k = readKey();
        if (k == 0 || endsWaitForKey(k)) {
            if (k == 0) k = readKey();
            if (endsWaitForKey(k) || k == upArrow || k == leftArrow || k == rightArrow ||
                k == downArrow)
                return k;
        }
    }
}
