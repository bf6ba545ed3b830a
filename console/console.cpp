// Console layer over text memory.
#include "console.h"

#include <cstdio>

#include "platform/keyboard.h"
#include "platform/textmem.h"

// Turns characters into cells of text memory, with the window, cursor and colour held in one
// shared record. Text passes through putChar, which moves only the recorded cursor; the public
// writers call showCursor once at the end, so the hardware cursor catches up once per text. Line
// input echoes and erases through these same writers.
ConsoleState console = {1, 1, screenColumns, screenRows, 1, 1, lightGrey};

namespace {
constexpr uint8_t bell = 7;
constexpr uint8_t backspace = 8;
constexpr uint8_t lineFeed = 10;
constexpr uint8_t carriageReturn = 13;
constexpr uint8_t escape = 27;

TextCell blankCell() {
    return TextCell{' ', console.textColor};
}

void showCursor() {
    setHardwareCursor(console.column, console.row);
}

void blankRow(int row) {
    for (int column = console.left; column <= console.right; ++column)
        writeTextCell(column, row, blankCell());
}

// Rows from..bottom of the window move up by one; the bottom row is blanked.
void moveRowsUp(int from) {
    // Copying runs downwards so that each row is read before it is overwritten. With from equal to
    // bottom nothing is copied and only the blanking remains.
    for (int row = from; row < console.bottom; ++row)
        for (int column = console.left; column <= console.right; ++column)
            writeTextCell(column, row, readTextCell(column, row + 1));
    blankRow(console.bottom);
}

void lineFeedAtCursor() {
    if (console.row < console.bottom) {
        ++console.row;
        return;
    }
    // Only a window covering the whole screen reports its top row, and it does so before
    // moveRowsUp overwrites that row.
    if (console.left == 1 && console.top == 1 && console.right == screenColumns &&
        console.bottom == screenRows)
        topRowScrollsOut();
    moveRowsUp(console.top);
}
}  // namespace

uint8_t lineInput = 0;

void resetConsole() {
    lineInput = 0;
    console = {1,        1, screenColumns, screenRows, hardwareCursorColumn(), hardwareCursorRow(),
               lightGrey};
}

void setWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > screenColumns || bottom > screenRows || left > right ||
        top > bottom)
        return;
    console.left = left;
    console.top = top;
    console.right = right;
    console.bottom = bottom;
    console.column = left;
    console.row = top;
    showCursor();
}

void setTextColor(uint8_t colour) {
    console.textColor = colour & 0x0F;
}

void clearWindow() {
    for (int row = console.top; row <= console.bottom; ++row) blankRow(row);
    console.column = console.left;
    console.row = console.top;
    showCursor();
}

void goToXY(int column, int row) {
    // Window column 1 is the left edge itself: with left 36 and right 57, column 22 gives 57 and
    // column 23 is refused.
    int x = console.left + column - 1;
    int y = console.top + row - 1;
    if (column < 1 || row < 1 || x > console.right || y > console.bottom) return;
    console.column = x;
    console.row = y;
    showCursor();
}

namespace {
void putChar(uint8_t character) {
    switch (character) {
        case bell:
            break;
        case backspace:
            if (console.column > console.left) --console.column;
            break;
        case lineFeed:
            lineFeedAtCursor();
            break;
        case carriageReturn:
            console.column = console.left;
            break;
        default:
            writeTextCell(console.column, console.row, TextCell{character, console.textColor});
            // The wrap comes right after the last column is written, so the cursor never rests
            // outside the window; filling the bottom-right cell moves the contents up at once.
            if (++console.column > console.right) {
                console.column = console.left;
                lineFeedAtCursor();
            }
    }
}
}  // namespace

void writeChar(uint8_t character) {
    putChar(character);
    showCursor();
}

void writeText(std::string_view text) {
    for (char c : text) putChar(static_cast<uint8_t>(c));
    showCursor();
}

void writeLineEnd() {
    putChar(carriageReturn);
    putChar(lineFeed);
    showCursor();
}

void writeLine(std::string_view text) {
    writeText(text);
    writeLineEnd();
}

void writeNumber(long value, int width) {
    char digits[24];
    // The width is a minimum, so longer numbers are not cut. It must stay below 24, because
    // snprintf returns the full length even when the buffer is too short.
    int length = std::snprintf(digits, sizeof digits, "%*ld", width, value);
    writeText(std::string_view(digits, static_cast<size_t>(length)));
}

void deleteLine() {
    moveRowsUp(console.row);
    showCursor();
}

int readLine(char* buffer, int capacity) {
    int length = 0;
    // The echo stays on the cursor's row: at most up to the column before the right edge.
    int room = console.right - console.column;
    // From column 10 with the right edge at 80, room is 70: the echo fills columns 10 to 79 and
    // the cursor stops at 80. Without a wrap, backspacing can reach every echoed character.
    int limit = capacity < room ? capacity : room;
    if (limit < 0) limit = 0;
    lineInput = 1;
    for (;;) {
        uint8_t key = readKey();
        if (key == 0) {
            readKey();  // an extended key's scan code: not part of a line
        } else if (key == carriageReturn) {
            break;
        } else if (key == backspace) {
            if (length > 0) {
                --length;
                // Backspace only moves the cursor, so a blank overwrites the character and a
                // second backspace returns to its place.
                writeText("\b \b");
            }
        } else if (key == escape) {
            for (; length > 0; --length) writeText("\b \b");
        } else if (key >= 32 && length < limit) {
            // No terminating zero is stored; the caller must use the returned length.
            buffer[length++] = static_cast<char>(key);
            writeChar(key);
        }
    }
    lineInput = 0;
    writeLineEnd();
    return length;
}
