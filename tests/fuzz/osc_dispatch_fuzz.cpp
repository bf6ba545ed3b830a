// Fuzzes the OSC address space with any path and any arguments: it must never crash, and what it
// asks for must always be something the remotes' vocabulary takes. The same bytes as a packet:
// unpacking bundles (nested too) hands out messages that lie inside it, one after the other in
// the order they stand, or nothing at all.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/remote/osc_address_space.h"
#include "platform/remote/remote_commands.h"

namespace {
// Bytes to a message: the path up to the first NUL, then per argument a type byte and either
// eight bytes of a double or a length byte and that many bytes of text.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
};

// What the unpacking handed out so far.
struct Walk {
    const uint8_t* begin;
    const uint8_t* end;
    const uint8_t* next;  // no message may start before the end of the one before
    int visits = 0;
};

void checkMessage(void* context, const uint8_t* message, size_t size) {
    Walk& walk = *static_cast<Walk*>(context);
    if (message < walk.next || message > walk.end || size > size_t(walk.end - message))
        __builtin_trap();
    walk.next = message + size;
    ++walk.visits;
}

void fuzzPacket(const uint8_t* data, size_t size) {
    Walk walk{data, data + size, data};
    int count = forEachOscMessage(data, size, checkMessage, &walk);
    if (count != (count < 0 ? -1 : walk.visits) || (count < 0 && walk.visits != 0))
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzPacket(data, size);
    Reader in{data, size};
    size_t pathEnd = 0;
    while (pathEnd < size && data[pathEnd] != 0) ++pathEnd;
    std::string_view path(reinterpret_cast<const char*>(data), pathEnd);
    in.at = pathEnd + 1;
    OscArgument arguments[8];
    int count = 0;
    while (in.more() && count < 8) {
        OscArgument& a = arguments[count++];
        a = OscArgument{static_cast<char>(in.byte()), 0, {}};
        if (a.type == 's' || a.type == 'S') {
            size_t length = in.byte();
            if (length > size - in.at) length = size - in.at;
            a.text = std::string_view(reinterpret_cast<const char*>(data + in.at), length);
            in.at += length;
        } else {
            uint8_t bytes[8] = {};
            for (uint8_t& b : bytes) b = in.byte();
            std::memcpy(&a.number, bytes, sizeof a.number);  // NaN and infinities too
        }
    }
    OscRequest request = dispatchOsc(path, arguments, count);
    RemoteCodes codes;
    if (request.action == OscAction::command &&
        commandCodes(request.name, request.number, codes) != RemoteOutcome::posted)
        __builtin_trap();
    if (request.action == OscAction::keyName &&
        keyNameCodes(request.name, codes) != RemoteOutcome::posted)
        __builtin_trap();
    if (request.action == OscAction::command || request.action == OscAction::keyName) {
        // The codes never hold a quit: no 255, and no Alt+Q.
        for (int i = 0; i < codes.count; ++i)
            if (codes.codes[i] == 255 || (i > 0 && codes.codes[i - 1] == 0 && codes.codes[i] == 16))
                __builtin_trap();
    }
    return 0;
}
