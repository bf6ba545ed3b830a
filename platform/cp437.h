// Code page 437, the PC's character set, as Unicode: the glyphs the screen shows for every byte
// (01h is the smiling face, FAh the middle dot, the box drawing set, FFh the no-break space),
// the way back for typed characters, and UTF-8 for text that leaves the program.
#pragma once

#include <cstdint>

// The glyph of a code as the PC draws it; code 0 draws as a blank.
char32_t cp437ToUnicode(uint8_t code);

// The code of a typed character: ASCII as itself (controls included), any other character by
// the code whose glyph it is; -1 when code page 437 has no such glyph.
int unicodeToCp437(char32_t character);

// UTF-8 bytes of a character into out (room for 4); returns how many.
int encodeUtf8(char32_t character, char* out);
