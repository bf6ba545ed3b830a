// What ncurses reads, handed to the key map: named keys by the table below, characters as they
// are.
#include <cstdio>

#include "platform/keymap.h"
#include "terminal.h"
#include "terminal_features.h"

namespace tty {
namespace {
struct KeyRow {
    int cursesKey;
    TerminalKey key;
};
constexpr KeyRow cursesKeys[] = {
    {KEY_ENTER, TerminalKey::enter},
    {KEY_BACKSPACE, TerminalKey::backspace},
    {KEY_UP, TerminalKey::up},
    {KEY_DOWN, TerminalKey::down},
    {KEY_LEFT, TerminalKey::left},
    {KEY_RIGHT, TerminalKey::right},
    {KEY_HOME, TerminalKey::home},
    {KEY_END, TerminalKey::end},
    {KEY_PPAGE, TerminalKey::pageUp},
    {KEY_NPAGE, TerminalKey::pageDown},
    {KEY_IC, TerminalKey::insert},
    {KEY_DC, TerminalKey::del},
    {KEY_BTAB, TerminalKey::backTab},
    {KEY_F(1), TerminalKey::f1},
    {KEY_F(2), TerminalKey::f2},
    {KEY_F(3), TerminalKey::f3},
    {KEY_F(4), TerminalKey::f4},
    {KEY_F(5), TerminalKey::f5},
    {KEY_F(6), TerminalKey::f6},
    {KEY_F(7), TerminalKey::f7},
    {KEY_F(8), TerminalKey::f8},
    {KEY_F(9), TerminalKey::f9},
    {KEY_F(10), TerminalKey::f10},
    {KEY_F(11), TerminalKey::f11},
    {KEY_F(12), TerminalKey::f12},
    // The keypad's corners, and the names some terminals give Home and End.
    {KEY_A1, TerminalKey::home},
    {KEY_A3, TerminalKey::pageUp},
    {KEY_C1, TerminalKey::end},
    {KEY_C3, TerminalKey::pageDown},
    {KEY_FIND, TerminalKey::home},
    {KEY_SELECT, TerminalKey::end},
};

// One item of input: a key ncurses named (*named), or a character; false when nothing waits. A
// 7-bit locale is read byte by byte, so that a byte with the eighth bit set (the 8-bit form of an
// Alt key) comes through instead of stalling the reader as an invalid character.
bool readItem(bool* named, wint_t* input) {
    if (!terminal.eightBitMeta) {
        int kind = get_wch(input);
        *named = kind == KEY_CODE_YES;
        return kind != ERR;
    }
    int code = getch();
    *named = code >= KEY_MIN;
    *input = static_cast<wint_t>(code);
    return code != ERR;
}
}  // namespace

// The too-small notice hides the screen: a key would act unseen, so it is dropped, with the
// terminal's bell for an answer, one a key; tap and blackout still act (keymap.h). Ctrl+C,
// SIGTERM and SIGHUP are signals and end the program all the same.
void readInput() {
    uint32_t droppedBefore = droppedKeyCount();
    bool named;
    wint_t input;
    while (readItem(&named, &input)) {
        if (named && input == KEY_RESIZE) {
            followResize();
            continue;
        }
        setKeysDropped(terminal.tooSmall);
        if (named) {
            for (const KeyRow& row : cursesKeys)
                if (row.cursesKey == static_cast<int>(input)) {
                    decodeKey(row.key);
                    break;
                }
            continue;  // keys without a PC code are dropped
        }
        if (terminal.eightBitMeta && input >= 0x80)
            decodeMetaCharacter(static_cast<char32_t>(input & 0x7F));
        else
            decodeCharacter(static_cast<char32_t>(input));
    }
    endOfInput();
    setKeysDropped(false);
    for (uint32_t bells = droppedKeyCount() - droppedBefore; bells > 0; --bells) beep();
}

// xterm sends Alt+q as the character U+00F1 (or the byte F1h) unless asked for ESC q, its
// metaSendsEscape mode (DEC private mode 1036). The mode is saved (XTSAVE) before it is set and
// restored (XTRESTORE) on every way out and on suspend, so the terminal gets back exactly the
// mode it had, set or not.
void prepareAltKeys() {
    bool asked = (terminal.features & metaSendsEscape) != 0;
    terminal.altKeysTake = asked ? "\x1b[?1036s\x1b[?1036h" : "";
    terminal.altKeysGiveBack = asked ? "\x1b[?1036r" : "";
}

void takeAltKeys() {
    if (terminal.altKeysTake.empty() || terminal.altKeysTaken) return;
    std::fputs(terminal.altKeysTake.c_str(), terminal.output);
    std::fflush(terminal.output);
    terminal.altKeysTaken = true;
}

void giveBackAltKeys() {
    if (!terminal.altKeysTaken) return;
    std::fputs(terminal.altKeysGiveBack.c_str(), terminal.output);
    std::fflush(terminal.output);
    terminal.altKeysTaken = false;
}
}  // namespace tty
