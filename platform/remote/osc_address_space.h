// The OSC address space both ways: which message means which remote command
// (platform/remote/remote_commands.h), and which messages tell a subscriber the show.
//
// Pure functions of paths and arguments, without the OSC library, so that they are tested row by
// row and fuzzed. Incoming: the remote commands' addresses are their rows' in remoteCommands
// (platform/remote/remote_commands.h): "/vlxi/slot/N" takes N as a decimal path segment as the
// manual writes it ("3", never "03"), "/vlxi/key/NAME" a key name, "/vlxi/key" a key name as a
// string argument, and blackout's number is its argument. Buttons act on press (no argument, or
// one argument 1, 1.0 or True) and ignore release (0, 0.0 or False), as tablet control apps send
// them. Besides the commands ("i" an int, "s" a string argument):
//
//   /vlxi/subscribe       [i]      feedback to the sender's address and port, or with an int of
//                                  1024 to 65535 to that port of the sender's address
//   /vlxi/unsubscribe     [i]      no more feedback there
//   /vlxi/hello           s        the secret: where vlxi listens off loopback, nothing else from
//                                  the sender's address is heard until it was said
//
// Anything else (another path, other arguments, a number out of range) is ignored and counted.
//
// Outgoing, the feedback, one path per kind (OscFeedbackKind), rendered from the show's snapshot:
//
//   /vlxi/out/lamps    i i     the left and the right group's byte as sent
//   /vlxi/out/slot     i s     the active slot (0 before any) and its name
//   /vlxi/out/step     f       the step time in milliseconds, as the timer plays it
//   /vlxi/out/tempo    f       the tapped tempo in beats per minute, 0 when none is in use
//   /vlxi/out/blackout i       1 while blackout is on
//   /vlxi/out/ignored  i       how many messages were ignored (unknown, malformed, refused)
//   /vlxi/out/beat     i       the playback steps played so far: it moves on each step, and
//                              only then (not on blackout switched between steps)
//   /vlxi/out/link     i i f i once Link was on: on, the peers, the session's tempo in BPM, 1 when
//                              the last peer left
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/remote/show_status.h"

constexpr std::string_view oscSessionAddresses[] = {"/vlxi/subscribe", "/vlxi/unsubscribe",
                                                    "/vlxi/hello"};

struct OscArgument {
    char type;              // the OSC type tag: 'i', 'h', 'f', 'd', 'T', 'F', 's', 'S', ...
    double number;          // for i, h, f, d (T and F read as 1 and 0)
    std::string_view text;  // for s and S
    bool operator==(const OscArgument&) const = default;
};

enum class OscAction : uint8_t {
    command,      // postCommand(name, number)
    keyName,      // postKeyName(name)
    subscribe,    // feedback to the sender
    unsubscribe,  // no more feedback to the sender
    hello,        // name holds the secret offered
    release,      // a button's release: nothing to do, nothing wrong
    ignored,      // unknown or malformed: counted
};

struct OscRequest {
    OscAction action;
    std::string_view name;  // the command or key name, or the secret; views into path or args
    int number;             // noNumber when none; for a subscription, the port asked for
};

OscRequest dispatchOsc(std::string_view path, const OscArgument* arguments, int count);

// A packet is one message or a bundle: "#bundle", a time tag, then elements of a 4-byte
// big-endian length and that many bytes, each a message or a bundle again. The messages are
// visited in the order they stand, those of a bundle inside one in its place, all at once: a
// time tag in the future is not waited for, since nothing remote is kept to act on later (and
// the sender's clock need not agree with this machine's). Returns how many messages were
// visited, or -1 without visiting any when the bundles' framing is broken (a length past the
// end, not a multiple of 4, nesting deeper than oscBundleDepthMax). Whether a message is
// well-formed is for its decoder to say.
constexpr int oscBundleDepthMax = 8;
using OscMessageVisit = void (*)(void* context, const uint8_t* message, size_t size);
int forEachOscMessage(const uint8_t* data, size_t size, OscMessageVisit visit, void* context);

// What the feedback tells: the show's snapshot and the count of messages ignored.
struct OscFeedback {
    ShowSnapshot show;
    uint64_t ignored = 0;
};

// The kinds of feedback message, in the order a round sends them.
enum class OscFeedbackKind : uint8_t {
    lamps,
    slot,
    step,
    tempo,
    blackout,
    ignored,
    beat,
    link,
    listen
};
constexpr OscFeedbackKind oscFeedbackKinds[] = {
    OscFeedbackKind::lamps, OscFeedbackKind::slot,     OscFeedbackKind::step,
    OscFeedbackKind::tempo, OscFeedbackKind::blackout, OscFeedbackKind::ignored,
    OscFeedbackKind::beat,  OscFeedbackKind::link,     OscFeedbackKind::listen,
};

constexpr int oscOutArgumentsMax = 7;

// One message to send: 'i' and 'f' arguments carry their value in number, 's' in text.
struct OscOutMessage {
    std::string_view path;
    int count = 0;
    OscArgument arguments[oscOutArgumentsMax] = {};
    bool operator==(const OscOutMessage&) const = default;
};

// The message of one kind for that state; a text argument is a view into the state. A kind is
// sent again when its message differs from the one last sent; a kind with no path is not sent
// (Link's, before Link was ever on; listening's, before it was ever on).
OscOutMessage oscFeedbackMessage(OscFeedbackKind kind, const OscFeedback& state);
