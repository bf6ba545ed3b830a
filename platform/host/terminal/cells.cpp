// Text memory onto the terminal: each frame draws the cells that changed, centred, and only
// when the change counter moved, at most about 60 times a second.
#include <sys/ioctl.h>

#include <chrono>
#include <cstdio>

#include "platform/host/host.h"
#include "platform/textmem.h"
#include "terminal.h"

namespace tty {
namespace {
constexpr auto frameTime = std::chrono::milliseconds(16);  // about 60 frames a second

// What the last frame put into ncurses' screen, so that a frame touches only the cells that
// changed (most frames change just the lamp mirror). Cleared whenever ncurses' screen was.
uint16_t shownCells[screenRows][screenColumns];

void drawCell(int row, int column, TextCell cell) {
    attr_t attributes;
    short pair;
    const CellGlyph& glyph =
        cellGlyphs[cellLook(cell.attribute, &attributes, &pair) ? cell.character
                                                                : static_cast<uint8_t>(' ')];
    wchar_t text[2] = {glyph.character, L'\0'};
    cchar_t drawn;
    setcchar(&drawn, text, attributes | glyph.extra, pair, nullptr);
    // The bottom-right cell of the terminal is drawn too; ncurses only reports that the cursor
    // could not move on from it.
    mvadd_wch(terminal.originRow + row - 1, terminal.originColumn + column - 1, &drawn);
}

void drawTextMemory() {
    for (int row = 1; row <= screenRows; ++row)
        for (int column = 1; column <= screenColumns; ++column) {
            TextCell cell = readTextCell(column, row);
            uint16_t word = static_cast<uint16_t>(cell.attribute << 8 | cell.character);
            uint16_t& shown = shownCells[row - 1][column - 1];
            if (shownCellsValid && shown == word) continue;
            shown = word;
            drawCell(row, column, cell);
        }
    shownCellsValid = true;
    int column = hardwareCursorColumn();
    int row = hardwareCursorRow();
    if (column < 1) column = 1;
    if (column > screenColumns) column = screenColumns;
    if (row < 1) row = 1;
    if (row > screenRows) row = screenRows;
    move(terminal.originRow + row - 1, terminal.originColumn + column - 1);
}

// While it shows, keys are not acted on (readInput): nobody sees what they would change.
void drawSizeMessage() {
    erase();
    shownCellsValid = false;
    char message[128];
    std::snprintf(message, sizeof message,
                  "vlxi needs a terminal of at least %d x %d; this one is %d x %d", screenColumns,
                  screenRows, COLS, LINES);
    mvaddstr(0, 0, message);
    mvaddstr(getcury(stdscr) + 1, 0, "Keys are ignored until it is larger; Ctrl+C ends vlxi.");
}

// The screen's place in the terminal: centred, the cells around it cleared.
void placeScreen() {
    int row = (LINES - screenRows) / 2;
    int column = (COLS - screenColumns) / 2;
    if (row == terminal.originRow && column == terminal.originColumn) return;
    terminal.originRow = row;
    terminal.originColumn = column;
    erase();
    shownCellsValid = false;
}
}  // namespace

bool shownCellsValid = false;

// A terminal that has not taken the last frame gets no new one: this one is dropped and owed,
// drawn once the terminal has taken everything. Bytes given up on the way mean the terminal may
// show anything: the next frame is drawn whole, after CAN ends any sequence left unfinished.
void drawFrame() {
    pumpOutput();
    if (outputWaiting()) {
        terminal.frameOwed = true;
        return;
    }
    if (takeOutputGivenUp()) {
        std::fputs("\x18", terminal.output);
        terminal.titleText[0] = '\0';
        erase();
        shownCellsValid = false;
        clearok(curscr, TRUE);
    }
    terminal.frameOwed = false;
    terminal.drawnChanges = textChangeCount();  // first, so a change while drawing shows next
    terminal.tooSmall = COLS < screenColumns || LINES < screenRows;
    if (!terminal.tooSmall) placeScreen();
    if (terminal.tooSmall)
        drawSizeMessage();
    else
        drawTextMemory();
    wnoutrefresh(stdscr);
    doupdate();
    pumpOutput();
    terminal.drawnOnce = true;
    terminal.lastFrame = Clock::now();
}

bool changePending() {
    return terminal.frameOwed || !terminal.drawnOnce || textChangeCount() != terminal.drawnChanges;
}

// From now until a pending change may be drawn; -1 when nothing waits to be drawn.
int64_t nanosecondsToFrame() {
    if (!terminal.active || !changePending()) return -1;
    auto due = terminal.lastFrame + frameTime - Clock::now();
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(due).count();
    return ns > 0 ? ns : 0;
}

void followResize() {
    winsize size{};
    if (ioctl(terminal.inputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resize_term(size.ws_row, size.ws_col);
    erase();
    shownCellsValid = false;
    clearok(curscr, TRUE);  // the terminal may have kept anything: draw every cell again
    drawFrame();
    renewAltKeys();
}
}  // namespace tty
