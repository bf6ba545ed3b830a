// The locale the terminal is read and written in: the glyphs want UTF-8.
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "terminal.h"

namespace tty {
namespace {
// The locale the environment asks for (LC_ALL, else LC_CTYPE, else LANG), or null for none.
const char* requestedLocale() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(variable);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return nullptr;
}

bool namesUtf8(const char* locale) {
    std::string name;
    for (const char* c = locale; *c; ++c)
        if (*c != '-') name += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    return name.find("utf8") != std::string::npos;
}
}  // namespace

// The glyphs want a UTF-8 locale. A process that was given no locale at all gets C.UTF-8, the
// way every terminal of today is set up, and so does one that asked for a UTF-8 locale this
// machine lacks (its terminal speaks UTF-8 all the same). A locale that is there is kept, the C
// locale too, and the glyphs it cannot show get stand-ins (prepareGlyphs).
void chooseLocale() {
    bool found = setlocale(LC_ALL, "") != nullptr;
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    const char* requested = requestedLocale();
    if (requested == nullptr || (!found && namesUtf8(requested))) setlocale(LC_CTYPE, "C.UTF-8");
}

// A locale whose characters are all 7-bit ASCII (the C locale): no byte from 80h up is a character.
bool localeIsSevenBit() {
    if (MB_CUR_MAX != 1) return false;
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        if (std::btowc(byte) != WEOF) return false;
    return true;
}
}  // namespace tty
