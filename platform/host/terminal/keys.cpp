// What ncurses reads, handed to the key map: named keys by the table below, characters as they
// are.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/keymap.h"
#include "platform/notice.h"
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

namespace {
// A letter that may be an Alt key sent in the 8-bit form (a stock xterm, also inside tmux or
// screen) gets the fix on the message line once a run, and the key that blacks out without Alt.
// Inside a multiplexer the request for Alt as ESC is sent again: the terminal outside may be a
// new one (tmux attached from another xterm after a dropped ssh session), or the request may
// have gone out before the multiplexer had a terminal to hand it to.
void tellOfEightBitAlt() {
    static bool told = false;
    renewAltKeys();
    if (told) return;
    told = true;
    postHostNotice("Alt+key came as a letter: set XTerm*metaSendsEscape: true (F12: blackout)");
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
        if (terminal.eightBitMeta && input >= 0x80) {
            decodeMetaCharacter(static_cast<char32_t>(input & 0x7F));
        } else {
            if (mayBeEightBitAlt(static_cast<char32_t>(input))) tellOfEightBitAlt();
            decodeCharacter(static_cast<char32_t>(input));
        }
    }
    endOfInput();
    setKeysDropped(false);
    for (uint32_t bells = droppedKeyCount() - droppedBefore; bells > 0; --bells) beep();
}

// xterm sends Alt+q as the character U+00F1 (or the byte F1h) unless asked for ESC q, its
// metaSendsEscape mode (DEC private mode 1036). The mode is saved (XTSAVE) before it is set and
// restored (XTRESTORE) on every way out and on suspend, so the terminal gets back exactly the
// mode it had, set or not.
//
// Inside tmux or GNU screen the request goes to the terminal outside, through the multiplexer
// (screen always hands it on; tmux where its allow-passthrough option is on). Stock urxvt keeps
// Alt+S for its own scrollback search, so the speed key never arrives: it is said once at start.
void prepareAltKeys() {
    AltKeyRequests requests =
        altKeyRequests(terminal.features, multiplexerOf(getenv("TMUX"), getenv("STY")));
    terminal.altKeysTake = requests.take;
    terminal.altKeysGiveBack = requests.giveBack;
    terminal.altKeysRenew = requests.renew;
    const char* term = getenv("TERM");
    if (term != nullptr && std::string_view(term).starts_with("rxvt-unicode"))
        postHostNotice("urxvt takes Alt+S: URxvt.perl-ext-common: default,-searchable-scrollback");
}

void takeAltKeys() {
    if (terminal.altKeysTake.empty() || terminal.altKeysTaken) return;
    std::fputs(terminal.altKeysTake.c_str(), terminal.output);
    std::fflush(terminal.output);
    terminal.altKeysTaken = true;
    terminal.altKeysTakenAt = Clock::now();
    terminal.altKeysRenewals = 0;
}

// tmux drops what it is to hand on while its terminal is behind with the output (as with the
// first frames of a full screen), so inside a multiplexer the mode is asked for again (without
// saving it again): a second and a third time, about 1 s and 3 s after it was first asked for,
// after a resize (tmux attached from another terminal), and whenever a letter comes that may be an
// Alt key. Nothing is written while the show runs on.
void renewAltKeys() {
    if (!terminal.multiplexed || !terminal.altKeysTaken) return;
    std::fputs(terminal.altKeysRenew.c_str(), terminal.output);
    std::fflush(terminal.output);
}

void renewAltKeysAtStart() {
    if (!terminal.multiplexed || terminal.altKeysRenewals >= 2) return;
    auto since = Clock::now() - terminal.altKeysTakenAt;
    if (since < std::chrono::seconds(terminal.altKeysRenewals == 0 ? 1 : 3)) return;
    ++terminal.altKeysRenewals;
    renewAltKeys();
}

void giveBackAltKeys() {
    if (!terminal.altKeysTaken) return;
    std::fputs(terminal.altKeysGiveBack.c_str(), terminal.output);
    std::fflush(terminal.output);
    terminal.altKeysTaken = false;
}
}  // namespace tty
