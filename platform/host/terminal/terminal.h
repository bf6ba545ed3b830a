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
    FILE* output = nullptr;  // ncurses' own descriptor: a pipe to the writer once started
    FILE* input = nullptr;
    int inputFd = -1;
    int cursesFd = -1;
    termios settings{};  // as they were before we started
    bool settingsSaved = false;
    termios programSettings{};  // as ncurses set them (taken again after a suspend)
    bool programSaved = false;
    bool frameOwed = false;  // a frame was dropped while the terminal did not take the last
    bool colours = false;
    bool brightColours = false;  // 16 colours: 8 to 15 are colours of their own, not bold
    bool backgrounds = false;    // enough colour pairs for a background per cell
    bool dim = false;            // the terminal can show text dimmed
    bool dimWithColour = false;  // ... and in colour too (terminfo's ncv does not forbid it)
    bool eightBitMeta = false;   // the locale is 7-bit: a byte with the eighth bit is Alt
    bool tooSmall = false;
    int originRow = 0;  // where text memory's top-left cell is drawn: centred in the terminal
    int originColumn = 0;
    bool drawnOnce = false;
    uint32_t drawnChanges = 0;
    Clock::time_point lastFrame{};
    // Prepared while terminfo is loaded: the closing screen is written after endwin, in light
    // grey on the PC's black like the console, whatever the terminal's own colours.
    std::string clearScreen, closingColours, resetAttributes;
    uint8_t features = 0;  // TerminalFeature bits
    // The window title, for the DMX connection: set and restore, or empty when not shown.
    std::string titleStart, titleEnd, titleSave, titleRestore;
    bool titleShown = false;  // ours is up, the user's is saved
    // Alt keys as ESC and the key: what asks the terminal for them, what gives its mode back.
    std::string altKeysTake, altKeysGiveBack;
    std::string altKeysRenew;  // asks again, without saving the mode again
    bool altKeysTaken = false;
    Clock::time_point altKeysTakenAt{};
    int altKeysRenewals = 0;
    bool multiplexed = false;  // inside tmux or GNU screen
    char titleText[128] = {};
};
extern Terminal terminal;

// terminal.cpp: a terminfo string capability, empty when the terminal has none.
std::string capability(const char* name);

// locale.cpp
void chooseLocale();
bool localeIsSevenBit();

// colours.cpp
void setUpColours();
bool cellLook(uint8_t attribute, attr_t* attributes, short* pair);
std::string colourSequence(const char* capabilityName, int colour);  // setaf, setab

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
void prepareAltKeys();
void takeAltKeys();
void giveBackAltKeys();
void renewAltKeys();
void renewAltKeysAtStart();

// title.cpp
void prepareTitle();
void showTitle();
void restoreTitle();

// suspend.cpp
void suspendTerminal();

// writer.cpp: the way out to the terminal, which never blocks (see there).
bool startWriter(int cursesFd);  // after ncurses has set the terminal's modes
void pumpOutput();               // moves what was written on, as far as the terminal takes it
bool outputWaiting();            // bytes the terminal has not taken yet
bool takeOutputGivenUp();        // bytes were given up and all else is out: draw whole
int writerDescriptor();          // for poll (POLLOUT); -1 without the writer
void flushOutput(int boundMs);   // waits, at most that long, until the terminal took everything
void writeToTerminal(const std::string& bytes, int boundMs);
void endWriter();

// closing_screen.cpp
extern std::string scrolledOut;
void writeAll(int fd, const std::string& bytes);
std::string textUpToCursor();
}  // namespace tty
