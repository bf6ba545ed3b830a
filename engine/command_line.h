// The command line: which port drives the lamps, and the help text.
#pragma once

// Reads the command words. False when the help text was shown: the program is to end.
bool parseCommandLine();
// Whether the command words would show the help text, told without showing it or changing
// anything: the machine asks before it acts on its own words, since the help text wins.
bool commandLineWantsHelp();
