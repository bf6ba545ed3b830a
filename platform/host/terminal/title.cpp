// The window title: set between frames while the show has something to say, the user's own
// title given back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <curses.h>
#include <term.h>

#include "platform/clock.h"
#include "platform/heard_beat.h"
#include "platform/host/output/dmx_output.h"
#include "platform/notice.h"
#include "platform/remote/show_status.h"
#include "terminal.h"
#include "terminal_features.h"
#include "window_title.h"

namespace tty {
namespace {
bool terminfoHas(const char* name) {
    if (tigetflag(const_cast<char*>(name)) > 0) return true;
    return !capability(name).empty();
}
}  // namespace

// A terminal that takes xterm's sequences gets the title by OSC 2, and the user's own comes back
// from the title stack at the end; one with a status line gets it there, cleared at the end.
// tmux and GNU screen keep no title stack: the title there is the window's (or the pane's), not
// the user's, and is emptied at the end, so that no show state is left standing in it.
void prepareTitle() {
    const char* term = getenv("TERM");
    terminal.features = terminalFeatures(term, terminfoHas);
    terminal.multiplexed = multiplexerOf(getenv("TMUX"), getenv("STY")) != Multiplexer::none;
    bool windowTitle =
        terminal.multiplexed ||
        (term && (std::strncmp(term, "screen", 6) == 0 || std::strncmp(term, "tmux", 4) == 0));
    if (terminal.features & xtermTitle) {
        terminal.titleStart = "\x1b]2;";
        terminal.titleEnd = "\x07";
        terminal.titleSave = windowTitle ? "" : "\x1b[22;2t";
        terminal.titleRestore = windowTitle ? "\x1b]2;\x07" : "\x1b[23;2t";
    } else if (terminal.features & statusLineTitle) {
        terminal.titleStart = capability("TS");
        if (terminal.titleStart.empty()) {
            const char* start = tiparm(capability("tsl").c_str(), 0);  // column 0
            terminal.titleStart = start ? start : "";
        }
        terminal.titleEnd = capability("fsl");
        terminal.titleRestore = capability("dsl");
    }
}

namespace {
// Where the terminal has no title, a change of the DMX connection goes to the message line instead,
// as a notice of a few seconds ("DMX universe 1 connected").
void noticeDmxConnection(const ShowSnapshot& show) {
    static DmxConnection told = DmxConnection::off;
    if (show.dmxConnection == told) return;
    told = show.dmxConnection;
    ShowSnapshot dmxAlone;  // the DMX part of the title, alone
    dmxAlone.dmxConnection = show.dmxConnection;
    dmxAlone.dmxUniverse = show.dmxUniverse;
    char title[sizeof terminal.titleText];
    composeWindowTitle(dmxAlone, title, sizeof title);
    std::string_view text = title;
    if (text.starts_with("vlxi: ")) text.remove_prefix(6);
    if (!text.empty()) postHostNotice(text);
}

// Where the terminal has no title, a change of the Link part goes to the message line instead
// ("Link 120.0 BPM, 1 peer", "Link off").
void noticeLink(const ShowStatus& status) {
    static char told[64] = "";
    char text[sizeof told];
    composeLinkNotice(status, text, sizeof text);
    if (std::strcmp(text, told) == 0) return;
    std::memcpy(told, text, sizeof told);
    if (text[0] != '\0') postHostNotice(text);
}

// On every terminal: Link on with no peer for a few seconds says how peers are found.
void hintLinkPeers(const ShowStatus& status) {
    static LinkHint hint;
    if (linkHintDue(hint, status, clockNanoseconds())) postHostNotice(linkPeersHintText);
}

// Likewise a change of the heard beat's state (not of its level or tempo alone): the title's own
// listening part, "Listening off" once it was on.
void noticeListening(const ShowStatus& status) {
    static uint8_t told = 0;
    static bool toldOn = false;
    if (status.heardState == told && status.listenOn == toldOn) return;
    constexpr auto noInput = static_cast<uint8_t>(HeardState::noInput);
    bool inputChange = status.heardState == noInput || (told == noInput && toldOn);
    told = status.heardState;
    toldOn = status.listenOn;
    if (!status.listenOn) {
        if (status.listenUsed) postHostNotice("Listening off");
        return;
    }
    // An input lost or back is told in the listener's own words (the problem, the input back),
    // which this notice would replace.
    if (inputChange) return;
    ShowSnapshot alone;  // the listening part only
    alone.status.listenOn = true;
    alone.status.heardState = status.heardState;
    alone.status.heardCentiBpm = status.heardCentiBpm;
    alone.status.heardConfidence = status.heardConfidence;
    alone.status.heardBarsLeft = status.heardBarsLeft;
    alone.status.heardLevelDb = status.heardLevelDb;
    alone.status.heardClipping = status.heardClipping;
    char title[sizeof terminal.titleText];
    composeWindowTitle(alone, title, sizeof title);
    std::string_view text = title;
    if (text.starts_with("vlxi: ")) text.remove_prefix(6);
    if (!text.empty()) postHostNotice(text);
}
}  // namespace

// Written between frames, so never into the middle of one of ncurses' sequences.
void showTitle() {
    ShowSnapshot show = readShowSnapshot(dmxConnection(), dmxUniverse());
    if (terminal.titleStart.empty()) {
        noticeDmxConnection(show);
        noticeLink(show.status);
        hintLinkPeers(show.status);
        noticeListening(show.status);
        return;
    }
    hintLinkPeers(show.status);
    char title[sizeof terminal.titleText];
    composeWindowTitle(show, title, sizeof title);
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
}  // namespace tty
