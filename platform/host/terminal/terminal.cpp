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
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <curses.h>
#include <term.h>

#include "platform/host/host.h"
#include "platform/host/signals.h"
#include "platform/host/way_out.h"
#include "platform/keymap.h"
#include "platform/textmem.h"
#include "terminal.h"
#include "terminal_features.h"

namespace tty {
Terminal terminal;

// Without the padding of a slow serial line: what the program writes itself (the closing
// screen, the title, the modes) goes out as it stands, not through ncurses' output.
std::string capability(const char* name) {
    char* value = tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
    return withoutPadding(value);
}
}  // namespace tty

using namespace tty;

namespace {
constexpr int escapeDelayMs = 25;  // time to tell Esc from Alt+key
// On the way out and into a suspend, how long the terminal may take to read the last bytes
// (leaving the full screen, the closing screen); a terminal that takes nothing loses them.
constexpr int lastBytesMs = 300;

bool startFailed(const char* reason) {
    std::fprintf(stderr, "vlxi: cannot use the terminal: %s\n", reason);
    if (terminal.output) std::fclose(terminal.output);
    terminal.output = nullptr;
    if (terminal.ownTty) std::fclose(terminal.ownTty);
    terminal.ownTty = nullptr;
    return false;
}

bool startCurses() {
    chooseLocale();
    terminal.eightBitMeta = localeIsSevenBit();
    bool inputIsTty = isatty(STDIN_FILENO);
    bool outputIsTty = isatty(STDOUT_FILENO);
    if (!inputIsTty || !outputIsTty) {
        terminal.ownTty = std::fopen("/dev/tty", "r+e");
        if (terminal.ownTty == nullptr) return startFailed(std::strerror(errno));
    }
    terminal.input = inputIsTty ? stdin : terminal.ownTty;
    terminal.inputFd = fileno(terminal.input);
    // ncurses gets a descriptor of its own on the terminal, which the writer takes over.
    terminal.cursesFd = fcntl(fileno(outputIsTty ? stdout : terminal.ownTty), F_DUPFD_CLOEXEC, 3);
    terminal.output = terminal.cursesFd >= 0 ? fdopen(terminal.cursesFd, "w") : nullptr;
    if (terminal.output == nullptr) {
        if (terminal.cursesFd >= 0) close(terminal.cursesFd);
        return startFailed(std::strerror(errno));
    }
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
        if (terminal.settingsSaved) tcsetattr(terminal.inputFd, TCSANOW, &terminal.settings);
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
    terminal.programSaved = tcgetattr(terminal.inputFd, &terminal.programSettings) == 0;
    setUpColours();
    prepareGlyphs();
    terminal.originRow = 0;
    terminal.originColumn = 0;

    terminal.clearScreen = capability("clear");
    if (terminal.clearScreen.empty()) terminal.clearScreen = "\x1b[H\x1b[2J";
    terminal.closingColours = terminal.colours ? colourSequence("setaf", COLOR_WHITE) +
                                                     colourSequence("setab", COLOR_BLACK)
                                               : "";
    terminal.resetAttributes = capability("sgr0");
    prepareTitle();
    prepareAltKeys();
    std::string leave = terminal.resetAttributes + capability("rmkx") + capability("cnorm") +
                        capability("rmcup") + terminal.titleRestore + terminal.altKeysGiveBack;
    if (terminal.settingsSaved)
        armTerminalRescue(terminal.inputFd, terminal.settings, leave.c_str());
    // The modes are set: from here on ncurses writes into the writer's pipe.
    startWriter(terminal.cursesFd);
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
    takeAltKeys();
    drawFrame();
    showTitle();
}

bool terminalActive() {
    return terminal.active;
}

void terminalRender(bool force) {
    if (!terminal.active) return;
    showTitle();
    pumpOutput();
    renewAltKeysAtStart();
    if (!force && (!changePending() || nanosecondsToFrame() > 0)) return;
    drawFrame();
}

void terminalPoll(int64_t timeoutNs) {
    if (!terminal.active) return;
    // While the terminal has not taken the last frame, nothing can be drawn: the wait is for the
    // terminal to take more (or a key, a wake), not for the tick's changes.
    bool backlog = outputWaiting();
    int64_t frame = backlog ? -1 : nanosecondsToFrame();
    if (frame < 0 && !backlog) {
        // Nothing waits to be drawn: the next tick that changes the screen ends the wait, so the
        // terminal follows a step at once. Looked at again for a change made just before.
        wakeOnTextChange(true);
        frame = nanosecondsToFrame();
    }
    if (frame >= 0 && (timeoutNs < 0 || frame < timeoutNs)) timeoutNs = frame;
    constexpr int64_t backlogLookNs = 100 * 1000 * 1000;  // in case the terminal never says
    if (backlog && (timeoutNs < 0 || timeoutNs > backlogLookNs)) timeoutNs = backlogLookNs;
    pollfd watched[3] = {{terminal.inputFd, POLLIN, 0},
                         {wakeupDescriptor(), POLLIN, 0},
                         {backlog ? writerDescriptor() : -1, POLLOUT, 0}};
    timespec timeout = {static_cast<time_t>(timeoutNs / 1000000000),
                        static_cast<long>(timeoutNs % 1000000000)};
    int ready = ppoll(watched, 3, timeoutNs < 0 ? nullptr : &timeout, nullptr);
    wakeOnTextChange(false);
    if (ready < 0) return;  // a signal: its flags are looked at by the caller
    if (watched[1].revents) drainWakeups();
    if (takeResize()) followResize();
    if (takeSuspend()) suspendTerminal();
    if (watched[0].revents & POLLIN) readInput();
    pumpOutput();  // what the terminal can take now: a frame waiting, the bell of a key
    if (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL) && !(watched[0].revents & POLLIN))
        requestStop(SIGHUP);  // the terminal went away: nobody is left to type Alt+Q
}

void terminalEnd(bool leaveScreen) {
    bool wasActive = terminal.active;
    if (wasActive) {
        terminal.active = false;
        restoreTitle();
        giveBackAltKeys();
        endwin();
        flushOutput(lastBytesMs);
        // At once, not after the output drained: a stopped terminal would never let it.
        if (terminal.settingsSaved) tcsetattr(terminal.inputFd, TCSANOW, &terminal.settings);
        disarmTerminalRescue();
        delscreen(terminal.screen);
        terminal.screen = nullptr;
    }
    if (leaveScreen) {
        std::string text = wasActive ? textUpToCursor() : scrolledOut + textUpToCursor();
        // On the terminal, the closing screen replaces what the shell showed; a help text, or
        // output into a file, is the text alone.
        std::fflush(stdout);
        // A terminal that did not take the end of the full screen gets one try, not another wait.
        if (wasActive && isatty(STDOUT_FILENO))
            writeToTerminal(
                terminal.clearScreen + terminal.closingColours + text + terminal.resetAttributes,
                outputWaiting() ? 0 : lastBytesMs);
        else
            writeAll(STDOUT_FILENO, text);
    }
    if (wasActive) {
        endWriter();
        std::fclose(terminal.output);
        terminal.output = nullptr;
    }
    if (terminal.ownTty) {
        std::fclose(terminal.ownTty);
        terminal.ownTty = nullptr;
    }
}
