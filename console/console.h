// The console layer: windows, colour, cursor and line input over text memory and the keyboard.
//
// Screen positions are 1-based. A window confines all writing and clearing; setting one puts
// the cursor at its top-left cell. Writing past the right edge wraps to the next row, past the
// bottom row moves the window's contents up and blanks its bottom row in the current colour.
// Characters 7, 8, 10 and 13 are controls (bell, backspace, line feed, carriage return).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

struct ConsoleState {
    int left, top, right, bottom;  // current window, screen coordinates
    int column, row;               // cursor, screen coordinates
    uint8_t textColor;             // foreground colour 0 .. 15
};

extern ConsoleState console;

constexpr uint8_t black = 0;
constexpr uint8_t lightGrey = 7;
constexpr uint8_t darkGrey = 8;
constexpr uint8_t yellow = 14;
constexpr uint8_t white = 15;

void resetConsole();  // whole screen as window, cursor where the hardware cursor is, colour 7
void setWindow(int left, int top, int right, int bottom);  // ignored unless inside the screen
void setTextColor(uint8_t colour);
void clearWindow();
void goToXY(int column, int row);  // relative to the window; ignored outside it
void writeChar(uint8_t character);
void writeText(std::string_view text);
template <int N>
void writeText(const PString<N>& text) {
    writeText(text.view());
}
void writeLineEnd();                      // carriage return and line feed
void writeLine(std::string_view text);    // the text, then a line end
void writeNumber(long value, int width);  // right-aligned in width columns, like Write(n:w)
void deleteLine();                        // the cursor row; the rows below move up

// Line input with echo: printable characters are echoed, Backspace takes the last one back,
// Esc takes back the whole line, Enter ends it (and writes a line end). Extended keys are
// dropped. The echo never passes the window's right edge. Returns the length stored.
int readLine(char* buffer, int capacity);
extern uint8_t lineInput;  // 1 while readLine reads: a plain key is a character of the line
