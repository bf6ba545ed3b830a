// What a terminal can do beyond drawing cells, as terminfo names it: a table of features, each
// with the capabilities that say the terminal has it, and a list of terminal families for
// descriptions that say nothing of any of them. Pure: the terminal hands in terminfo's answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum TerminalFeature : uint8_t {
    // OSC 2 sets the window title, and the title stack (XTWINOPS 22 and 23) keeps the user's.
    // A terminal that cannot give the user's title back gets neither kind of title.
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

// A terminal multiplexer between the program and the terminal, as its environment says (tmux sets
// TMUX, GNU screen sets STY); its TERM names the multiplexer, not the terminal outside. With
// both set (one runs inside the other) none is named: which one is inside cannot be told.
enum class Multiplexer : uint8_t { none, tmux, screen };
Multiplexer multiplexerOf(const char* tmuxVariable, const char* styVariable);

// `sequence` wrapped so that the multiplexer hands it on to the terminal outside: GNU screen
// passes a DCS string's content on, tmux does so for its own DCS ("tmux;", every ESC doubled)
// where its allow-passthrough option is on, and drops it quietly where it is off.
std::string passedThrough(Multiplexer multiplexer, std::string_view sequence);

// The requests that take Alt keys as ESC and the key (xterm's metaSendsEscape, saved first) and
// give the terminal's mode back: to the terminal itself where it has the feature, to the terminal
// outside a multiplexer (which may be an xterm) through the multiplexer; empty where neither.
struct AltKeyRequests {
    std::string take, giveBack;
    std::string renew;  // the mode set again, not saved again (through a multiplexer only)
};
AltKeyRequests altKeyRequests(uint8_t features, Multiplexer multiplexer);

// A character that a terminal sending Alt in the 8-bit form (the key's code plus 80h, as a stock
// xterm does) would send for Alt and a letter or a digit: the program cannot tell it from the
// letter typed, and tells the user how to make Alt send ESC instead.
bool mayBeEightBitAlt(char32_t character);

// A terminfo string without its padding ("$<50>", "$<5*/>"): the delays a slow serial terminal
// needed, which a terminal emulator needs not, and which written as they stand show as text.
std::string withoutPadding(std::string_view capability);
