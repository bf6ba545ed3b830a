// The BIOS keyboard: a buffer of key codes.
//
// A plain key is its character code (code page 437); an extended key is 0 followed by its scan
// code on the next read. On the host, both calls also keep the screen shown: keyPressed renders
// what changed and waits until a key arrives or the next timer tick is due, whichever is first,
// so a polling loop runs at least once per tick and costs next to nothing when idle.
#pragma once

#include <cstdint>

bool keyPressed();  // is a code waiting? (does not take it)
uint8_t readKey();  // takes the next code, waiting for one if none is there

// The buffer itself, filled by the terminal (host) or by a test script (fake).
void pushKeyCode(uint8_t code);
void pushExtendedKey(uint8_t scanCode);  // 0, then the scan code
bool keyBufferEmpty();
int keyBufferRoom();  // codes that still fit
uint8_t popKeyCode();  // only when not empty
void clearKeyBuffer();
