// The monochrome adapter's rules, as one function of the attribute byte.
#include "monochrome.h"

MonochromeLook monochromeLook(uint8_t attribute) {
    int fore = attribute & 0x0F;
    int back = attribute >> 4;
    MonochromeLook look{};
    look.reverse = back != 0;
    look.hidden = fore == 0 && back == 0;
    look.bright = fore >= 9;
    look.dim = fore == 8;
    look.underline = (fore & 7) == 1 && back == 0;
    return look;
}
