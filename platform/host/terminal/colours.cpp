// The PC's attribute bytes as the terminal's colours, or as a monochrome adapter showed them.
#include <string>

#include <curses.h>
#include <term.h>

#include "platform/monochrome.h"
#include "terminal.h"

namespace tty {
namespace {
// DOS colour order (blue before red) to ANSI order (red before blue).
constexpr short ansiColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
}  // namespace

std::string colourSequence(const char* capabilityName, int colour) {
    std::string set = capability(capabilityName);
    if (set.empty()) return {};
    const char* sequence = tiparm(set.c_str(), colour);
    return sequence ? sequence : "";
}

void setUpColours() {
    terminal.dim = (termattrs() & A_DIM) != 0;
    // ncv lists the attributes that cannot be combined with colour; bit 4 is dim (the Linux
    // console's description sets it, and ncurses then drops the dim).
    int noColourVideo = tigetnum(const_cast<char*>("ncv"));
    terminal.dimWithColour = terminal.dim && (noColourVideo < 0 || (noColourVideo & 16) == 0);
    if (!has_colors() || start_color() == ERR) return;
    terminal.colours = true;
    // The PC's black is painted on every cell of the screen; the terminal's own colours (pair 0)
    // are left for the cells around it.
    use_default_colors();
    short background = COLOR_BLACK;
    terminal.brightColours = COLORS >= 16;
    int shades = terminal.brightColours ? 16 : 8;
    terminal.backgrounds = COLOR_PAIRS > shades * shades;
    for (int back = 0; back < (terminal.backgrounds ? shades : 1); ++back)
        for (int fore = 0; fore < shades; ++fore) {
            short foreColour = static_cast<short>(ansiColour[fore % 8] + (fore >= 8 ? 8 : 0));
            short backColour = back == 0
                                   ? background
                                   : static_cast<short>(ansiColour[back % 8] + (back >= 8 ? 8 : 0));
            init_pair(static_cast<short>(1 + back * shades + fore), foreColour, backColour);
        }
}

// An attribute byte as ncurses attributes and colour pair; false when the cell shows nothing
// (black on black without colour).
bool cellLook(uint8_t attribute, attr_t* attributes, short* pair) {
    int fore = attribute & 0x0F;
    int back = attribute >> 4;
    *attributes = A_NORMAL;
    *pair = 0;
    if (!terminal.colours) {
        MonochromeLook look = monochromeLook(attribute);
        if (look.bright) *attributes |= A_BOLD;
        if (look.dim && terminal.dim) *attributes |= A_DIM;
        if (look.underline) *attributes |= A_UNDERLINE;
        if (look.reverse) *attributes |= A_REVERSE;
        return !look.hidden;
    }
    int shades = terminal.brightColours ? 16 : 8;
    if (!terminal.brightColours) {
        // Eight colours: the bright ones bold. Dark grey as bold black would vanish on the
        // black wherever bold is not drawn brighter; dimmed light grey shows it where dim and
        // colour go together. Where they do not (the Linux console, whose bold is the bright
        // colour), dark grey is bold black.
        if (fore == 8 && terminal.dimWithColour) {
            fore = 7;
            *attributes = A_DIM;
        } else if (fore >= 8) {
            *attributes = A_BOLD;
        }
        fore %= 8;
        back %= 8;
    }
    if (!terminal.backgrounds) back = 0;
    *pair = static_cast<short>(1 + back * shades + fore);
    return true;
}
}  // namespace tty
