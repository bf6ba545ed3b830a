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

// For a terminal whose character set lacks a code's glyph (a locale that is not UTF-8):
// the line-drawing character of the terminal's alternate set that stands for it, as the VT100
// letter ('l' the top-left corner, 'q' a horizontal line; double lines as single ones, shades
// and blocks as the checker board and the block), or 0 when it has none.
char cp437LineDrawing(uint8_t code);
// An ASCII character that stands for the code's glyph: the code itself for ASCII, the letter
// without its accent, '*' for the lit lamp (01h), '.' for the middle dots (F9h, FAh), '+', '-'
// and '|' for the box drawing set.
char cp437AsciiStandIn(uint8_t code);
