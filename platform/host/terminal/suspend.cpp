// Ctrl+Z: the terminal given back, the process stopped as the shell's job, everything taken again.
#include <signal.h>
#include <termios.h>

#include <cstdio>
#include <cstring>

#include <curses.h>

#include "terminal.h"

namespace tty {
// Ctrl+Z: the terminal is given back as it was (screen, modes, settings, the user's window
// title, its Alt key mode), the process stops as the shell's job, and on its way back everything is
// taken again and drawn whole. The stop is the terminal's own SIGTSTP, so a process that no shell
// could continue (an orphaned process group) is not stopped, as the kernel decides.
void suspendTerminal() {
    restoreTitle();
    giveBackAltKeys();
    endwin();
    flushOutput(300);  // the shell's prompt comes after the full screen has gone
    if (terminal.settingsSaved) tcsetattr(terminal.inputFd, TCSANOW, &terminal.settings);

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
    // ncurses takes its modes on its own descriptor, which is the writer's pipe by now: they are
    // put back on the terminal here.
    if (terminal.programSaved) tcsetattr(terminal.inputFd, TCSANOW, &terminal.programSettings);

    takeAltKeys();   // the mode as the shell left it is the one to give back next time
    followResize();  // ncurses takes its modes again with the first frame after endwin
    showTitle();
}
}  // namespace tty
