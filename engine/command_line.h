// The command line: which port drives the lamps, and the help text.
#pragma once

// Reads the command words. False when the help text was shown: the program is to end.
bool parseCommandLine();
