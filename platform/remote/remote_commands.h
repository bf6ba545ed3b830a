// The remotes' vocabulary: key names and named commands, turned into the key codes the foreground
// reads. The OSC server and the web page both speak it, and the manual page follows this table.
//
// A key name is what that key does at the console, in whatever state it is in (a letter typed
// into a prompt, F1 in the command state). Names of more than one character are matched without
// regard to case; a single printable character ("a", "A", "+", " ") is that character.
//
//   name                      codes              key
//   F1 .. F10                 0, 59 .. 68        the function keys
//   Up Down Left Right        0, 72 / 80 / 75 / 77
//   PgUp PgDn Home End        0, 73 / 81 / 71 / 79
//   Ins Del                   0, 82 / 83
//   Enter Esc Backspace Tab   13 / 27 / 8 / 9
//   Space                     32                 tap tempo
//   Alt+S                     0, 31              the speed key (the next key sets the rate)
//   Alt+B                     0, 48              blackout on or off
//   one character 32 .. 126   its code
//   Alt+Q                     refused: a remote never ends the show (see below)
//
// Named commands are the rows of remoteCommands below: one row for each form of a command (its
// name, the number it takes, its codes, whether it acts outside the main loop, its OSC address,
// what the page sends). The OSC address space, the page's commands and the console all read that
// table; a new remote command is a row there, its action at the console, and its lines in the
// README and the manual page (a test holds those to the table).
//
// The codes with C0h, B0h and E0h are private scan codes that no keyboard produces: they stand
// for what no single key does (play slot N in one step, set blackout rather than toggle it, tap
// where Space is a character, a lamp key only where it is one). The commands that act anywhere
// (blackout and tap) act at once wherever the foreground waits. The others act only in the main
// loop: while the foreground waits anywhere else (a prompt, a held message, the editor, the speed
// key's wait) they are refused (RemoteOutcome::refused, counted by remoteCommandsRefused), never
// queued. Key names are keys: they do what the key does wherever the foreground is.
//
// Alt+Q is not in the vocabulary: quitting is a decision at the console, and a remote could not
// start the show again; a stray packet or a borrowed tablet must never end a performance.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/keyboard.h"
#include "platform/remote/remote.h"

// Private scan codes, after a 0 like any extended key.
constexpr uint8_t remoteBlackoutOff = 0xB0;
constexpr uint8_t remoteBlackoutOn = 0xB1;
constexpr uint8_t remoteTap = 0xB2;
constexpr uint8_t remotePlaySlotBase = 0xC0;  // + slot 1 .. 20
constexpr uint8_t remoteLampBase = 0xE0;      // + lamp 1 .. 16

// The lamp key of manual lamp 1 .. 16 ('Q' .. 'I', then 'A' .. 'K').
uint8_t manualLampKey(uint8_t lamp);

enum class RemoteOutcome : uint8_t {
    posted,     // the codes are queued for the foreground
    unknown,    // no such key name or command
    badNumber,  // a known command with a number it does not take (or without one it needs)
    queueFull,  // the foreground is far behind: nothing queued
    refused,    // a command the foreground cannot act on where it waits now: nothing queued
};

constexpr int noNumber = -1;
constexpr int remoteCodesMax = 3;
struct RemoteCodes {
    uint8_t codes[remoteCodesMax];
    int count;
};

// What a command is, for the console to act on the codes it reads.
enum class RemoteCommandId : uint8_t {
    slot,
    tap,
    halve,
    doubleStep,
    blackout,
    delayUp,
    delayDown,
    rate,
    random,
    lamp,
    fkey,
    key,
};

// What a command takes after its name.
enum class RemoteArgument : uint8_t {
    none,     // "tap"
    number,   // "slot 3": a number from low to high, or extra; N is added to the last code
    keyName,  // "key/PgUp": a key name, the codes those of the key
};

struct RemoteCommand {
    RemoteCommandId id;
    std::string_view name;  // the vocabulary's word; a key-name row's ends in '/' when the name
                            // follows it ("key/PgUp"), or takes the name from elsewhere
    RemoteArgument argument;
    int low, high, extra;  // the numbers it takes (extra: noNumber when none besides)
    uint8_t codes[remoteCodesMax];
    int count;
    bool anywhere;                 // acts wherever the foreground waits, not only in the main loop
    std::string_view oscAddress;   // "/vlxi/slot/N": N is the number as the last path segment,
                                   // NAME a key name; a number row without N takes the number as
                                   // the message's argument ("" when OSC has no such address)
    std::string_view pageControl;  // what the page sends: "slot N", "key NAME" ("" when none)
};

extern const RemoteCommand remoteCommands[];
extern const int remoteCommandCount;

// Whether a row takes this number.
bool remoteCommandTakes(const RemoteCommand& command, int number);
// The row whose codes are 0 and this scan code (a row with a number gives it), or null.
const RemoteCommand* remoteCommandOfScanCode(uint8_t scanCode, int& number);
// The row a page's command names ("slot 3", "tap", "key PgUp"), with its number or key name;
// null when it names none. A number is digits after one blank, at most three of them.
const RemoteCommand* remoteCommandOfPage(std::string_view text, int& number,
                                         std::string_view& keyName);

// Pure: the codes of a key name or of a command (number noNumber when none is given).
RemoteOutcome keyNameCodes(std::string_view name, RemoteCodes& codes);
RemoteOutcome commandCodes(std::string_view command, int number, RemoteCodes& codes);

// The same, posted through the remote key queue (any thread).
RemoteOutcome postKeyName(std::string_view name);
// A tap is stamped with `arrivalNs`, when it arrived or was pressed on the monotonic clock of
// clockNanoseconds (OSC and the page give it); without one, it counts from when the foreground
// takes it.
RemoteOutcome postCommand(std::string_view command, int number, int64_t arrivalNs = noArrival);
