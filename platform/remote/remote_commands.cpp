// The remotes' vocabulary as tables: key names, the remote commands, and the private codes'
// meaning.
#include "platform/remote/remote_commands.h"

#include "platform/letters.h"
#include "platform/remote/lamp_keys.h"
#include "platform/remote/remote.h"

namespace {
// One key name and the codes it stands for. Exactly one of the two code fields is nonzero in each
// row, since keyNameCodes takes a nonzero plain code first and otherwise sends 0 and the scan
// code.
struct NamedKey {
    std::string_view name;
    uint8_t plain;  // the character code, or 0 for an extended key
    uint8_t scanCode;
};

constexpr NamedKey namedKeys[] = {
    {"F1", 0, f1},
    {"F2", 0, f2},
    {"F3", 0, f3},
    {"F4", 0, f4},
    {"F5", 0, f5},
    {"F6", 0, f6},
    {"F7", 0, f7},
    {"F8", 0, f8},
    {"F9", 0, f9},
    {"F10", 0, f10},
    {"F11", 0, f11},
    {"F12", 0, f12},
    {"Up", 0, upArrow},
    {"Down", 0, downArrow},
    {"Left", 0, leftArrow},
    {"Right", 0, rightArrow},
    {"PgUp", 0, pageUp},
    {"PgDn", 0, pageDown},
    {"Home", 0, homeKey},
    {"End", 0, endKey},
    {"Ins", 0, insertKey},
    {"Del", 0, deleteKey},
    {"Enter", enterKey, 0},
    {"Esc", escapeKey, 0},
    {"Backspace", backspaceKey, 0},
    {"Tab", 9, 0},
    {"Space", tapKey, 0},
    {"Alt+S", 0, altS},
    {"Alt+B", 0, altB},
    {"Alt+L", 0, altL},
    {"Alt+A", 0, altA},
};

// The private scan codes leave limited room: slot 20 is C0h + 20 = D4h, below the lamps, which
// start at E1h. A slot 33 would be E1h as well and read as lamp 1.
constexpr uint8_t slotCount = 20;
constexpr uint8_t lampCount = 16;

// Here and in extended, posted means that codes were found; nothing is queued until post or
// postCommand does it.
RemoteOutcome plain(RemoteCodes& codes, uint8_t code) {
    codes.codes[0] = code;
    codes.count = 1;
    return RemoteOutcome::posted;
}

// The leading 0 makes the queue count the two codes as one key, so they are moved to the keyboard
// buffer together.
RemoteOutcome extended(RemoteCodes& codes, uint8_t scanCode) {
    codes.codes[0] = 0;
    codes.codes[1] = scanCode;
    codes.count = 2;
    return RemoteOutcome::posted;
}

// Hands on a failed lookup unchanged and queues nothing for it. The codes go in as keys, not as a
// command, so they are taken outside the main loop too.
RemoteOutcome post(RemoteOutcome outcome, const RemoteCodes& codes) {
    if (outcome != RemoteOutcome::posted) return outcome;
    return postRemoteKeys(codes.codes, codes.count) ? RemoteOutcome::posted
                                                    : RemoteOutcome::queueFull;
}
}  // namespace

uint8_t manualLampKey(uint8_t lamp) {
    // Without the upper bound lamp 17 would come out as bit 0 of the right group, which is lamp 9.
    // The result 0 means no key.
    if (lamp < 1 || lamp > lampCount) return 0;
    LampGroup group = lamp <= 8 ? leftGroup : rightGroup;  // lamps 1-8 left, 9-16 right
    // Lamp 11 gives (11 - 1) % 8 = 2: bit 2 of the right group.
    uint8_t bit = static_cast<uint8_t>((lamp - 1) % 8);
    for (const LampKey& key : lampKeys)
        if (key.group == group && key.bit == bit) return key.character;
    return 0;
}

RemoteOutcome keyNameCodes(std::string_view name, RemoteCodes& codes) {
    codes.count = 0;
    // One character is settled before the table, so its case is kept: "a" and "A" give different
    // codes. Control characters and bytes above 126 fall through and end as unknown.
    if (name.size() == 1 && name[0] >= 32 && name[0] <= 126)
        return plain(codes, static_cast<uint8_t>(name[0]));
    for (const NamedKey& key : namedKeys) {
        if (!sameUpCase(key.name, name)) continue;
        return key.plain != 0 ? plain(codes, key.plain) : extended(codes, key.scanCode);
    }
    return RemoteOutcome::unknown;
}

namespace {
using Id = RemoteCommandId;
using Takes = RemoteArgument;
// Fills the number columns that a row does not use.
constexpr int none = noNumber;
}  // namespace

// One row for each form of a command. Blackout's number row stands before its bare one: OSC
// reads a number argument for it before it takes the message as the bare toggle.
// clang-format off
const RemoteCommand remoteCommands[] = {
    // id             name          takes          low high       extra codes (N added to the last)
    //   count anywhere  OSC address          the page's control
    {Id::slot,       "slot",       Takes::number,  1, slotCount, none, {0, remotePlaySlotBase},
         2, false,   "/vlxi/slot/N",      "slot N"},  // Up/Down to slot N, then Enter
    {Id::tap,        "tap",        Takes::none, none, none,      none, {0, remoteTap},
         2, true,    "/vlxi/tap",         "tap"},  // tap tempo (Space, also in a prompt)
    {Id::halve,      "halve",      Takes::none, none, none,      none, {halveKey},
         1, false,   "/vlxi/halve",       "halve"},  // half the step period
    {Id::doubleStep, "double",     Takes::none, none, none,      none, {doubleKey},
         1, false,   "/vlxi/double",      "double"},  // twice the step period
    {Id::blackout,   "blackout",   Takes::number,  0, 1,         none, {0, remoteBlackoutOff},
         2, true,    "/vlxi/blackout",    "blackout N"},  // 1 on, 0 off
    {Id::blackout,   "blackout",   Takes::none, none, none,      none, {0, altB},
         2, true,    "/vlxi/blackout",    "blackout"},  // Alt+B: toggled
    {Id::delayUp,    "delay/up",   Takes::none, none, none,      none, {0, pageUp},
         2, false,   "/vlxi/delay/up",    "delay/up"},  // PgUp: longer
    {Id::delayDown,  "delay/down", Takes::none, none, none,      none, {0, pageDown},
         2, false,   "/vlxi/delay/down",  "delay/down"},  // PgDn: shorter
    // 52 is the speed key's "d": '0' + 52 is its character code.
    {Id::rate,       "rate",       Takes::number,  1, 9,         52,   {0, altS, '0'},
         3, false,   "/vlxi/rate/N",      "rate N"},  // Alt+S, digit
    {Id::random,     "random",     Takes::number,  1, 9,         none, {'0'},
         1, false,   "/vlxi/random/N",    "random N"},  // the random coefficient
    {Id::lamp,       "lamp",       Takes::number,  1, lampCount, none, {0, remoteLampBase},
         2, false,   "/vlxi/lamp/N",      "lamp N"},  // manual lamp N
    {Id::fkey,       "fkey",       Takes::number,  1, 10,        none, {0, f1 - 1},
         2, false,   "/vlxi/fkey/N",      "fkey N"},  // F1 .. F10
    {Id::key,        "key/",       Takes::keyName, none, none,   none, {},
         0, true,    "/vlxi/key/NAME",    "key NAME"},  // any key
    {Id::key,        "key",        Takes::keyName, none, none,   none, {},
         0, true,    "/vlxi/key",         ""},  // its name an argument
};
// clang-format on
const int remoteCommandCount = sizeof remoteCommands / sizeof remoteCommands[0];

bool remoteCommandTakes(const RemoteCommand& command, int number) {
    if (command.argument != RemoteArgument::number) return number == noNumber;
    // Rate takes 1 to 9 or 52, so 10 is refused. The test of extra against noNumber matters:
    // without it a bare "slot" (number -1) would equal the unused extra and pass as a number.
    return (number >= command.low && number <= command.high) ||
           (command.extra != noNumber && number == command.extra);
}

namespace {
// The row of a command in the vocabulary ("slot", "key/PgUp"), or null with the reason.
const RemoteCommand* rowOf(std::string_view command, int number, RemoteOutcome& outcome) {
    outcome = RemoteOutcome::unknown;
    for (int i = 0; i < remoteCommandCount; ++i) {
        const RemoteCommand& row = remoteCommands[i];
        if (row.argument == RemoteArgument::keyName) {
            // Passes over the bare "key" row, whose name does not end in '/', so the word "key"
            // alone stays unknown here.
            if (row.name.back() != '/' || !command.starts_with(row.name)) continue;
            // Worked out just to test the name; commandCodes looks the codes up again for its
            // caller.
            RemoteCodes codes;
            outcome = keyNameCodes(command.substr(row.name.size()), codes);
            if (outcome != RemoteOutcome::posted) return nullptr;
            if (number != noNumber) outcome = RemoteOutcome::badNumber;
            return number == noNumber ? &row : nullptr;
        }
        if (row.name != command) continue;
        // Stands until a later row of the same name takes the number. A bare "blackout" fails the
        // number row and is taken by the next; "blackout" with 2 fails both and ends as badNumber.
        outcome = RemoteOutcome::badNumber;
        if (!remoteCommandTakes(row, number)) continue;
        outcome = RemoteOutcome::posted;
        return &row;
    }
    return nullptr;
}
}  // namespace

const RemoteCommand* remoteCommandOfScanCode(uint8_t scanCode, int& number) {
    number = noNumber;
    for (int i = 0; i < remoteCommandCount; ++i) {
        const RemoteCommand& row = remoteCommands[i];
        // Leaves out rows that are not 0 and one scan code, such as rate with its three codes:
        // Alt+S alone names no command.
        if (row.count != 2 || row.codes[0] != 0) continue;
        if (row.argument == RemoteArgument::none && scanCode == row.codes[1]) return &row;
        if (row.argument != RemoteArgument::number || scanCode < row.codes[1]) continue;
        int offset = scanCode - row.codes[1];
        // An offset out of range may still belong to a later row. E5h is 37 past the slot base,
        // which slot refuses, then 53 past blackout's, and at last 5 past the lamp base: lamp 5.
        if (!remoteCommandTakes(row, offset)) continue;
        number = offset;
        return &row;
    }
    return nullptr;
}

const RemoteCommand* remoteCommandOfPage(std::string_view text, int& number,
                                         std::string_view& keyName) {
    number = noNumber;
    keyName = {};
    size_t blank = text.find(' ');
    std::string_view word = text.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? "" : text.substr(blank + 1);
    for (int i = 0; i < remoteCommandCount; ++i) {
        const RemoteCommand& row = remoteCommands[i];
        std::string_view control = row.pageControl;
        // Compares first words, so both blackout rows match "blackout"; whether the text has a
        // blank then decides between them.
        if (control.empty() || control.substr(0, control.find(' ')) != word) continue;
        bool takesSomething = control.find(' ') != std::string_view::npos;
        if (!takesSomething) {
            if (blank != std::string_view::npos) continue;
            return &row;
        }
        if (blank == std::string_view::npos) continue;
        if (row.argument == RemoteArgument::keyName) {
            // Not checked here, and a view into the caller's text. Everything after the first
            // blank counts, so "key" and two blanks names the blank character.
            keyName = rest;
            return &row;
        }
        // Three digits keep the value at 999 or less, so the sum cannot overflow. The row's range
        // is not tested: "slot 999" returns the slot row with 999, which commandCodes refuses as
        // badNumber.
        if (rest.empty() || rest.size() > 3) return nullptr;
        int value = 0;
        for (char c : rest) {
            if (c < '0' || c > '9') return nullptr;
            value = value * 10 + (c - '0');
        }
        number = value;
        return &row;
    }
    return nullptr;
}

RemoteOutcome commandCodes(std::string_view command, int number, RemoteCodes& codes) {
    codes.count = 0;
    RemoteOutcome outcome;
    const RemoteCommand* row = rowOf(command, number, outcome);
    if (row == nullptr) return outcome;
    if (row->argument == RemoteArgument::keyName)
        return keyNameCodes(command.substr(row->name.size()), codes);
    for (int code = 0; code < row->count; ++code) codes.codes[code] = row->codes[code];
    codes.count = row->count;
    // Slot 3 becomes 0, C3h; blackout 1 becomes 0, B1h, the code that darkens the next frame; rate
    // 52 ends in 48 + 52 = 100, the letter d.
    if (row->argument == RemoteArgument::number)
        codes.codes[row->count - 1] = static_cast<uint8_t>(row->codes[row->count - 1] + number);
    return RemoteOutcome::posted;
}

RemoteOutcome postKeyName(std::string_view name) {
    RemoteCodes codes;
    // The codes are passed by reference and filled before post's body reads them.
    return post(keyNameCodes(name, codes), codes);
}

RemoteOutcome postCommand(std::string_view command, int number, int64_t arrivalNs) {
    RemoteCodes codes;
    RemoteOutcome outcome = commandCodes(command, number, codes);
    if (outcome != RemoteOutcome::posted) return outcome;
    // Cannot be null: commandCodes has just found this row with the same name and number.
    const RemoteCommand* row = rowOf(command, number, outcome);
    // A tap goes its own way so that its stamp is queued with its codes, even when that is
    // noArrival. Just the scan code is passed, as postRemoteTap puts the 0 in front.
    if (row->id == RemoteCommandId::tap)
        return postRemoteTap(codes.codes[1], arrivalNs) ? RemoteOutcome::posted
                                                        : RemoteOutcome::queueFull;
    if (row->anywhere) return post(outcome, codes);
    // Asked before queueing, so the sender learns of the refusal at once. The answer dates from
    // the foreground's last look, so takeRemoteKeys may still drop and count a command posted
    // here.
    if (!remoteCommandsCanAct()) {
        countRemoteCommandRefused();
        return RemoteOutcome::refused;
    }
    // Marked as a command, the codes are moved or dropped as a whole by takeRemoteKeys.
    return postRemoteCommand(codes.codes, codes.count) ? RemoteOutcome::posted
                                                       : RemoteOutcome::queueFull;
}
