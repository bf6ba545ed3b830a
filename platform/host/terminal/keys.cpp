// What ncurses reads, handed to the key map: named keys by the table below, characters as they
// are.
#include "platform/keymap.h"
#include "terminal.h"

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
    // The keypad's corners, and the names some terminals give Home and End.
    {KEY_A1, TerminalKey::home},
    {KEY_A3, TerminalKey::pageUp},
    {KEY_C1, TerminalKey::end},
    {KEY_C3, TerminalKey::pageDown},
    {KEY_FIND, TerminalKey::home},
    {KEY_SELECT, TerminalKey::end},
};
}  // namespace

void readInput() {
    wint_t input;
    int kind;
    while ((kind = get_wch(&input)) != ERR) {
        if (kind == KEY_CODE_YES && input == KEY_RESIZE) {
            followResize();
            continue;
        }
        // The too-small notice hides the screen: a key would act unseen, so it is dropped, with
        // the terminal's bell for an answer. Ctrl+C, SIGTERM and SIGHUP are signals and end the
        // program all the same.
        if (terminal.tooSmall) {
            resetDecoder();
            beep();
            continue;
        }
        if (kind == KEY_CODE_YES) {
            for (const KeyRow& row : cursesKeys)
                if (row.cursesKey == static_cast<int>(input)) {
                    decodeKey(row.key);
                    break;
                }
            continue;  // keys without a PC code are dropped
        }
        decodeCharacter(static_cast<char32_t>(input));
    }
    endOfInput();
}
}  // namespace tty
