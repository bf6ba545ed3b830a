// The OSC server: liblo decodes and encodes the messages; the socket is our own, so that it can
// be bound to the one address the user named (loopback unless told otherwise).
//
// One thread: it waits in poll for a datagram or a stop, and while anybody subscribed it also
// wakes about 30 times a second to send what changed. Nothing here writes the system's records:
// commands go through the remote key queue, feedback is read from the published states.
#include "osc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/device/dmx.h"
#include "platform/remote/loopback.h"
#include "platform/remote/osc_address_space.h"
#include "platform/remote/remote_commands.h"
#include "platform/remote/secret.h"
#include "platform/remote/show_status.h"
#include "platform/sync/signal_block.h"

namespace {
constexpr int feedbackPeriodMs = 33;  // about 30 messages a second of each kind at most
constexpr int argumentsMax = 8;
constexpr int datagramsPerRound = 256;  // then feedback gets its turn
constexpr size_t datagramMax = 65536;

struct Peer {
    sockaddr_in address;
};

bool samePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// What was last sent; a new subscriber gets everything.
struct Sent {
    bool valid = false;
    OscFeedback state;
};

struct Server {
    int socket = -1;
    int stopEvent = -1;
    bool needHello = false;
    std::string secret;
    Peer subscribers[oscSubscribersMax];
    int subscriberCount = 0;
    Peer peers[oscPeersMax];
    int peerCount = 0;
    Sent sent;
    std::thread thread;
    unsigned char datagram[datagramMax];
    unsigned char reply[512];
};

Server* server = nullptr;
std::atomic<uint64_t> received{0};
std::atomic<uint64_t> ignored{0};

void countIgnored() {
    ignored.fetch_add(1, std::memory_order_relaxed);
}

int findPeer(const Peer* list, int count, const sockaddr_in& address) {
    for (int i = 0; i < count; ++i)
        if (samePeer(list[i].address, address)) return i;
    return -1;
}

// A peer let in by the secret is an address: a tablet app may send from another port next time.
int findAddress(const Peer* list, int count, const sockaddr_in& address) {
    for (int i = 0; i < count; ++i)
        if (list[i].address.sin_addr.s_addr == address.sin_addr.s_addr) return i;
    return -1;
}

bool addPeer(Peer* list, int& count, int most, const sockaddr_in& address) {
    if (findPeer(list, count, address) >= 0) return true;
    if (count == most) return false;
    list[count++].address = address;
    return true;
}

void removePeer(Peer* list, int& count, const sockaddr_in& address) {
    int i = findPeer(list, count, address);
    if (i < 0) return;
    list[i] = list[--count];
}

void sendTo(Server& s, const Peer& peer, lo_message message, const char* path) {
    size_t size = sizeof s.reply;
    if (lo_message_length(message, path) > size) return;
    if (!lo_message_serialise(message, path, s.reply, &size)) return;
    // A full socket buffer or a vanished client loses this one message; the next change follows.
    sendto(s.socket, s.reply, size, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address);
}

// One kind of feedback to one peer, or to every subscriber when peer is null.
void sendFeedback(Server& s, const Peer* peer, lo_message message, const char* path) {
    if (peer) {
        sendTo(s, *peer, message, path);
    } else {
        for (int i = 0; i < s.subscriberCount; ++i) sendTo(s, s.subscribers[i], message, path);
    }
    lo_message_free(message);
}

// One message of the address space, encoded by liblo.
lo_message encoded(const OscOutMessage& out) {
    lo_message message = lo_message_new();
    for (int i = 0; i < out.count; ++i) {
        const OscArgument& a = out.arguments[i];
        if (a.type == 'i') lo_message_add_int32(message, static_cast<int32_t>(a.number));
        if (a.type == 'f') lo_message_add_float(message, static_cast<float>(a.number));
        if (a.type == 's') lo_message_add_string(message, std::string(a.text).c_str());
    }
    return message;
}

// What changed since the last round (everything when `all`), to `peer` or to every subscriber.
void feedback(Server& s, const Peer* peer, bool all) {
    LampState lamps = readLampState();
    OscFeedback now = oscFeedbackOf(readShowStatus(), lamps.units[1], lamps.units[2],
                                    ignored.load(std::memory_order_relaxed));
    all = all || !s.sent.valid;
    for (int kind = 0; kind < oscFeedbackKinds; ++kind) {
        OscOutMessage message = oscFeedbackMessage(kind, now);
        if (!all && message == oscFeedbackMessage(kind, s.sent.state)) continue;
        std::string path(message.path);
        sendFeedback(s, peer, encoded(message), path.c_str());
    }
    if (!peer)
        s.sent = {true, now};  // a single new subscriber's catch-up leaves the others' record
}

template <typename T>
T copied(const void* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The arguments liblo decoded, as the address space reads them; false for a type it has none for.
bool readArguments(lo_message message, OscArgument* arguments, int* count) {
    int argc = lo_message_get_argc(message);
    const char* types = lo_message_get_types(message);
    lo_arg** argv = lo_message_get_argv(message);
    if (argc < 0 || argc > argumentsMax || (argc > 0 && (!types || !argv))) return false;
    for (int i = 0; i < argc; ++i) {
        OscArgument& a = arguments[i];
        a = OscArgument{types[i], 0, {}};
        // liblo's arguments point into the message at 4-byte alignment: read them by copy.
        const void* value = argv[i];
        switch (types[i]) {
            case LO_INT32:
                a.number = copied<int32_t>(value);
                break;
            case LO_INT64:
                a.number = static_cast<double>(copied<int64_t>(value));
                break;
            case LO_FLOAT:
                a.number = copied<float>(value);
                break;
            case LO_DOUBLE:
                a.number = copied<double>(value);
                break;
            case LO_TRUE:
                a.number = 1;
                break;
            case LO_FALSE:
                a.number = 0;
                break;
            case LO_STRING:
            case LO_SYMBOL:
                a.text = static_cast<const char*>(value);
                break;
            default:
                break;  // other types mean nothing here; the address space refuses them
        }
    }
    *count = argc;
    return true;
}

void act(Server& s, const OscRequest& request, sockaddr_in from) {
    bool subscription =
        request.action == OscAction::subscribe || request.action == OscAction::unsubscribe;
    if (subscription && request.number != noNumber)
        from.sin_port = htons(static_cast<uint16_t>(request.number));
    switch (request.action) {
        case OscAction::command:
            if (postCommand(request.name, request.number) != RemoteOutcome::posted) countIgnored();
            break;
        case OscAction::keyName:
            if (postKeyName(request.name) != RemoteOutcome::posted) countIgnored();
            break;
        case OscAction::subscribe: {
            if (!addPeer(s.subscribers, s.subscriberCount, oscSubscribersMax, from)) {
                countIgnored();  // full: the first ones keep theirs
                break;
            }
            // Everything to the newcomer; the very first one is simply the whole audience.
            Peer peer{from};
            feedback(s, s.sent.valid ? &peer : nullptr, true);
            break;
        }
        case OscAction::unsubscribe:
            removePeer(s.subscribers, s.subscriberCount, from);
            break;
        case OscAction::hello:
            // Only where a secret is asked for; a wrong one is ignored like any stranger's packet.
            if (!s.needHello || !sameSecret(request.name, s.secret)) {
                countIgnored();
            } else if (findAddress(s.peers, s.peerCount, from) < 0) {
                if (s.peerCount == oscPeersMax)
                    countIgnored();
                else
                    s.peers[s.peerCount++].address = from;
            }
            break;
        case OscAction::release:
            break;
        case OscAction::ignored:
            countIgnored();
            break;
    }
}

void handleDatagram(Server& s, size_t size, const sockaddr_in& from) {
    received.fetch_add(1, std::memory_order_relaxed);
    int result = 0;
    // liblo checks the whole message (padding, type tags, lengths) before handing any of it out;
    // a bundle does not decode as a message and is ignored with the rest.
    lo_message message = lo_message_deserialise(s.datagram, size, &result);
    if (!message) {
        countIgnored();
        return;
    }
    const char* path = lo_get_path(s.datagram, static_cast<ssize_t>(size));
    OscArgument arguments[argumentsMax];
    int count = 0;
    OscRequest request{OscAction::ignored, {}, noNumber};
    if (path && readArguments(message, arguments, &count))
        request = dispatchOsc(path, arguments, count);
    bool known = !s.needHello || findAddress(s.peers, s.peerCount, from) >= 0;
    if (!known && request.action != OscAction::hello) request.action = OscAction::ignored;
    act(s, request, from);
    lo_message_free(message);
}

void receiveWaiting(Server& s) {
    for (int i = 0; i < datagramsPerRound; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t size = recvfrom(s.socket, s.datagram, sizeof s.datagram, MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&from), &length);
        if (size < 0) return;  // nothing more for now (or a passing error: poll tells again)
        if (length != sizeof from || from.sin_family != AF_INET) continue;
        handleDatagram(s, static_cast<size_t>(size), from);
    }
}

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Feedback rounds come feedbackPeriodMs apart however many datagrams arrive in between, so no
// kind is sent more than about 30 times a second.
void serve(Server& s) {
    pollfd waits[2] = {{s.socket, POLLIN, 0}, {s.stopEvent, POLLIN, 0}};
    int64_t nextRound = monotonicMs();
    while (true) {
        int timeout = -1;
        if (s.subscriberCount > 0)
            timeout = static_cast<int>(std::max<int64_t>(0, nextRound - monotonicMs()));
        int ready = poll(waits, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (waits[1].revents) return;
        if (waits[0].revents & POLLIN) receiveWaiting(s);
        int64_t now = monotonicMs();
        if (s.subscriberCount > 0 && now >= nextRound) {
            feedback(s, nullptr, false);
            nextRound = now + feedbackPeriodMs;
        }
    }
}

std::string withErrno(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}
}  // namespace

bool startOscServer(const OscOptions& options, std::string* reason) {
    if (server || options.port == 0) return true;
    std::string where = options.address + ":" + std::to_string(options.port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        *reason = "cannot listen for OSC on " + where + ": not an IPv4 address";
        return false;
    }
    auto* s = new Server;
    s->needHello = !isLoopbackAddress(options.address);
    s->secret = options.secret;
    s->socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s->socket < 0 ||
        bind(s->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *reason = withErrno("cannot listen for OSC on " + where, errno);
        if (s->socket >= 0) close(s->socket);
        delete s;
        return false;
    }
    s->stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->stopEvent < 0) {
        *reason = withErrno("cannot start the OSC server", errno);
        close(s->socket);
        delete s;
        return false;
    }
    try {
        SignalsBlockedWhileStarting blocked;
        s->thread = std::thread([s] { serve(*s); });
    } catch (const std::system_error& e) {
        *reason = std::string("cannot start the OSC server: ") + e.what();
        close(s->stopEvent);
        close(s->socket);
        delete s;
        return false;
    }
    server = s;
    return true;
}

void stopOscServer() {
    if (!server) return;
    uint64_t one = 1;
    if (write(server->stopEvent, &one, sizeof one) < 0) {
        // An eventfd write only fails when the counter is full, which a stop never makes it.
    }
    server->thread.join();
    close(server->stopEvent);
    close(server->socket);
    delete server;
    server = nullptr;
}

OscCounts oscCounts() {
    return {received.load(std::memory_order_relaxed), ignored.load(std::memory_order_relaxed)};
}
