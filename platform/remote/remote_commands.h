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
// Named commands, with a number N where the command takes one:
//
//   command      N               codes                    acts as
//   slot         1 .. 20         0, C0h + N               Up/Down to slot N, then Enter (plays it)
//   tap          none            0, B2h                   tap tempo (Space, also in a prompt)
//   halve        none            '/'                      half the step period (twice the tempo)
//   double       none            '*'                      twice the step period (half the tempo)
//   blackout     1               0, B1h                   blackout on
//   blackout     0               0, B0h                   blackout off
//   blackout     none            0, 48                    Alt+B: blackout toggled
//   delay/up     none            0, 73                    PgUp: longer step delay
//   delay/down   none            0, 81                    PgDn: shorter step delay
//   rate         1 .. 9, 52      0, 31, '1'..'9' or 'd'   Alt+S and the digit: the timer rate
//   random       1 .. 9          '1' .. '9'               the random share (in random mode)
//   lamp         1 .. 16         0, E0h + N               in manual mode the lamp key of lamp N
//                                                         (1-8 left Q..I, 9-16 right A..K)
//   fkey         1 .. 10         0, 58 + N                F1 .. F10
//   key/NAME     none            as the key name NAME     a button for any key ("key/PgUp")
//
// The codes with C0h, B0h and E0h are private scan codes that no keyboard produces: they stand
// for what no single key does (play slot N in one step, set blackout rather than toggle it, tap
// where Space is a character, a lamp key only where it is one). Blackout (Alt+B too) and tap act
// at once wherever the foreground waits. The other commands act only in
// the main loop: while the foreground waits anywhere else (a prompt, a held message, the editor,
// the speed key's wait) they are refused (RemoteOutcome::refused, counted by
// remoteCommandsRefused), never queued. Key names are keys: they do what the key does wherever the
// foreground is.
//
// Alt+Q is not in the vocabulary: quitting is a decision at the console, and a remote could not
// start the show again; a stray packet or a borrowed tablet must never end a performance.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/keyboard.h"

// Private scan codes, after a 0 like any extended key.
constexpr uint8_t remoteBlackoutOff = 0xB0;
constexpr uint8_t remoteBlackoutOn = 0xB1;
constexpr uint8_t remoteTap = 0xB2;
constexpr uint8_t remotePlaySlotBase = 0xC0;  // + slot 1 .. 20
constexpr uint8_t remoteLampBase = 0xE0;      // + lamp 1 .. 16

// The slot a private code plays, 0 when it is none; the same for a manual lamp.
uint8_t remotePlaySlot(uint8_t scanCode);
uint8_t remoteManualLamp(uint8_t scanCode);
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

// Pure: the codes of a key name or of a command (number noNumber when none is given).
RemoteOutcome keyNameCodes(std::string_view name, RemoteCodes& codes);
RemoteOutcome commandCodes(std::string_view command, int number, RemoteCodes& codes);

// The same, posted through the remote key queue (any thread).
RemoteOutcome postKeyName(std::string_view name);
RemoteOutcome postCommand(std::string_view command, int number);
