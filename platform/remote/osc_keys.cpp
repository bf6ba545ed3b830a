// The OSC device keys: reading the keys file, and checking a signed message's device, MAC and
// counter.
#include "platform/remote/osc_keys.h"

#include <cstdio>
#include <cstring>

#include "platform/letters.h"

namespace {
// Plain ASCII ranges rather than isalnum, so which names are accepted doesn't depend on the
// locale.
bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool isText(const OscArgument& a) {
    return a.type == 's' || a.type == 'S';
}

// A counter as an int64 or a string of digits.
bool counterOf(const OscArgument& a, int64_t& counter) {
    if (a.type == 'h' || a.type == 'i') {
        counter = static_cast<int64_t>(a.number);
        // 9.0e15 lies just below 2^53, so each whole number in this range is held exactly by the
        // double it arrives in.
        return a.number >= 1 && a.number < 9.0e15;
    }
    // Fifteen digits stay below the 9.0e15 bound above, so the sum can't overflow. Leading zeros
    // are accepted but not kept: "0042" gives 42, and 42 is what goes into the signed text.
    if (!isText(a) || a.text.empty() || a.text.size() > 15) return false;
    counter = 0;
    for (char c : a.text) {
        if (c < '0' || c > '9') return false;
        counter = counter * 10 + (c - '0');
    }
    return counter >= 1;
}
}  // namespace

// Stops at the first bad row. The table is emptied at the start and filled row by row, so after
// false it may still hold the rows before the bad one.
bool readOscKeys(std::string_view text, OscDevices& devices, std::string& error) {
    devices = OscDevices{};
    int line = 0;
    while (!text.empty()) {
        ++line;
        size_t end = text.find('\n');
        std::string_view row = text.substr(0, end);
        // The last row may lack a newline. npos + 1 would wrap to 0 and give the same text again
        // without end, so the rest is set to empty instead.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        while (!row.empty() && (row.front() == ' ' || row.front() == '\t')) row.remove_prefix(1);
        while (!row.empty() && (row.back() == ' ' || row.back() == '\t')) row.remove_suffix(1);
        // Runs after the trimming, so an indented '#' is a comment too. Skipped rows have already
        // been counted, which keeps the line numbers in errors those of the file.
        if (row.empty() || row.front() == '#') continue;
        std::string where = "line " + std::to_string(line) + ": ";
        size_t blank = row.find_first_of(" \t");
        std::string_view name = row.substr(0, blank);
        // A row with a name alone gets an empty key, which the length check below refuses.
        std::string_view key = blank == std::string_view::npos ? "" : row.substr(blank + 1);
        while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
        bool nameOk = !name.empty() && name.size() <= oscDeviceNameMax;
        for (char c : name) nameOk = nameOk && nameCharacter(c);
        if (!nameOk) {
            error = where + "a device's name is 1 to 16 letters, digits, - or _";
            return false;
        }
        // Blanks around the row are gone by now, so one found here means a third word: "NAME KEY
        // more" is refused rather than cut short.
        if (key.size() < oscKeyMin || key.size() > oscKeyMax ||
            key.find_first_of(" \t") != std::string_view::npos) {
            error = where + "a device's key is 16 to 256 characters without blanks";
            return false;
        }
        for (int i = 0; i < devices.count; ++i)
            if (name == devices.devices[i].name) {
                error = where + "the device " + std::string(name) + " is named twice";
                return false;
            }
        if (devices.count == oscDevicesMax) {
            error = where + "at most 16 devices";
            return false;
        }
        // The copies write no terminator. The arrays were zeroed above and are one byte longer
        // than the longest name or key, so a zero always follows.
        OscDevice& device = devices.devices[devices.count++];
        std::memcpy(device.name, name.data(), name.size());
        std::memcpy(device.key, key.data(), key.size());
    }
    if (devices.count == 0) {
        error = "no device keys in it";
        return false;
    }
    return true;
}

// `count` leaves out the three signature arguments. Integers are printed from their double, and
// "tablet", 42, "/vlxi/slot" with an int 3 gives "tablet 42 /vlxi/slot 3". On false, text holds
// only the part built so far.
bool oscSignedText(std::string_view device, int64_t counter, std::string_view path,
                   const OscArgument* arguments, int count, std::string& text) {
    text.assign(device);
    text += ' ';
    text += std::to_string(counter);
    text += ' ';
    text += path;
    for (int i = 0; i < count; ++i) {
        const OscArgument& a = arguments[i];
        text += ' ';
        char number[32];
        switch (a.type) {
            case 'i':
            case 'h':
                std::snprintf(number, sizeof number, "%lld", static_cast<long long>(a.number));
                text += number;
                break;
            case 'f':
            case 'd':
                // The signer has to format the same way: %g keeps six significant digits and drops
                // trailing zeros, so 1.0 is signed as "1" and 0.5 as "0.5".
                std::snprintf(number, sizeof number, "%g", a.number);
                text += number;
                break;
            case 's':
            case 'S':
                text += a.text;
                break;
            case 'T':
            case 'F':
                text += a.type;
                break;
            default:
                return false;  // nothing the address space takes
        }
    }
    return true;
}

// The order of the checks matters: the device's counters change only after the MAC has matched and
// the clock window is met, so a message that fails either can't use up a counter or push `highest`
// ahead. `count` changes only when the message is taken.
OscSignature checkOscSignature(OscDevices& devices, std::string_view path,
                               const OscArgument* arguments, int& count, int64_t wallMs,
                               OscMac mac) {
    if (count < oscSignatureArguments) return OscSignature::unsigned_;
    const OscArgument& name = arguments[count - 3];
    const OscArgument& stamp = arguments[count - 2];
    const OscArgument& code = arguments[count - 1];
    int64_t counter = 0;
    // 64 digits are the MAC's 32 bytes at two digits each. A message whose last three arguments
    // don't have this shape counts as unsigned, not as forged.
    if (!isText(name) || !counterOf(stamp, counter) || !isText(code) || code.text.size() != 64)
        return OscSignature::unsigned_;
    OscDevice* device = nullptr;
    for (int i = 0; i < devices.count; ++i)
        if (name.text == devices.devices[i].name) device = &devices.devices[i];
    if (device == nullptr) return OscSignature::unknown;
    std::string text;
    if (!oscSignedText(name.text, counter, path, arguments, count - 3, text))
        return OscSignature::unknown;
    uint8_t expected[32];
    mac(device->key, text, expected);
    // Every digit is looked at, whatever the first difference.
    unsigned difference = 0;
    for (int i = 0; i < 32; ++i) {
        int high = hexValue(code.text[2 * static_cast<size_t>(i)]);
        int low = hexValue(code.text[2 * static_cast<size_t>(i) + 1]);
        if (high < 0 || low < 0) return OscSignature::forged;
        // Two digits make a byte: 'a' and '3' give 10 << 4 | 3 = 0xA3. The XOR is zero only for
        // equal bytes, and the OR keeps any difference found earlier.
        difference |= static_cast<unsigned>((high << 4 | low) ^ expected[i]);
    }
    if (difference != 0) return OscSignature::forged;
    if (counter < wallMs - oscKeyClockWindowMs || counter > wallMs + oscKeyClockWindowMs)
        return OscSignature::stale;
    if (counter > device->highest) {
        int64_t shift = counter - device->highest;
        // Bit k stands for highest - k, so a new highest moves the older bits up. With highest 100
        // and seen 0b1, counter 103 shifts by 3 and gives 0b1001: 103 and 100 taken. Shifting a
        // uint64_t by 64 or more is undefined, hence the 0; a device's first message, coming from
        // highest 0, normally takes that way.
        device->seen = shift >= 64 ? 0 : device->seen << shift;
        device->seen |= 1;
        device->highest = counter;
    } else {
        // A late counter within the window is still taken once. After 103 and 100, counter 101 is
        // 2 behind: bit 0b100 is clear, gets set, and seen becomes 0b1101. The same counter again
        // finds its bit set; one 64 behind has no bit left and is refused.
        int64_t behind = device->highest - counter;
        if (behind >= oscReplayWindow) return OscSignature::replayed;
        uint64_t bit = uint64_t{1} << behind;
        if (device->seen & bit) return OscSignature::replayed;
        device->seen |= bit;
    }
    // The caller goes on with the message's own arguments: a slot command sent with 4 arguments is
    // left with 1.
    count -= oscSignatureArguments;
    return OscSignature::taken;
}
