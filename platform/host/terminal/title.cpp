// The window title: set between frames while the show has something to say, the user's own
// title given back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "terminal.h"
#include "window_title.h"

namespace tty {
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
}  // namespace tty
