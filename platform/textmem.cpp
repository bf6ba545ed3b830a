// Text memory: one atomic 16-bit word per cell (character in the low byte, attribute in the high
// byte, as the bytes lie at B800h), so both threads may write without locks or torn cells.
#include "textmem.h"

#include <atomic>

namespace {
std::atomic<uint16_t> cells[screenColumns * screenRows];
std::atomic<uint32_t> changes{0};
std::atomic<int> cursorColumn{1};
std::atomic<int> cursorRow{1};

// A letter A (41h) in attribute 07h packs to 0741h: the character takes the low byte, which
// pokeTextByte and peekTextByte reach at the cell's even offset.
constexpr uint16_t pack(TextCell cell) {
    return static_cast<uint16_t>(cell.attribute << 8 | cell.character);
}
bool inside(int column, int row) {
    return column >= 1 && column <= screenColumns && row >= 1 && row <= screenRows;
}
int indexOf(int column, int row) {
    return (row - 1) * screenColumns + (column - 1);
}
// Called after the stores it announces: they are relaxed, and only this release, paired with the
// acquire in textChangeCount, makes sure that a reader who sees the new count also sees the new
// cells or cursor.
void changed() {
    changes.fetch_add(1, std::memory_order_release);
}
}  // namespace

void writeTextCell(int column, int row, TextCell cell) {
    if (!inside(column, row)) return;
    cells[indexOf(column, row)].store(pack(cell), std::memory_order_relaxed);
    changed();
}

TextCell readTextCell(int column, int row) {
    if (!inside(column, row)) return TextCell{' ', 7};
    uint16_t word = cells[indexOf(column, row)].load(std::memory_order_relaxed);
    return TextCell{static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
}

void pokeTextByte(uint16_t offset, uint8_t value) {
    if (offset >= textMemoryBytes) return;
    std::atomic<uint16_t>& cell = cells[offset / 2];
    // Offset 161 lies in cell 80 (column 1 of row 2) and is its high byte, so the shift is 8 and
    // the attribute is replaced.
    int shift = (offset % 2) * 8;
    uint16_t old = cell.load(std::memory_order_relaxed);
    uint16_t next;
    // A failed exchange loads the cell's present word into old, and next is built again from it,
    // so a write by the other thread in between does not lose its other byte.
    do {
        next = static_cast<uint16_t>((old & ~(0xFF << shift)) | (value << shift));
    } while (!cell.compare_exchange_weak(old, next, std::memory_order_relaxed));
    // After success old still holds the word that was replaced, so poking a value already there
    // counts as no change.
    if (next != old) changed();
}

uint8_t peekTextByte(uint16_t offset) {
    if (offset >= textMemoryBytes) return 0;
    uint16_t word = cells[offset / 2].load(std::memory_order_relaxed);
    return static_cast<uint8_t>(offset % 2 ? word >> 8 : word & 0xFF);
}

uint32_t textChangeCount() {
    return changes.load(std::memory_order_acquire);
}

void setHardwareCursor(int column, int row) {
    if (column == cursorColumn.load(std::memory_order_relaxed) &&
        row == cursorRow.load(std::memory_order_relaxed))
        return;
    cursorColumn.store(column, std::memory_order_relaxed);
    cursorRow.store(row, std::memory_order_relaxed);
    changed();
}
int hardwareCursorColumn() {
    return cursorColumn.load(std::memory_order_relaxed);
}
int hardwareCursorRow() {
    return cursorRow.load(std::memory_order_relaxed);
}

void clearTextMemory() {
    for (auto& cell : cells) cell.store(pack(TextCell{' ', 7}), std::memory_order_relaxed);
    cursorColumn.store(1, std::memory_order_relaxed);
    cursorRow.store(1, std::memory_order_relaxed);
    // One count for the whole clear, raised once the blanks and the cursor are stored.
    changed();
}

namespace {
void (*scrollOutTap)() = nullptr;
}

void topRowScrollsOut() {
    if (scrollOutTap) scrollOutTap();
}
void setScrollOutTap(void (*tap)()) {
    scrollOutTap = tap;
}

namespace {
// Power-on: a blank screen in light grey.
struct PowerOn {
    PowerOn() { clearTextMemory(); }
} powerOn;
}  // namespace
