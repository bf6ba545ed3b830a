// The BIOS keyboard: a buffer of key codes.
//
// A plain key is its character code (code page 437); an extended key is 0 followed by its scan
// code on the next read. On the host, both calls also keep the screen shown, and a key test with
// nothing waiting sleeps until there is work: a key (typed or from a remote), a change of the
// screen to show (at most about 60 frames a second), or the tick's word that the foreground is
// wanted. So an idle polling loop costs a wake-up per piece of work, not one per tick.
#pragma once

#include <cstdint>

// The codes of the keys the system knows. Plain keys give their character code.
constexpr uint8_t backspaceKey = 8, enterKey = 13, escapeKey = 27;
// Tap tempo, and half or twice the tapped step period.
constexpr uint8_t tapKey = ' ', halveKey = '/', doubleKey = '*';
// Extended keys give 0, then their scan code.
constexpr uint8_t nulScanCode = 3;  // the NUL character (Ctrl+@, Ctrl+Space): 0, then 3
constexpr uint8_t backTab = 15, altQ = 16, altW = 17, altA = 30, altS = 31, altL = 38, altB = 48,
                  altP = 25;
constexpr uint8_t f1 = 59, f2 = 60, f3 = 61, f4 = 62, f5 = 63, f6 = 64, f7 = 65, f8 = 66, f9 = 67,
                  f10 = 68;
// The enhanced keyboard's F11 and F12 (0 and 85h, 86h). F12 is the blackout key that needs no
// modifier, for terminals where Alt cannot be told from a letter.
constexpr uint8_t f11 = 133, f12 = 134;
constexpr uint8_t homeKey = 71, upArrow = 72, pageUp = 73, leftArrow = 75, rightArrow = 77,
                  endKey = 79, downArrow = 80, pageDown = 81, insertKey = 82, deleteKey = 83;

bool keyPressed();  // is a code waiting? (does not take it)
uint8_t readKey();  // takes the next code, waiting for one if none is there
// Tick path (or any thread): the foreground has work that cannot wait for a key (random mode
// needs its next draw). A key test that sleeps returns at once; the call never waits.
void wakeKeyTest();
// The system's own word on such work, asked by keyPressed before it sleeps: while `pending`
// returns true, keyPressed does not sleep. nullptr for none. Only polling loops that do the work
// call keyPressed; a wait that only wants its key calls readKey, which sleeps all the same.
void setKeyTestWork(bool (*pending)());

// The buffer itself, filled by the terminal (host) or by a test script (fake).
void pushKeyCode(uint8_t code);          // a 0 is the NUL key: 0, then nulScanCode
void pushExtendedKey(uint8_t scanCode);  // 0, then the scan code; both or neither
bool keyBufferEmpty();
int keyBufferRoom();              // codes that still fit
uint8_t popKeyCode();             // only when not empty
uint8_t peekKeyCode(int offset);  // the code `offset` places after the next one, 0 if none
int keysWaiting();                // codes in the buffer
bool nextCodeStartsKey();         // false between an extended key's 0 and its scan code
void clearKeyBuffer();
// The remote key queue's way in (platform/remote/remote.h): the code is marked as a remote's, so
// that the system can tell a remote's key from a typed one. Only whole keys are pushed (the
// queue checks the room first).
void pushRemoteKeyCode(uint8_t code);
bool lastKeyFromRemote();  // the code popped last was a remote's
