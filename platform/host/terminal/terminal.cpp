// The terminal: shows text memory on an ncursesw screen and turns what is typed into BIOS key
// codes. The only user of ncurses.
//
// Text memory is the truth; the screen is drawn from it whole into ncurses' buffer and flushed
// once, only when its change counter moved, and at most once a frame, so the lamps keep moving
// during every wait of the program and an idle program writes nothing. With DMX output on, the
// window title says whether olad takes the frames: the 80 x 25 screen has no room to spare.
//
// Every cell of the 80 x 25 screen is painted on the PC's black, centred in a larger terminal
// (the rest in the terminal's own colours). Without colour, the attributes are shown as a
// monochrome adapter showed them; where the locale has no glyph for a code, the terminal's line
// drawing or an ASCII character stands in.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <curses.h>
#include <term.h>

#include "platform/cp437.h"
#include "platform/host/host.h"
#include "platform/host/signals.h"
#include "platform/host/way_out.h"
#include "platform/keymap.h"
#include "platform/monochrome.h"
#include "platform/textmem.h"
#include "window_title.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto frameTime = std::chrono::milliseconds(16);  // about 60 frames a second
constexpr int escapeDelayMs = 25;                          // time to tell Esc from Alt+key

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
    // The window title, for the DMX link: set and restore, or empty when not shown.
    std::string titleStart, titleEnd, titleSave, titleRestore;
    bool titleShown = false;  // ours is up, the user's is saved
    char titleText[128] = {};
};
Terminal terminal;

// DOS colour order (blue before red) to ANSI order (red before blue).
constexpr short ansiColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

std::string capability(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    return value;
}

std::string foregroundSequence(int colour) {
    std::string setaf = capability("setaf");
    if (setaf.empty()) return {};
    const char* sequence = tiparm(setaf.c_str(), colour);
    return sequence ? sequence : "";
}

// The locale the environment asks for (LC_ALL, else LC_CTYPE, else LANG), or null for none.
const char* requestedLocale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return nullptr;
}

bool namesUtf8(const char* locale) {
    std::string name;
    for (const char* c = locale; *c; ++c)
        if (*c != '-') name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    return name.find("utf8") != std::string::npos;
}

// The glyphs want a UTF-8 locale. A process that was given no locale at all gets C.UTF-8, the
// way every terminal of today is set up, and so does one that asked for a UTF-8 locale this
// machine lacks (its terminal speaks UTF-8 all the same). A locale that is there is kept, the C
// locale too, and the glyphs it cannot show get stand-ins (prepareGlyphs).
void chooseLocale() {
    bool found = setlocale(LC_ALL, "") != nullptr;
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    const char* requested = requestedLocale();
    if (requested == nullptr || (!found && namesUtf8(requested))) setlocale(LC_CTYPE, "C.UTF-8");
}

// How each code is drawn: its glyph where the locale can show it, else the terminal's line
// drawing (the alternate character set, which ncurses draws in ASCII where the terminal has
// none), else an ASCII stand-in.
struct CellGlyph {
    wchar_t character;
    attr_t extra;  // A_ALTCHARSET for line drawing
};
CellGlyph cellGlyphs[256];

bool localeShows(char32_t glyph) {
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    return std::wcrtomb(bytes, static_cast<wchar_t>(glyph), &state) != static_cast<size_t>(-1);
}

void prepareGlyphs() {  // after newterm: the alternate set is known then
    for (int code = 0; code < 256; ++code) {
        uint8_t byte = static_cast<uint8_t>(code);
        char32_t glyph = cp437ToUnicode(byte);
        CellGlyph& drawn = cellGlyphs[code];
        drawn = {static_cast<wchar_t>(glyph), A_NORMAL};
        if (localeShows(glyph)) continue;
        if (char letter = cp437LineDrawing(byte)) {
            chtype line = NCURSES_ACS(letter);
            drawn = {static_cast<wchar_t>(line & A_CHARTEXT), line & A_ATTRIBUTES & ~A_COLOR};
        } else {
            drawn = {static_cast<wchar_t>(cp437AsciiStandIn(byte)), A_NORMAL};
        }
    }
}

void setUpColours() {
    terminal.dim = (termattrs() & A_DIM) != 0;
    if (!has_colors() || start_color() == ERR) return;
    terminal.colours = true;
    // The PC's black is painted on every cell of the screen; the terminal's own colours (pair 0)
    // are left for the cells around it.
    use_default_colors();
    short background = COLOR_BLACK;
    terminal.brightColours = COLORS >= 16;
    int shades = terminal.brightColours ? 16 : 8;
    terminal.backgrounds = COLOR_PAIRS > shades * shades;
    for (int back = 0; back < (terminal.backgrounds ? shades : 1); ++back)
        for (int fore = 0; fore < shades; ++fore) {
            short foreColour = static_cast<short>(ansiColour[fore % 8] + (fore >= 8 ? 8 : 0));
            short backColour = back == 0
                                   ? background
                                   : static_cast<short>(ansiColour[back % 8] + (back >= 8 ? 8 : 0));
            init_pair(static_cast<short>(1 + back * shades + fore), foreColour, backColour);
        }
}

// An attribute byte as ncurses attributes and colour pair; false when the cell shows nothing
// (black on black without colour).
bool cellLook(uint8_t attribute, attr_t* attributes, short* pair) {
    int fore = attribute & 0x0F;
    int back = attribute >> 4;
    *attributes = A_NORMAL;
    *pair = 0;
    if (!terminal.colours) {
        MonochromeLook look = monochromeLook(attribute);
        if (look.bright) *attributes |= A_BOLD;
        if (look.dim && terminal.dim) *attributes |= A_DIM;
        if (look.underline) *attributes |= A_UNDERLINE;
        if (look.reverse) *attributes |= A_REVERSE;
        return !look.hidden;
    }
    int shades = terminal.brightColours ? 16 : 8;
    if (!terminal.brightColours) {
        // Eight colours: the bright ones bold. Dark grey as bold black would vanish on the
        // black wherever bold is not drawn brighter; dimmed light grey shows it.
        if (fore == 8 && terminal.dim) {
            fore = 7;
            *attributes = A_DIM;
        } else if (fore >= 8) {
            *attributes = A_BOLD;
        }
        fore %= 8;
        back %= 8;
    }
    if (!terminal.backgrounds) back = 0;
    *pair = static_cast<short>(1 + back * shades + fore);
    return true;
}

// What the last frame put into ncurses' screen, so that a frame touches only the cells that
// changed (most frames change just the lamp mirror). Cleared whenever ncurses' screen was.
uint16_t shownCells[screenRows][screenColumns];
bool shownCellsValid = false;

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

void drawFrame() {
    terminal.drawnChanges = textChangeCount();  // first, so a change while drawing shows next
    terminal.tooSmall = COLS < screenColumns || LINES < screenRows;
    if (!terminal.tooSmall) placeScreen();
    if (terminal.tooSmall)
        drawSizeMessage();
    else
        drawTextMemory();
    wnoutrefresh(stdscr);
    doupdate();
    terminal.drawnOnce = true;
    terminal.lastFrame = Clock::now();
}

bool changePending() {
    return !terminal.drawnOnce || textChangeCount() != terminal.drawnChanges;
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
}

struct KeyRow {
    int cursesKey;
    TerminalKey key;
};
constexpr KeyRow cursesKeys[] = {
    {KEY_ENTER, TerminalKey::enter},
    {KEY_BACKSPACE, TerminalKey::backspace},
    {KEY_UP, TerminalKey::up},
    {KEY_DOWN, TerminalKey::down},
    {KEY_LEFT, TerminalKey::left},
    {KEY_RIGHT, TerminalKey::right},
    {KEY_HOME, TerminalKey::home},
    {KEY_END, TerminalKey::end},
    {KEY_PPAGE, TerminalKey::pageUp},
    {KEY_NPAGE, TerminalKey::pageDown},
    {KEY_IC, TerminalKey::insert},
    {KEY_DC, TerminalKey::del},
    {KEY_BTAB, TerminalKey::backTab},
    {KEY_F(1), TerminalKey::f1},
    {KEY_F(2), TerminalKey::f2},
    {KEY_F(3), TerminalKey::f3},
    {KEY_F(4), TerminalKey::f4},
    {KEY_F(5), TerminalKey::f5},
    {KEY_F(6), TerminalKey::f6},
    {KEY_F(7), TerminalKey::f7},
    {KEY_F(8), TerminalKey::f8},
    {KEY_F(9), TerminalKey::f9},
    {KEY_F(10), TerminalKey::f10},
    // The keypad's corners, and the names some terminals give Home and End.
    {KEY_A1, TerminalKey::home},
    {KEY_A3, TerminalKey::pageUp},
    {KEY_C1, TerminalKey::end},
    {KEY_C3, TerminalKey::pageDown},
    {KEY_FIND, TerminalKey::home},
    {KEY_SELECT, TerminalKey::end},
};

void readInput() {
    wint_t input;
    int kind;
    while ((kind = get_wch(&input)) != ERR) {
        if (kind == KEY_CODE_YES && input == KEY_RESIZE) {
            followResize();
            continue;
        }
        // The too-small notice hides the screen: a key would act unseen, so it is dropped, with
        // the terminal's bell for an answer. Ctrl+C, SIGTERM and SIGHUP are signals and end the
        // program all the same.
        if (terminal.tooSmall) {
            resetDecoder();
            beep();
            continue;
        }
        if (kind == KEY_CODE_YES) {
            for (const KeyRow& row : cursesKeys)
                if (row.cursesKey == static_cast<int>(input)) {
                    decodeKey(row.key);
                    break;
                }
            continue;  // keys without a PC code are dropped
        }
        decodeCharacter(static_cast<char32_t>(input));
    }
    endOfInput();
}

void writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n > 0)
            written += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

void appendCell(std::string& text, uint8_t character) {
    char bytes[4];
    int length = encodeUtf8(cp437ToUnicode(character), bytes);
    text.append(bytes, static_cast<size_t>(length));
}

bool isBlank(uint8_t character) {
    return character == ' ' || character == 0;
}

// Rows that scrolled off the top before any terminal showed the screen: standard output is a
// teletype then, and keeps them.
std::string scrolledOut;
constexpr size_t scrolledOutLimit = 1 << 20;

void appendRow(std::string& text, int row) {
    int last = screenColumns;
    while (last >= 1 && isBlank(readTextCell(last, row).character)) --last;
    for (int column = 1; column <= last; ++column)
        appendCell(text, readTextCell(column, row).character);
    text += '\n';
}

void keepScrolledOutRow() {
    if (terminal.wasStarted || scrolledOut.size() > scrolledOutLimit) return;
    appendRow(scrolledOut, 1);
}

struct ScrollOutTap {
    ScrollOutTap() { setScrollOutTap(keepScrolledOutRow); }
} scrollOutTap;

// Rows 1 to the cursor's row as lines: the rows above in full without trailing blanks, the
// cursor's row up to the cursor, so the terminal's own cursor ends where the program's stood.
std::string textUpToCursor() {
    int cursorRow = hardwareCursorRow();
    int cursorColumn = hardwareCursorColumn();
    if (cursorRow < 1) cursorRow = 1;
    if (cursorRow > screenRows) cursorRow = screenRows;
    if (cursorColumn < 1) cursorColumn = 1;
    if (cursorColumn > screenColumns + 1) cursorColumn = screenColumns + 1;
    std::string text;
    for (int row = 1; row < cursorRow; ++row) appendRow(text, row);
    for (int column = 1; column < cursorColumn; ++column)
        appendCell(text, readTextCell(column, cursorRow).character);
    return text;
}

// Terminals of the xterm family take a window title by OSC 2 and keep a stack of titles, so the
// user's own title comes back at the end; terminfo's status line, where it has one, otherwise.
void prepareTitle() {
    const char* name = getenv("TERM");
    std::string term = name ? name : "";
    for (const char* family : {"xterm", "rxvt", "screen", "tmux", "alacritty", "foot", "kitty",
                               "vte", "gnome", "konsole", "st-", "wezterm"}) {
        if (term.rfind(family, 0) == 0) {
            terminal.titleStart = "\x1b]2;";
            terminal.titleEnd = "\x07";
            terminal.titleSave = "\x1b[22;2t";
            terminal.titleRestore = "\x1b[23;2t";
            return;
        }
    }
    terminal.titleStart = capability("tsl");
    terminal.titleEnd = capability("fsl");
    terminal.titleRestore = capability("dsl");
    if (terminal.titleEnd.empty()) terminal.titleStart.clear();
}

// Written between frames, so never into the middle of one of ncurses' sequences.
void showTitle() {
    if (terminal.titleStart.empty()) return;
    char title[sizeof terminal.titleText];
    composeWindowTitle(title, sizeof title);
    if (std::strcmp(title, terminal.titleText) == 0) return;
    std::memcpy(terminal.titleText, title, sizeof title);
    std::string bytes;
    if (title[0] == '\0') {
        bytes = terminal.titleRestore;
        terminal.titleShown = false;
    } else {
        if (!terminal.titleShown) bytes = terminal.titleSave;
        bytes += terminal.titleStart + title + terminal.titleEnd;
        terminal.titleShown = true;
    }
    std::fputs(bytes.c_str(), terminal.output);
    std::fflush(terminal.output);
}

void restoreTitle() {
    terminal.titleText[0] = '\0';
    if (!terminal.titleShown) return;
    std::fputs(terminal.titleRestore.c_str(), terminal.output);
    std::fflush(terminal.output);
    terminal.titleShown = false;
}

// Ctrl+Z: the terminal is given back as it was (screen, modes, settings, the user's window
// title), the process stops as the shell's job, and on its way back everything is taken again
// and drawn whole. The stop is the terminal's own SIGTSTP, so a process that no shell could
// continue (an orphaned process group) is not stopped, as the kernel decides.
void suspendTerminal() {
    restoreTitle();
    endwin();
    std::fflush(terminal.output);
    if (terminal.settingsSaved) tcsetattr(terminal.inputFd, TCSADRAIN, &terminal.settings);

    struct sigaction defaultAction;
    struct sigaction previous;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(SIGTSTP, &defaultAction, &previous);
    sigset_t stop, mask;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);  // to this thread, where it is blocked: it waits for the unblocking
    pthread_sigmask(SIG_UNBLOCK, &stop, &mask);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);  // continued (or never stopped)
    sigaction(SIGTSTP, &previous, nullptr);

    followResize();  // ncurses takes its modes again with the first frame after endwin
    showTitle();
}

bool startFailed(const char* reason) {
    std::fprintf(stderr, "vlxi: cannot use the terminal: %s\n", reason);
    if (terminal.ownTty) std::fclose(terminal.ownTty);
    terminal.ownTty = nullptr;
    return false;
}

bool startCurses() {
    chooseLocale();
    bool inputIsTty = isatty(STDIN_FILENO);
    bool outputIsTty = isatty(STDOUT_FILENO);
    if (!inputIsTty || !outputIsTty) {
        terminal.ownTty = std::fopen("/dev/tty", "r+e");
        if (terminal.ownTty == nullptr) return startFailed(std::strerror(errno));
    }
    terminal.input = inputIsTty ? stdin : terminal.ownTty;
    terminal.output = outputIsTty ? stdout : terminal.ownTty;
    terminal.inputFd = fileno(terminal.input);
    terminal.settingsSaved = tcgetattr(terminal.inputFd, &terminal.settings) == 0;

    set_escdelay(escapeDelayMs);
    terminal.screen = newterm(nullptr, terminal.output, terminal.input);
    if (terminal.screen == nullptr) {
        const char* name = getenv("TERM");
        char reason[160];
        std::snprintf(reason, sizeof reason, "no terminal description for TERM=%s",
                      name ? name : "(unset)");
        return startFailed(reason);
    }
    set_term(terminal.screen);
    shownCellsValid = false;
    // Keys are read between frames; a frame need not look for typed-ahead input while it is sent.
    typeahead(-1);
    if (capability("cup").empty()) {
        endwin();
        delscreen(terminal.screen);
        terminal.screen = nullptr;
        if (terminal.settingsSaved) tcsetattr(terminal.inputFd, TCSADRAIN, &terminal.settings);
        const char* name = getenv("TERM");
        char reason[160];
        std::snprintf(reason, sizeof reason, "TERM=%s cannot place the cursor",
                      name ? name : "(unset)");
        return startFailed(reason);
    }
    cbreak();  // Ctrl+C stays a signal
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    curs_set(1);
    // Ctrl+S and Ctrl+Q are keys (19 and 17) as on the PC, not flow control: a stopped output
    // would stop the foreground in the middle of a frame.
    termios mode;
    if (tcgetattr(terminal.inputFd, &mode) == 0) {
        mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
        tcsetattr(terminal.inputFd, TCSANOW, &mode);
        def_prog_mode();
    }
    setUpColours();
    prepareGlyphs();
    terminal.originRow = 0;
    terminal.originColumn = 0;

    terminal.clearScreen = capability("clear");
    if (terminal.clearScreen.empty()) terminal.clearScreen = "\x1b[H\x1b[2J";
    terminal.lightGrey = terminal.colours ? foregroundSequence(7) : "";
    terminal.resetAttributes = capability("sgr0");
    prepareTitle();
    std::string leave = terminal.resetAttributes + capability("rmkx") + capability("cnorm") +
                        capability("rmcup") + terminal.titleRestore;
    if (terminal.settingsSaved)
        armTerminalRescue(terminal.inputFd, terminal.settings, leave.c_str());
    return true;
}
}  // namespace

void terminalStart() {
    if (terminal.active || terminal.wasStarted) return;
    terminal.wasStarted = true;
    scrolledOut.clear();  // the full screen takes over from the teletype
    if (!startCurses()) leaveWithCode(1);
    terminal.active = true;
    resetDecoder();
    drawFrame();
    showTitle();
}

bool terminalActive() {
    return terminal.active;
}

void terminalRender(bool force) {
    if (!terminal.active) return;
    showTitle();
    if (!force && (!changePending() || nanosecondsToFrame() > 0)) return;
    drawFrame();
}

void terminalPoll(int64_t timeoutNs) {
    if (!terminal.active) return;
    int64_t frame = nanosecondsToFrame();
    if (frame < 0) {
        // Nothing waits to be drawn: the next tick that changes the screen ends the wait, so the
        // terminal follows a step at once. Looked at again for a change made just before.
        wakeOnTextChange(true);
        frame = nanosecondsToFrame();
    }
    if (frame >= 0 && (timeoutNs < 0 || frame < timeoutNs)) timeoutNs = frame;
    pollfd watched[2] = {{terminal.inputFd, POLLIN, 0}, {wakeupDescriptor(), POLLIN, 0}};
    nfds_t count = watched[1].fd >= 0 ? 2 : 1;
    timespec timeout = {static_cast<time_t>(timeoutNs / 1000000000),
                        static_cast<long>(timeoutNs % 1000000000)};
    int ready = ppoll(watched, count, timeoutNs < 0 ? nullptr : &timeout, nullptr);
    wakeOnTextChange(false);
    if (ready < 0) return;  // a signal: its flags are looked at by the caller
    if (count == 2 && watched[1].revents) drainWakeups();
    if (takeResize()) followResize();
    if (takeSuspend()) suspendTerminal();
    if (watched[0].revents & POLLIN) readInput();
    if (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL) && !(watched[0].revents & POLLIN))
        requestStop(SIGHUP);  // the terminal went away: nobody is left to type Alt+Q
}

void terminalEnd(bool leaveScreen) {
    bool wasActive = terminal.active;
    if (wasActive) {
        terminal.active = false;
        restoreTitle();
        endwin();
        std::fflush(terminal.output);
        if (terminal.settingsSaved) tcsetattr(terminal.inputFd, TCSADRAIN, &terminal.settings);
        disarmTerminalRescue();
        delscreen(terminal.screen);
        terminal.screen = nullptr;
    }
    if (leaveScreen) {
        std::string text = wasActive ? textUpToCursor() : scrolledOut + textUpToCursor();
        // On the terminal, the closing screen replaces what the shell showed; a help text, or
        // output into a file, is the text alone.
        if (wasActive && isatty(STDOUT_FILENO))
            text = terminal.clearScreen + terminal.lightGrey + text + terminal.resetAttributes;
        std::fflush(stdout);
        writeAll(STDOUT_FILENO, text);
    }
    if (terminal.ownTty) {
        std::fclose(terminal.ownTty);
        terminal.ownTty = nullptr;
    }
}
