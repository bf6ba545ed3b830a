// The machine around the system: start, end and every way out.
//
// runMachine sets up the host (command words, terminal, timer thread, signal handling), runs the
// program, and on every way out (normal end, Ctrl+C, Ctrl+\, SIGTERM, SIGHUP, a fatal error) stops
// the timer thread and gives the terminal back. Host words on the command line (/SIM, /TRACE=FILE,
// /LIST) are taken here and never reach the program; when the program's own words call for the
// help text (wantsHelp), the host words are dropped and only the help text happens. Otherwise the
// show directory (the current one) is first rid of what saves of earlier runs left when they died.
#pragma once

struct MachineProgram {
    bool (*wantsHelp)();  // asked once, with the program's command words in place
    int (*run)();         // the whole run; returns the exit code
};

int runMachine(int argc, char** argv, const MachineProgram& program);
