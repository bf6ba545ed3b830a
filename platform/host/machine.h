// The machine around the system: start, end and every way out.
//
// runMachine sets up the host (command words, terminal, timer thread, signal handling), runs the
// program, and on every way out (normal end, Ctrl+C, SIGTERM, SIGHUP, a fatal error) stops the
// timer thread and gives the terminal back. Host words on the command line (/SIM, /TRACE=FILE,
// /LIST) are taken here and never reach the program.
#pragma once

int runMachine(int argc, char** argv, int (*program)());
