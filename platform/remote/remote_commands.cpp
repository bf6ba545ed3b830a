// The remotes' vocabulary as tables: key names, commands, and the private codes' meaning.
#include "platform/remote/remote_commands.h"

#include "platform/letters.h"
#include "platform/remote/lamp_keys.h"
#include "platform/remote/remote.h"

namespace {
// One of the two codes is 0 in each entry; keyNameCodes takes plain when it is set and scanCode
// otherwise.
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
};

constexpr uint8_t slotCount = 20;
constexpr uint8_t lampCount = 16;

RemoteOutcome plain(RemoteCodes& codes, uint8_t code) {
    codes.codes[0] = code;
    codes.count = 1;
    return RemoteOutcome::posted;
}

// The leading 0 is what makes the queue count the two codes as one key and keep them together.
RemoteOutcome extended(RemoteCodes& codes, uint8_t scanCode) {
    codes.codes[0] = 0;
    codes.codes[1] = scanCode;
    codes.count = 2;
    return RemoteOutcome::posted;
}

// A command without a number: one that takes none refuses a number.
RemoteOutcome bare(int number, RemoteCodes& codes, RemoteOutcome outcome) {
    // Callers pass plain() or extended() as the last argument, so codes is already filled when
    // this runs; a refused number has to empty it again.
    if (number == noNumber) return outcome;
    codes.count = 0;
    return RemoteOutcome::badNumber;
}

// Only codes that were made are queued; any other outcome goes back to the caller as it is.
RemoteOutcome post(RemoteOutcome outcome, const RemoteCodes& codes) {
    if (outcome != RemoteOutcome::posted) return outcome;
    return postRemoteKeys(codes.codes, codes.count) ? RemoteOutcome::posted
                                                    : RemoteOutcome::queueFull;
}
}  // namespace

// The base itself is outside the range, so 0 can mean that the code plays no slot: base + 1 gives
// 1, base + 20 gives 20, base + 21 gives 0.
uint8_t remotePlaySlot(uint8_t scanCode) {
    return scanCode > remotePlaySlotBase && scanCode <= remotePlaySlotBase + slotCount
               ? static_cast<uint8_t>(scanCode - remotePlaySlotBase)
               : 0;
}

uint8_t remoteManualLamp(uint8_t scanCode) {
    return scanCode > remoteLampBase && scanCode <= remoteLampBase + lampCount
               ? static_cast<uint8_t>(scanCode - remoteLampBase)
               : 0;
}

uint8_t manualLampKey(uint8_t lamp) {
    if (lamp < 1 || lamp > lampCount) return 0;
    LampGroup group = lamp <= 8 ? leftGroup : rightGroup;  // lamps 1-8 left, 9-16 right
    // Both groups count their bits from 0: lamp 8 is bit 7 on the left, lamp 9 is bit 0 on the
    // right.
    uint8_t bit = static_cast<uint8_t>((lamp - 1) % 8);
    for (const LampKey& key : lampKeys)
        if (key.group == group && key.bit == bit) return key.character;
    return 0;
}

RemoteOutcome keyNameCodes(std::string_view name, RemoteCodes& codes) {
    codes.count = 0;
    // A single printable character stands for itself with its case kept, "a" as 97 and "A" as 65,
    // and never reaches the table.
    if (name.size() == 1 && name[0] >= 32 && name[0] <= 126)
        return plain(codes, static_cast<uint8_t>(name[0]));
    for (const NamedKey& key : namedKeys) {
        if (!sameUpCase(key.name, name)) continue;
        return key.plain != 0 ? plain(codes, key.plain) : extended(codes, key.scanCode);
    }
    return RemoteOutcome::unknown;
}

// Only translates and queues nothing: posted means here that codes is filled, and with any other
// outcome its count is 0.
RemoteOutcome commandCodes(std::string_view command, int number, RemoteCodes& codes) {
    codes.count = 0;
    if (command == "slot") {
        if (number < 1 || number > slotCount) return RemoteOutcome::badNumber;
        return extended(codes, static_cast<uint8_t>(remotePlaySlotBase + number));
    }
    if (command == "tap") return bare(number, codes, extended(codes, remoteTap));
    if (command == "halve") return bare(number, codes, plain(codes, halveKey));
    if (command == "double") return bare(number, codes, plain(codes, doubleKey));
    if (command == "blackout") {
        // Without a number this is the Alt+B key itself, which toggles; 1 and 0 have codes of
        // their own, so that the sender can name the state it wants.
        if (number == noNumber) return extended(codes, altB);
        if (number == 0 || number == 1)
            return extended(codes, number ? remoteBlackoutOn : remoteBlackoutOff);
        return RemoteOutcome::badNumber;
    }
    if (command == "delay/up") return bare(number, codes, extended(codes, pageUp));
    if (command == "delay/down") return bare(number, codes, extended(codes, pageDown));
    if (command == "rate") {
        if (!((number >= 1 && number <= 9) || number == 52)) return RemoteOutcome::badNumber;
        // The result is three codes, Alt+S as a pair and then its answer: rate 5 gives 0, altS,
        // '5'. extended() sets the count to 2, so the third code and the count of 3 must come
        // after it.
        extended(codes, altS);
        codes.codes[2] = number == 52 ? 'd' : static_cast<uint8_t>('0' + number);
        codes.count = 3;
        return RemoteOutcome::posted;
    }
    if (command == "random") {
        if (number < 1 || number > 9) return RemoteOutcome::badNumber;
        return plain(codes, static_cast<uint8_t>('0' + number));
    }
    if (command == "lamp") {
        if (number < 1 || number > lampCount) return RemoteOutcome::badNumber;
        return extended(codes, static_cast<uint8_t>(remoteLampBase + number));
    }
    if (command == "fkey") {
        if (number < 1 || number > 10) return RemoteOutcome::badNumber;
        // Relies on the scan codes of F1 to F10 being consecutive: number 1 gives f1 and number 10
        // gives f1 + 9.
        return extended(codes, static_cast<uint8_t>(f1 - 1 + number));
    }
    constexpr std::string_view keyPrefix = "key/";
    // substr cuts the length down to what is there, so a command shorter than the prefix just
    // compares unequal.
    if (command.substr(0, keyPrefix.size()) == keyPrefix) {
        RemoteOutcome outcome = keyNameCodes(command.substr(keyPrefix.size()), codes);
        // An unknown name stays unknown even when a number came with it; only a known key can end
        // as badNumber.
        return outcome == RemoteOutcome::posted ? bare(number, codes, outcome) : outcome;
    }
    return RemoteOutcome::unknown;
}

RemoteOutcome postKeyName(std::string_view name) {
    RemoteCodes codes;
    return post(keyNameCodes(name, codes), codes);
}

RemoteOutcome postCommand(std::string_view command, int number) {
    RemoteCodes codes;
    // Translated before the foreground is asked about, so an unknown command or a bad number is
    // reported as such and not counted as refused.
    RemoteOutcome outcome = commandCodes(command, number, codes);
    // Blackout, tap and keys act wherever the foreground waits; the rest only in its main loop.
    if (outcome != RemoteOutcome::posted || command == "tap" || command == "blackout" ||
        command.substr(0, 4) == "key/")
        return post(outcome, codes);
    // The foreground may leave its loop between this test and the take, so posted means queued and
    // not carried out: takeRemoteKeys can still drop the command, and counts it then.
    if (!remoteCommandsCanAct()) {
        countRemoteCommandRefused();
        return RemoteOutcome::refused;
    }
    // Queued as a command and not as keys, so that its codes are moved together and with nothing
    // else, such as the three of a rate.
    return postRemoteCommand(codes.codes, codes.count) ? RemoteOutcome::posted
                                                       : RemoteOutcome::queueFull;
}
