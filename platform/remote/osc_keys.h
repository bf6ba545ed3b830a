// OSC messages signed with a device's own key, so that a command needs more than an address
// (UDP does not prove where a packet came from, and anybody on the show network can forge one).
//
// The operator gives each device a name and a key (/OSCKEYS=FILE, one "NAME KEY" a line). A
// signed message is the message as ever, with three arguments more at its end:
//
//   s NAME      the device's name
//   h COUNTER   the sender's clock in milliseconds since 1970 (or s with the digits)
//   s MAC       the HMAC-SHA256 of the signed text with the device's key, 64 hexadecimal digits
//
// The signed text is "NAME COUNTER PATH", then each argument before the three: a blank and the
// argument as text (an integer in decimal, a float as printf's %g writes it, a string as it is, T
// and F as T and F). So a shell signs with openssl:
//
//   printf '%s' "tablet 1767225600123 /vlxi/slot/3" | openssl dgst -sha256 -hmac "$KEY" -r
//
// A message is taken once: its counter must be within oscKeyClockWindowMs of this machine's clock
// (so nothing recorded before a restart of the show plays again), above every counter of that
// device less oscReplayWindow, and not taken before (the last oscReplayWindow counters are
// remembered, so messages that UDP reorders still play once each). Pure rules with the clock and
// the MAC handed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/remote/osc_address_space.h"

constexpr int oscDevicesMax = 16;
constexpr size_t oscDeviceNameMax = 16;
constexpr size_t oscKeyMin = 16, oscKeyMax = 256;
constexpr int64_t oscKeyClockWindowMs = 5 * 60 * 1000;
constexpr int oscReplayWindow = 64;
constexpr int oscSignatureArguments = 3;

struct OscDevice {
    char name[oscDeviceNameMax + 1] = {};
    char key[oscKeyMax + 1] = {};
    int64_t highest = 0;  // the highest counter taken; 0 before the first
    uint64_t seen = 0;    // bit k: highest - k was taken
};

struct OscDevices {
    OscDevice devices[oscDevicesMax];
    int count = 0;
};

// The keys file: lines "NAME KEY" (NAME of letters, digits, '-' and '_', at most 16; KEY of 16 to
// 256 characters without blanks), blank lines and lines starting with '#' skipped. False with
// the reason (and its line) for the user.
bool readOscKeys(std::string_view text, OscDevices& devices, std::string& error);

// HMAC-SHA256 of `text` with `key` (the host supplies it).
using OscMac = void (*)(std::string_view key, std::string_view text, uint8_t out[32]);

enum class OscSignature : uint8_t {
    unsigned_,  // not three signature arguments at the end
    taken,      // signed by a known device, fresh and not seen before: `count` drops the three
    unknown,    // no such device, or an argument that cannot be signed
    forged,     // the MAC does not match
    replayed,   // a counter already taken, or too old for the window
    stale,      // a counter too far from this machine's clock
};
OscSignature checkOscSignature(OscDevices& devices, std::string_view path,
                               const OscArgument* arguments, int& count, int64_t wallMs,
                               OscMac mac);
// The signed text of a message (its arguments before the signature), for the check and the tests.
bool oscSignedText(std::string_view device, int64_t counter, std::string_view path,
                   const OscArgument* arguments, int count, std::string& text);
