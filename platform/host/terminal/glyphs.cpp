// How each code page 437 code is drawn: its glyph, the terminal's line drawing or a stand-in.
#include <climits>
#include <cwchar>

#include "platform/cp437.h"
#include "terminal.h"

namespace tty {
namespace {
bool localeShows(char32_t glyph) {
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    return std::wcrtomb(bytes, static_cast<wchar_t>(glyph), &state) != static_cast<size_t>(-1);
}
}  // namespace

// How each code is drawn: its glyph where the locale can show it, else the terminal's line
// drawing (the alternate character set, which ncurses draws in ASCII where the terminal has
// none), else an ASCII stand-in.
CellGlyph cellGlyphs[256];

void prepareGlyphs() {  // after newterm: the alternate set is known then
    for (int code = 0; code < 256; ++code) {
        uint8_t byte = static_cast<uint8_t>(code);
        char32_t glyph = cp437ToUnicode(byte);
        CellGlyph& drawn = cellGlyphs[code];
        drawn = {static_cast<wchar_t>(glyph), A_NORMAL};
        if (localeShows(glyph)) continue;
        if (char letter = cp437LineDrawing(byte)) {
            chtype line = NCURSES_ACS(letter);
            drawn = {static_cast<wchar_t>(line & A_CHARTEXT), line & A_ATTRIBUTES & ~A_COLOR};
        } else {
            drawn = {static_cast<wchar_t>(cp437AsciiStandIn(byte)), A_NORMAL};
        }
    }
}
}  // namespace tty
