// The orderly ways out of the host machine, taken on the foreground thread.
#pragma once

// A stop request (Ctrl+C, Ctrl+\, SIGTERM, SIGHUP): the timer thread stops, the terminal is given
// back as it was, and the process ends with 128 + the signal's number. Prints nothing.
[[noreturn]] void leaveOnSignal(int signal);

// The machine cannot go on (no terminal to run on): the timer thread stops and the process ends
// with this code, after the reason was said on standard error.
[[noreturn]] void leaveWithCode(int code);
