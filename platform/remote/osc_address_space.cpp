// The OSC address space as tables of paths: incoming ones checked against the remotes'
// vocabulary, outgoing ones composed from the state they tell.
#include "platform/remote/osc_address_space.h"

#include "platform/remote/heard_words.h"

#include <cstring>

#include "platform/remote/remote_commands.h"

namespace {
// Turns incoming OSC messages into requests and show state into outgoing messages.
// forEachOscMessage splits a packet, nested bundles included, and hands its plain messages to a
// visitor; dispatchOsc matches one message's path and arguments and returns a request for the
// caller to act on, or ignored. In the other direction, oscFeedbackOf takes a snapshot of the
// state and oscFeedbackMessage composes one kind of message from it. Nothing is remembered between
// calls: the tables are constant.
constexpr std::string_view prefix = "/vlxi/";

enum class Press : uint8_t { press, release, malformed };

// T and F carry no data bytes in OSC, so pressOf can tell them apart only by the number stored
// with them.
bool isNumeric(const OscArgument& argument) {
    switch (argument.type) {
        case 'i':
        case 'h':
        case 'f':
        case 'd':
        case 'T':
        case 'F':
            return true;
        default:
            return false;
    }
}

// No argument or 1: press; 0: release; anything else is not a button's.
Press pressOf(const OscArgument* arguments, int count) {
    if (count == 0) return Press::press;
    if (count != 1 || !isNumeric(arguments[0])) return Press::malformed;
    if (arguments[0].number == 1) return Press::press;
    if (arguments[0].number == 0) return Press::release;
    return Press::malformed;
}

// A path segment of one or two digits as the manual writes numbers: no leading zero.
bool segmentNumber(std::string_view text, int& number) {
    // Two digits at most keep the result within 0 to 99: "0" gives 0 and "12" gives 12, while
    // "07", "123" and an empty segment fail. After a failure the number may hold a partial value,
    // as "1x" leaves 1.
    if (text.empty() || text.size() > 2 || (text.size() > 1 && text[0] == '0')) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return true;
}

constexpr OscRequest ignored{OscAction::ignored, {}, noNumber};

// A button for a command the vocabulary knows, with its number.
OscRequest button(std::string_view command, int number, const OscArgument* arguments, int count) {
    // The codes are thrown away; the lookup only tells whether the command and number exist. It
    // comes before the press test, so releasing an unknown button is ignored instead of being
    // reported as a release.
    RemoteCodes codes;
    if (commandCodes(command, number, codes) != RemoteOutcome::posted) return ignored;
    switch (pressOf(arguments, count)) {
        case Press::press:
            return {OscAction::command, command, number};
        case Press::release:
            return {OscAction::release, {}, noNumber};
        default:
            return ignored;
    }
}

OscRequest keyMessage(const OscArgument* arguments, int count) {
    if (count < 1 || count > 2) return ignored;
    if (arguments[0].type != 's' && arguments[0].type != 'S') return ignored;
    RemoteCodes codes;
    if (keyNameCodes(arguments[0].text, codes) != RemoteOutcome::posted) return ignored;
    // The key's name is skipped, so pressOf sees only what follows it: a name alone counts as a
    // press, a name and 0 as a release.
    switch (pressOf(arguments + 1, count - 1)) {
        case Press::press:
            return {OscAction::keyName, arguments[0].text, noNumber};
        case Press::release:
            return {OscAction::release, {}, noNumber};
        default:
            return ignored;
    }
}

// A command row's address that ends in a placeholder ("/vlxi/slot/N"), and the path's part in its
// place; false when the path is not of that address.
bool placeholder(std::string_view address, std::string_view mark, std::string_view path,
                 std::string_view& rest) {
    if (address.size() <= mark.size() || !address.ends_with(mark) ||
        address[address.size() - mark.size() - 1] != '/')
        return false;
    std::string_view base = address.substr(0, address.size() - mark.size());
    if (path.size() <= base.size() || !path.starts_with(base)) return false;
    rest = path.substr(base.size());
    return true;
}

// A message at the address of a row that takes its number as the argument (blackout): that
// number, or false when the message has none (the bare row of the same address takes it).
bool numberArgument(const RemoteCommand& row, const OscArgument* arguments, int count,
                    OscRequest& request) {
    if (count == 0) return false;
    request = ignored;
    if (count != 1 || !isNumeric(arguments[0])) return true;
    double value = arguments[0].number;
    // Compared before it is converted: NaN and the infinities are in no range.
    if (!(value >= row.low && value <= row.high) || value != static_cast<int>(value)) return true;
    if (remoteCommandTakes(row, static_cast<int>(value)))
        request = {OscAction::command, row.name, static_cast<int>(value)};
    return true;
}

// The request of a message at a command row's address, or false when the path is not its.
bool commandMessage(const RemoteCommand& row, std::string_view path, const OscArgument* arguments,
                    int count, OscRequest& request) {
    std::string_view address = row.oscAddress, rest;
    if (address.empty()) return false;
    if (placeholder(address, "N", path, rest)) {
        int number = 0;
        request =
            segmentNumber(rest, number) ? button(row.name, number, arguments, count) : ignored;
        return true;
    }
    if (placeholder(address, "NAME", path, rest)) {
        request = button(path.substr(prefix.size()), noNumber, arguments, count);
        return true;
    }
    if (path != address) return false;
    if (row.argument == RemoteArgument::keyName) {
        request = keyMessage(arguments, count);
        return true;
    }
    if (row.argument == RemoteArgument::number)
        return numberArgument(row, arguments, count, request);
    request = button(row.name, noNumber, arguments, count);
    return true;
}

// A subscription for the sender's own port, or (one int of 1024 or more) for another port of the
// sender's address, such as oscdump's while oscsend sends.
OscRequest subscription(OscAction action, const OscArgument* arguments, int count) {
    // Small numbers fall through to the button rule below: 1 subscribes the sender's own port, 0
    // is a release, 500 is ignored. 9000 names a port, and 70000 is refused before the cast, since
    // no port is that high.
    if (count == 1 && (arguments[0].type == 'i' || arguments[0].type == 'h') &&
        arguments[0].number >= 1024) {
        if (arguments[0].number > 65535) return ignored;
        return {action, {}, static_cast<int>(arguments[0].number)};
    }
    switch (pressOf(arguments, count)) {
        case Press::press:
            return {action, {}, noNumber};
        case Press::release:
            return {OscAction::release, {}, noNumber};
        default:
            return ignored;
    }
}
}  // namespace

OscRequest dispatchOsc(std::string_view path, const OscArgument* arguments, int count) {
    if (count < 0 || (count > 0 && arguments == nullptr)) return ignored;
    if (path.substr(0, prefix.size()) != prefix) return ignored;
    OscRequest request = ignored;
    for (int i = 0; i < remoteCommandCount; ++i)
        if (commandMessage(remoteCommands[i], path, arguments, count, request)) return request;
    std::string_view rest = path.substr(prefix.size());
    if (rest == "subscribe") return subscription(OscAction::subscribe, arguments, count);
    if (rest == "unsubscribe") return subscription(OscAction::unsubscribe, arguments, count);
    if (rest == "hello") {
        if (count != 1 || (arguments[0].type != 's' && arguments[0].type != 'S')) return ignored;
        return {OscAction::hello, arguments[0].text, noNumber};
    }
    return ignored;
}

namespace {
// Appends without a bounds check: the argument array must hold the longest row, the link's four.
void add(OscOutMessage& message, char type, double number, std::string_view text = {}) {
    message.arguments[message.count++] = OscArgument{type, number, text};
}

struct FeedbackRow {
    OscFeedbackKind kind;
    std::string_view path;
    void (*arguments)(const OscFeedback& state, OscOutMessage& message);
};

constexpr FeedbackRow feedbackRows[] = {
    {OscFeedbackKind::lamps, "/vlxi/out/lamps",
     [](const OscFeedback& state, OscOutMessage& message) {
         add(message, 'i', state.show.left);
         add(message, 'i', state.show.right);
     }},
    {OscFeedbackKind::slot, "/vlxi/out/slot",
     [](const OscFeedback& state, OscOutMessage& message) {
         const ShowStatus& status = state.show.status;
         add(message, 'i', status.activeSlot);
         add(message, 's', 0,
             std::string_view(status.activeName,
                              strnlen(status.activeName, sizeof status.activeName)));
     }},
    {OscFeedbackKind::step, "/vlxi/out/step",
     [](const OscFeedback& state, OscOutMessage& message) {
         add(message, 'f', state.show.status.stepMicroseconds / 1000.0);
     }},
    {OscFeedbackKind::tempo, "/vlxi/out/tempo",
     [](const OscFeedback& state, OscOutMessage& message) {
         add(message, 'f', state.show.status.tempoCentiBpm / 100.0);
     }},
    {OscFeedbackKind::blackout, "/vlxi/out/blackout",
     [](const OscFeedback& state, OscOutMessage& message) {
         add(message, 'i', state.show.status.blackout ? 1 : 0);
     }},
    {OscFeedbackKind::ignored, "/vlxi/out/ignored",
     [](const OscFeedback& state, OscOutMessage& message) {
         // OSC's i is a signed 32-bit integer; keeping the low 31 bits means a large count wraps
         // to 0 instead of turning negative.
         add(message, 'i', static_cast<double>(state.ignored & 0x7FFFFFFF));
     }},
    {OscFeedbackKind::beat, "/vlxi/out/beat",
     [](const OscFeedback& state, OscOutMessage& message) {
         add(message, 'i', static_cast<double>(state.show.steps & 0x7FFFFFFF));
     }},
    {OscFeedbackKind::link, "/vlxi/out/link",
     [](const OscFeedback& state, OscOutMessage& message) {
         const ShowStatus& status = state.show.status;
         if (!status.linkUsed) {
             message = OscOutMessage{};  // nothing at all until Link was on
             return;
         }
         add(message, 'i', status.linkOn ? 1 : 0);
         add(message, 'i', status.linkPeers);
         add(message, 'f', status.linkTempoCentiBpm / 100.0);
         add(message, 'i', status.linkPeersLost ? 1 : 0);
     }},
    // The heard beat: its state's word, tempo, confidence, bars left while holding, the
    // input's level in dBFS, clipping, and the latency setting.
    {OscFeedbackKind::listen, "/vlxi/out/listen",
     [](const OscFeedback& state, OscOutMessage& message) {
         const ShowStatus& status = state.show.status;
         if (!status.listenUsed) {
             message = OscOutMessage{};  // nothing at all until listening was on
             return;
         }
         add(message, 's', 0, status.listenOn ? heardStateWord(status.heardState) : "off");
         add(message, 'f', status.heardCentiBpm / 100.0);
         add(message, 'i', status.heardConfidence);
         add(message, 'i', status.heardBarsLeft);
         add(message, 'i', status.heardLevelDb);
         add(message, 'i', status.heardClipping ? 1 : 0);
         add(message, 'i', status.latencyMs);
     }},
};
}  // namespace

OscOutMessage oscFeedbackMessage(OscFeedbackKind kind, const OscFeedback& state) {
    OscOutMessage message;
    for (const FeedbackRow& row : feedbackRows) {
        if (row.kind != kind) continue;
        message.path = row.path;
        row.arguments(state, message);
    }
    return message;
}

namespace {
// The explicit length keeps the closing NUL, which belongs to the head; built from the literal
// alone, the view would stop after seven characters.
constexpr std::string_view bundleHead{"#bundle\0", 8};
constexpr size_t bundleHeadSize = 16;  // the head and the time tag

bool isBundle(const uint8_t* data, size_t size) {
    return size >= bundleHead.size() &&
           std::string_view(reinterpret_cast<const char*>(data), bundleHead.size()) == bundleHead;
}

uint32_t bigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Walks one packet; visits nothing when visit is null (a check of the framing alone).
int walkPacket(const uint8_t* data, size_t size, int depth, OscMessageVisit visit, void* context) {
    // Whatever lacks the bundle head counts as one message, even an empty packet; its contents are
    // left to the visitor.
    if (!isBundle(data, size)) {
        if (visit) visit(context, data, size);
        return 1;
    }
    // The top bundle has depth 0, and the limit bounds the recursion. As the size and each element
    // length are multiples of 4, a position before the end always has four bytes left for the next
    // length.
    if (depth == oscBundleDepthMax || size < bundleHeadSize || size % 4 != 0) return -1;
    // The time tag (bytes 8 to 15) is not waited for: see the header.
    int messages = 0;
    for (size_t at = bundleHeadSize; at < size;) {
        uint32_t length = bigEndian32(data + at);
        at += 4;
        // Compared with the bytes remaining, not by adding to the position, so a huge length
        // cannot overflow. In a 40-byte bundle the length at 16 may be at most 20, which ends
        // exactly at 40.
        if (length == 0 || length % 4 != 0 || length > size - at) return -1;
        int inside = walkPacket(data + at, length, depth + 1, visit, context);
        if (inside < 0) return -1;
        messages += inside;
        at += length;
    }
    return messages;
}
}  // namespace

int forEachOscMessage(const uint8_t* data, size_t size, OscMessageVisit visit, void* context) {
    // A first pass without a visitor checks the framing, so a packet broken near its end delivers
    // none of its earlier messages.
    if (data == nullptr || walkPacket(data, size, 0, nullptr, nullptr) < 0) return -1;
    return walkPacket(data, size, 0, visit, context);
}
