// The key table: terminal keys and characters to PC key codes, and the escape-prefix decoder.
#include "keymap.h"

#include "cp437.h"
#include "keyboard.h"
#include "remote/remote_commands.h"

namespace {
// The main loop ends on code 255 (its quitKey). On the PC only Alt with the keypad digits 2 5 5
// typed it; here the no-break space would, and that is one chord on common layouts (AltGr+Space,
// Option+Space), easily hit by accident. So no typed character gives it: Alt+Q quits.
constexpr int quitCode = 255;

struct KeyRow {
    TerminalKey key;
    uint8_t scanCode;
};

constexpr KeyRow extendedKeys[] = {
    {TerminalKey::up, upArrow},
    {TerminalKey::down, downArrow},
    {TerminalKey::left, leftArrow},
    {TerminalKey::right, rightArrow},
    {TerminalKey::home, homeKey},
    {TerminalKey::end, endKey},
    {TerminalKey::pageUp, pageUp},
    {TerminalKey::pageDown, pageDown},
    {TerminalKey::insert, insertKey},
    {TerminalKey::del, deleteKey},
    {TerminalKey::backTab, backTab},
    {TerminalKey::f1, f1},
    {TerminalKey::f2, f2},
    {TerminalKey::f3, f3},
    {TerminalKey::f4, f4},
    {TerminalKey::f5, f5},
    {TerminalKey::f6, f6},
    {TerminalKey::f7, f7},
    {TerminalKey::f8, f8},
    {TerminalKey::f9, f9},
    {TerminalKey::f10, f10},
    {TerminalKey::f11, f11},
    {TerminalKey::f12, f12},
};

// The PC's scan codes of the letter keys, A to Z: Alt+letter gives 0 and this code.
constexpr uint8_t letterScanCodes[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // A-M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // N-Z
};

// Where the decoder stands between two characters of one batch. The terminal library turns
// the key sequences its terminal description knows into named keys; the common ones it was not
// told about (a terminal that is not quite what TERM says) arrive here as characters.
enum class DecoderStep : uint8_t {
    ground,
    escape,           // an escape that may still be the Alt prefix
    controlSequence,  // ESC [, its parameters so far in `parameters`
    singleShift,      // ESC O: a cursor or F1-F4 key, or Alt+O
};
struct DecoderState {
    DecoderStep step;
    char parameters[8];
    int length;
    bool overflow;
};
DecoderState decoder = {DecoderStep::ground, {}, 0, false};

bool keysDropped = false;
uint32_t droppedKeys = 0;

// While keys are dropped, tap (Space) and blackout (Alt+B, F12) still act, as in every other wait.
// An unseen Space goes in as the tap that acts wherever the foreground waits (a prompt unseen gets
// no blank from it).
void emitCode(uint8_t code) {
    if (keysDropped && code == tapKey)
        pushExtendedKey(remoteTap);
    else if (keysDropped)
        ++droppedKeys;
    else
        pushKeyCode(code);
}

void emitExtended(uint8_t scanCode) {
    if (keysDropped && scanCode != altB && scanCode != f12)
        ++droppedKeys;
    else
        pushExtendedKey(scanCode);
}

struct SequenceRow {
    char final;     // the sequence's last character
    int parameter;  // the number before '~', 0 for none
    TerminalKey key;
};
constexpr SequenceRow sequenceKeys[] = {
    {'A', 0, TerminalKey::up},      {'B', 0, TerminalKey::down},     {'C', 0, TerminalKey::right},
    {'D', 0, TerminalKey::left},    {'H', 0, TerminalKey::home},     {'F', 0, TerminalKey::end},
    {'Z', 0, TerminalKey::backTab}, {'P', 0, TerminalKey::f1},       {'Q', 0, TerminalKey::f2},
    {'R', 0, TerminalKey::f3},      {'S', 0, TerminalKey::f4},       {'~', 1, TerminalKey::home},
    {'~', 2, TerminalKey::insert},  {'~', 3, TerminalKey::del},      {'~', 4, TerminalKey::end},
    {'~', 5, TerminalKey::pageUp},  {'~', 6, TerminalKey::pageDown}, {'~', 7, TerminalKey::home},
    {'~', 8, TerminalKey::end},     {'~', 11, TerminalKey::f1},      {'~', 12, TerminalKey::f2},
    {'~', 13, TerminalKey::f3},     {'~', 14, TerminalKey::f4},      {'~', 15, TerminalKey::f5},
    {'~', 17, TerminalKey::f6},     {'~', 18, TerminalKey::f7},      {'~', 19, TerminalKey::f8},
    {'~', 20, TerminalKey::f9},     {'~', 21, TerminalKey::f10},     {'~', 23, TerminalKey::f11},
    {'~', 24, TerminalKey::f12},
};

// The key of a whole sequence, false for one we do not know (a modified key, a report).
bool sequenceKey(char final, const char* parameters, int length, TerminalKey* key) {
    int parameter = 0;
    for (int i = 0; i < length; ++i) {
        if (parameters[i] < '0' || parameters[i] > '9') return false;
        parameter = parameter * 10 + (parameters[i] - '0');
    }
    if (final != '~' && parameter > 1) return false;  // ESC [ 1 A is plain Up; 1;5A is not
    if (final != '~') parameter = 0;
    for (const SequenceRow& row : sequenceKeys)
        if (row.final == final && row.parameter == parameter) {
            *key = row.key;
            return true;
        }
    return false;
}

void pushCharacter(char32_t character) {
    switch (character) {
        case U'\r':
        case U'\n':
            emitCode(enterKey);
            return;
        case 127:
            emitCode(backspaceKey);
            return;
        case 0:  // NUL (Ctrl+Space, Ctrl+@): the PC's extended key with scan code 3
            emitExtended(nulScanCode);
            return;
        default:
            break;
    }
    int code = unicodeToCp437(character);
    // A character without a code has no PC key; nor has the no-break space, the quit code.
    if (code >= 0 && code != quitCode) emitCode(static_cast<uint8_t>(code));
}

// What an unfinished escape means when nothing more comes in this batch.
void finishPending() {
    DecoderStep step = decoder.step;
    decoder.step = DecoderStep::ground;
    if (step == DecoderStep::escape) emitCode(escapeKey);
    if (step == DecoderStep::singleShift) emitExtended(altScanCodeOf(U'O'));
    // A control sequence cut short is dropped: its characters were never typed keys.
}

void decodeNamedKey(TerminalKey key) {
    switch (key) {
        case TerminalKey::enter:
            emitCode(enterKey);
            return;
        case TerminalKey::backspace:
            emitCode(backspaceKey);
            return;
        default:
            emitExtended(scanCodeOf(key));
    }
}

// One character inside ESC [ ...: parameters and intermediates collect, a final byte ends it.
void continueControlSequence(char32_t character) {
    if (character >= 0x20 && character <= 0x3F) {
        if (decoder.length < static_cast<int>(sizeof decoder.parameters))
            decoder.parameters[decoder.length++] = static_cast<char>(character);
        else
            decoder.overflow = true;
        return;
    }
    decoder.step = DecoderStep::ground;
    TerminalKey key;
    if (character >= 0x40 && character <= 0x7E) {
        if (!decoder.overflow &&
            sequenceKey(static_cast<char>(character), decoder.parameters, decoder.length, &key))
            decodeNamedKey(key);
        return;
    }
    decodeCharacter(character);  // not a sequence after all: the character stands alone
}
}  // namespace

uint8_t scanCodeOf(TerminalKey key) {
    for (const KeyRow& row : extendedKeys)
        if (row.key == key) return row.scanCode;
    return 0;
}

uint8_t altScanCodeOf(char32_t c) {
    if (c >= U'a' && c <= U'z') return letterScanCodes[c - U'a'];
    if (c >= U'A' && c <= U'Z') return letterScanCodes[c - U'A'];
    if (c >= U'1' && c <= U'9') return static_cast<uint8_t>(120 + (c - U'1'));
    if (c == U'0') return 129;
    if (c == U'-') return 130;
    if (c == U'=') return 131;
    return 0;
}

void decodeCharacter(char32_t character) {
    switch (decoder.step) {
        case DecoderStep::controlSequence:
            continueControlSequence(character);
            return;
        case DecoderStep::singleShift: {
            decoder.step = DecoderStep::ground;
            TerminalKey key;
            if (character < 0x80 && sequenceKey(static_cast<char>(character), "", 0, &key)) {
                decodeNamedKey(key);
                return;
            }
            emitExtended(altScanCodeOf(U'O'));  // it was Alt+O, and this a key of its own
            break;
        }
        case DecoderStep::escape: {
            decoder.step = DecoderStep::ground;
            if (character == U'[') {
                decoder = {DecoderStep::controlSequence, {}, 0, false};
                return;
            }
            if (character == U'O') {
                decoder.step = DecoderStep::singleShift;
                return;
            }
            uint8_t altScan = altScanCodeOf(character);
            if (altScan != 0) {
                emitExtended(altScan);
                return;
            }
            emitCode(escapeKey);  // an Esc of its own, then the character
            break;
        }
        case DecoderStep::ground:
            break;
    }
    if (character == escapeKey) {
        decoder.step = DecoderStep::escape;
        return;
    }
    pushCharacter(character);
}

void decodeKey(TerminalKey key) {
    finishPending();
    decodeNamedKey(key);
}

void decodeMetaCharacter(char32_t character) {
    finishPending();
    uint8_t altScan = altScanCodeOf(character);
    if (altScan != 0) {
        emitExtended(altScan);
        return;
    }
    emitCode(escapeKey);  // as ESC and the character: Esc, then the character's own key
    pushCharacter(character);
}

void endOfInput() {
    finishPending();
}

void resetDecoder() {
    decoder = {DecoderStep::ground, {}, 0, false};
}

void setKeysDropped(bool dropped) {
    keysDropped = dropped;
}

uint32_t droppedKeyCount() {
    return droppedKeys;
}
