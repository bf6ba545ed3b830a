// A text attribute byte on a screen without colour, the way a monochrome adapter showed it: a
// bright foreground bright, blue on black (the adapter's underline attribute) underlined, a light
// background as reverse video, black on black not at all. Dark grey, which that adapter did not
// show, is dim, so that frames and numbers stay visible while the bright colours stand out.
#pragma once

#include <cstdint>

struct MonochromeLook {
    bool hidden;     // black on black: nothing shows
    bool bright;     // foreground 9 .. 15 (white, yellow, ...)
    bool dim;        // foreground 8, dark grey
    bool underline;  // foreground 1 or 9 on black
    bool reverse;    // any background but black
};

MonochromeLook monochromeLook(uint8_t attribute);
