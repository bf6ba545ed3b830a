// The colour text memory: 80 x 25 cells of a character byte and an attribute byte.
//
// Byte offset of cell (column, row), both 1-based: ((row - 1) * 80 + (column - 1)) * 2, the
// character first, as at segment B800h. Both threads write it: the foreground whole cells
// through the console, the tick handler single character bytes of the lamp mirrors. Each cell is
// one atomic word, so a cell is never torn and a character poke keeps the cell's attribute.
// A change counter tells the terminal that something is new.
#pragma once

#include <cstdint>

constexpr int screenColumns = 80;
constexpr int screenRows = 25;
constexpr int textMemoryBytes = screenColumns * screenRows * 2;

struct TextCell {
    uint8_t character;
    uint8_t
        attribute;  // low nibble: foreground colour; high nibble: background (0 = the terminal's)
};

void writeTextCell(int column, int row, TextCell cell);
TextCell readTextCell(int column, int row);
void pokeTextByte(uint16_t offset, uint8_t value);  // one byte, character or attribute
uint8_t peekTextByte(uint16_t offset);
uint32_t textChangeCount();

// The hardware cursor, where the console's cursor stands (1-based).
void setHardwareCursor(int column, int row);
int hardwareCursorColumn();
int hardwareCursorRow();

void clearTextMemory();  // power-on state: blanks in colour 7, cursor at (1, 1)

// The whole screen is about to scroll up: its top row leaves it. Told to the tap, if one is set
// (the host keeps such rows while no terminal shows the screen, so that a text longer than the
// screen still reaches standard output whole). Foreground only.
void topRowScrollsOut();
void setScrollOutTap(void (*tap)());
