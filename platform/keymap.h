// Terminal input to BIOS key codes.
//
// The terminal code hands over what it reads: characters, and the named keys it recognised
// (as TerminalKey, so that this table needs no terminal library). The decoder pushes the codes
// a PC keyboard would give into the keyboard buffer: a character as its code page 437 code, an
// extended key as 0 and its scan code. No character gives code 255, which quits the main loop: the
// no-break space (code page 437's 255) is dropped. Escape followed at once by a letter or digit is
// Alt with that key; escape on its own is Esc. The usual cursor, editing and function key sequences
// that reach it as characters are still those keys; any other sequence is dropped, never typed.
//
// Alt keys come in two forms. The escape prefix (ESC q) is read everywhere. The 8-bit form (q with
// the eighth bit set, 0xF1) is read only where the locale's characters are 7-bit ASCII (the C
// locale): there no typed character has that bit. In a Latin-1 or UTF-8 locale the same byte or
// character is a letter (0xF1 is n with tilde) that names may hold, so it stays a letter; there the
// terminal is asked for the escape prefix instead (terminal.h).
#pragma once

#include <cstdint>

enum class TerminalKey : uint8_t {
    enter,
    backspace,
    up,
    down,
    left,
    right,
    home,
    end,
    pageUp,
    pageDown,
    insert,
    del,
    backTab,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
};

// The scan code of an extended key, 0 for a named key that gives a plain code (Enter,
// Backspace).
uint8_t scanCodeOf(TerminalKey key);
// The scan code of Alt with this character, 0 when the PC has no Alt code for it.
uint8_t altScanCodeOf(char32_t character);

// One batch of input, in the order it was read, ended by endOfInput.
void decodeCharacter(char32_t character);
void decodeKey(TerminalKey key);
// The 8-bit form of Alt with this 7-bit character, as the key it stands for: the same as the
// escape prefix and the character, but never the start of a sequence.
void decodeMetaCharacter(char32_t character);
void endOfInput();    // an escape still waiting is Esc; a half-read sequence is dropped
void resetDecoder();  // forget any half-read input
// While keys are dropped (nobody can see what they would do), each key decoded is counted instead
// of going into the keyboard buffer: one key, however many characters it took, is one count. Tap
// and blackout act all the same: Alt+B goes in, and Space as the tap that acts in every wait.
void setKeysDropped(bool dropped);
uint32_t droppedKeyCount();
