// What a terminal can do beyond drawing cells, as terminfo names it: a table of features, each
// with the capabilities that say the terminal has it, and a list of terminal families for
// descriptions that say nothing of any of them. Pure: the terminal hands in terminfo's answers.
#pragma once

#include <cstdint>

enum TerminalFeature : uint8_t {
    // OSC 2 sets the window title, and the title stack (XTWINOPS 22 and 23) keeps the user's.
    xtermTitle = 1 << 0,
    // terminfo's status line (tsl, or TS without a column, up to fsl; dsl clears it) is the title.
    statusLineTitle = 1 << 1,
    // Alt keys as ESC and the key on request (xterm's metaSendsEscape, DEC private mode 1036),
    // with the mode saved and restored (XTSAVE, XTRESTORE).
    metaSendsEscape = 1 << 2,
};

// Whether the terminal's description has this capability (a boolean that is set, or a string).
using HasCapability = bool (*)(const char* name);

// The features of the terminal named `term` (TERM, may be null) as a set of TerminalFeature bits.
uint8_t terminalFeatures(const char* term, HasCapability has);
