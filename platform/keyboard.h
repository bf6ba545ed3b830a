// The BIOS keyboard: a buffer of key codes.
//
// A plain key is its character code (code page 437); an extended key is 0 followed by its scan
// code on the next read. On the host, both calls also keep the screen shown: keyPressed renders
// what changed and waits until a key arrives or the next timer tick is due, whichever is first,
// so a polling loop runs at least once per tick and costs next to nothing when idle.
#pragma once

#include <cstdint>

// The codes of the keys the system knows. Plain keys give their character code.
constexpr uint8_t backspaceKey = 8, enterKey = 13, escapeKey = 27;
// Tap tempo, and half or twice the tapped step period.
constexpr uint8_t tapKey = ' ', halveKey = '/', doubleKey = '*';
// Extended keys give 0, then their scan code.
constexpr uint8_t backTab = 15, altQ = 16, altS = 31, altB = 48;
constexpr uint8_t f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67,
                  f10 = 68;
constexpr uint8_t homeKey = 71, upArrow = 72, pageUp = 73, leftArrow = 75, rightArrow = 77,
                  endKey = 79, downArrow = 80, pageDown = 81, insertKey = 82, deleteKey = 83;

bool keyPressed();  // is a code waiting? (does not take it)
uint8_t readKey();  // takes the next code, waiting for one if none is there

// The buffer itself, filled by the terminal (host) or by a test script (fake).
void pushKeyCode(uint8_t code);
void pushExtendedKey(uint8_t scanCode);  // 0, then the scan code
bool keyBufferEmpty();
int keyBufferRoom();              // codes that still fit
uint8_t popKeyCode();             // only when not empty
uint8_t peekKeyCode(int offset);  // the code `offset` places after the next one, 0 if none
void clearKeyBuffer();
