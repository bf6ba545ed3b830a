// The terminal's parts, for each other: the record they share and the procedures one part calls
// in another. Only platform/host/terminal includes this; the rest of the host calls host.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <curses.h>
#include <termios.h>

namespace tty {
using Clock = std::chrono::steady_clock;

struct Terminal {
    bool active = false;
    bool wasStarted = false;
    SCREEN* screen = nullptr;
    FILE* ownTty = nullptr;  // /dev/tty, opened when standard input or output is not the terminal
    FILE* output = nullptr;
    FILE* input = nullptr;
    int inputFd = -1;
    termios settings{};  // as they were before we started
    bool settingsSaved = false;
    bool colours = false;
    bool brightColours = false;  // 16 colours: 8 to 15 are colours of their own, not bold
    bool backgrounds = false;    // enough colour pairs for a background per cell
    bool dim = false;            // the terminal can show text dimmed
    bool tooSmall = false;
    int originRow = 0;  // where text memory's top-left cell is drawn: centred in the terminal
    int originColumn = 0;
    bool drawnOnce = false;
    uint32_t drawnChanges = 0;
    Clock::time_point lastFrame{};
    // Prepared while terminfo is loaded: the closing screen is written after endwin.
    std::string clearScreen, lightGrey, resetAttributes;
    uint8_t features = 0;  // TerminalFeature bits
    // The window title, for the DMX link: set and restore, or empty when not shown.
    std::string titleStart, titleEnd, titleSave, titleRestore;
    bool titleShown = false;  // ours is up, the user's is saved
    char titleText[128] = {};
};
extern Terminal terminal;

// terminal.cpp: a terminfo string capability, empty when the terminal has none.
std::string capability(const char* name);

// locale.cpp
void chooseLocale();

// colours.cpp
void setUpColours();
bool cellLook(uint8_t attribute, attr_t* attributes, short* pair);
std::string foregroundSequence(int colour);

// glyphs.cpp
struct CellGlyph {
    wchar_t character;
    attr_t extra;  // A_ALTCHARSET for line drawing
};
extern CellGlyph cellGlyphs[256];
void prepareGlyphs();

// cells.cpp
extern bool shownCellsValid;
void drawFrame();
bool changePending();
int64_t nanosecondsToFrame();
void followResize();

// keys.cpp
void readInput();

// title.cpp
void prepareTitle();
void showTitle();
void restoreTitle();

// suspend.cpp
void suspendTerminal();

// closing_screen.cpp
extern std::string scrolledOut;
void writeAll(int fd, const std::string& bytes);
std::string textUpToCursor();
}  // namespace tty
