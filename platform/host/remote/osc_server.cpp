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
#include <nettle/hmac.h>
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

#include "platform/host/output/dmx_output.h"
#include "platform/remote/loopback.h"
#include "platform/remote/osc_address_space.h"
#include "platform/remote/osc_peers.h"
#include "platform/remote/remote_commands.h"
#include "platform/remote/secret.h"
#include "platform/remote/show_status.h"
#include "platform/sync/signal_block.h"

namespace {
constexpr int feedbackPeriodMs = 33;  // about 30 messages a second of each kind at most
constexpr int argumentsMax = 8;
constexpr int datagramsPerRound = 256;  // then feedback gets its turn
constexpr size_t datagramMax = 65536;
constexpr int receiveBufferBytes = 4 << 20;  // a burst of hundreds of large datagrams

// What was last sent; a new subscriber gets everything.
struct Sent {
    bool valid = false;
    OscFeedback state;
};

struct Server {
    int socket = -1;
    int stopEvent = -1;
    bool needHello = false;
    bool keyed = false;  // every message signed by a device's key
    std::string secret;
    OscDevices devices;
    OscPeers peers;
    Sent sent;
    uint32_t kernelDrops = 0;  // the socket's count of datagrams the kernel dropped, as last told
    std::thread thread;
    unsigned char datagram[datagramMax];
    unsigned char reply[512];
};

Server* server = nullptr;
std::atomic<uint64_t> ignored{0};

void countIgnored(uint64_t count = 1) {
    ignored.fetch_add(count, std::memory_order_relaxed);
}

void sendTo(Server& s, OscSubscriber& subscriber, size_t size) {
    if (!spendOscFeedback(subscriber, static_cast<int>(size))) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = subscriber.address;
    to.sin_port = subscriber.port;
    // A full socket buffer or a vanished client loses this one message; the next change follows.
    sendto(s.socket, s.reply, size, MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// One message of the address space, encoded by liblo into the reply buffer; its size, or 0.
size_t encoded(Server& s, const OscOutMessage& out) {
    lo_message message = lo_message_new();
    for (int i = 0; i < out.count; ++i) {
        const OscArgument& a = out.arguments[i];
        if (a.type == 'i') lo_message_add_int32(message, static_cast<int32_t>(a.number));
        if (a.type == 'f') lo_message_add_float(message, static_cast<float>(a.number));
        if (a.type == 's') lo_message_add_string(message, std::string(a.text).c_str());
    }
    std::string path(out.path);
    size_t size = sizeof s.reply;
    if (lo_message_length(message, path.c_str()) > size ||
        !lo_message_serialise(message, path.c_str(), s.reply, &size))
        size = 0;
    lo_message_free(message);
    return size;
}

// What changed since the last round (everything when `all`), to subscriber `only` or, when it is
// negative, to every subscriber.
void feedback(Server& s, int only, bool all) {
    OscFeedback now{readShowSnapshot(dmxConnection(), dmxUniverse()),
                    ignored.load(std::memory_order_relaxed)};
    all = all || !s.sent.valid;
    for (OscFeedbackKind kind : oscFeedbackKinds) {
        OscOutMessage message = oscFeedbackMessage(kind, now);
        if (message.path.empty() || (!all && message == oscFeedbackMessage(kind, s.sent.state)))
            continue;
        size_t size = encoded(s, message);
        if (size == 0) continue;
        if (only >= 0) {
            sendTo(s, s.peers.subscribers[only], size);
        } else {
            for (int i = 0; i < s.peers.subscriberCount; ++i)
                sendTo(s, s.peers.subscribers[i], size);
        }
    }
    if (only < 0) s.sent = {true, now};  // a single subscriber's catch-up leaves the others' record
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

void act(Server& s, const OscRequest& request, sockaddr_in from, int64_t nowNs, int64_t nowMs) {
    bool subscription =
        request.action == OscAction::subscribe || request.action == OscAction::unsubscribe;
    if (subscription && request.number != noNumber)
        from.sin_port = htons(static_cast<uint16_t>(request.number));
    switch (request.action) {
        case OscAction::command:
            // A tap counts from its datagram's arrival, however late the foreground takes it.
            if (postCommand(request.name, request.number, nowNs) != RemoteOutcome::posted)
                countIgnored();
            break;
        case OscAction::keyName:
            if (postKeyName(request.name) != RemoteOutcome::posted) countIgnored();
            break;
        case OscAction::subscribe:
            switch (subscribeOsc(s.peers, from.sin_addr.s_addr, from.sin_port, nowMs,
                                 s.needHello ? oscSubscribersPerAddressMax : oscSubscribersMax)) {
                case OscSubscribed::full:
                    countIgnored();  // the first ones keep theirs
                    break;
                case OscSubscribed::renewed:
                    break;
                case OscSubscribed::added:
                case OscSubscribed::resumed:
                    // Everything to it; the very first one is simply the whole audience.
                    feedback(s,
                             s.sent.valid
                                 ? findOscSubscriber(s.peers, from.sin_addr.s_addr, from.sin_port)
                                 : -1,
                             true);
                    break;
            }
            break;
        case OscAction::unsubscribe:
            unsubscribeOsc(s.peers, from.sin_addr.s_addr, from.sin_port);
            break;
        case OscAction::hello:
            // Only where a secret is asked for; a wrong one is ignored like any stranger's packet.
            if (!s.needHello ||
                helloOsc(s.peers, from.sin_addr.s_addr, sameSecret(request.name, s.secret),
                         nowMs) != OscHello::admitted)
                countIgnored();
            break;
        case OscAction::release:
            break;
        case OscAction::ignored:
            countIgnored();
            break;
    }
}

struct Arrival {
    Server& server;
    const sockaddr_in& from;
    int64_t nowNs;  // when the datagram was taken from the socket (CLOCK_MONOTONIC)
    int64_t nowMs;
};

int64_t wallClockMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void hmacSha256(std::string_view key, std::string_view text, uint8_t out[32]) {
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha256_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    hmac_sha256_digest(&context, SHA256_DIGEST_SIZE, out);
}

// One message of a datagram, alone or out of a bundle.
void handleMessage(void* context, const uint8_t* bytes, size_t size) {
    Arrival& arrival = *static_cast<Arrival*>(context);
    Server& s = arrival.server;
    void* data = const_cast<uint8_t*>(bytes);
    int result = 0;
    // liblo checks the whole message (padding, type tags, lengths) before handing any of it out.
    lo_message message = lo_message_deserialise(data, size, &result);
    if (!message) {
        countIgnored();
        return;
    }
    const char* path = lo_get_path(data, static_cast<ssize_t>(size));
    OscArgument arguments[argumentsMax + oscSignatureArguments];
    int count = 0;
    OscRequest request{OscAction::ignored, {}, noNumber};
    bool read = path && readArguments(message, arguments, &count);
    // With device keys the signature is what lets a message in, whatever address it names.
    bool signedByDevice = read && s.keyed &&
                          checkOscSignature(s.devices, path, arguments, count, wallClockMs(),
                                            hmacSha256) == OscSignature::taken;
    if (read && (!s.keyed || signedByDevice)) request = dispatchOsc(path, arguments, count);
    // A peer let in by the secret is an address: a tablet app may send from another port next
    // time. Every message from it keeps it in.
    bool known =
        s.keyed ? signedByDevice
                : !s.needHello || heardOsc(s.peers, arrival.from.sin_addr.s_addr, arrival.nowMs);
    if (s.keyed && request.action == OscAction::hello) request.action = OscAction::ignored;
    if (!known && request.action != OscAction::hello) request.action = OscAction::ignored;
    act(s, request, arrival.from, arrival.nowNs, arrival.nowMs);
    lo_message_free(message);
}

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t monotonicMs() {
    return monotonicNs() / 1000000;
}

void handleDatagram(Server& s, size_t size, const sockaddr_in& from) {
    int64_t now = monotonicNs();
    Arrival arrival{s, from, now, now / 1000000};
    // A datagram that asks nothing (an empty bundle too) is counted as any other stray one.
    if (forEachOscMessage(s.datagram, size, handleMessage, &arrival) <= 0) countIgnored();
}

// The kernel tells, with a datagram, how many it has dropped on this socket so far (when the
// receive buffer was full): those count as ignored too.
void countKernelDrops(Server& s, msghdr& header) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
        uint32_t drops = 0;
        std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
        countIgnored(static_cast<uint32_t>(drops - s.kernelDrops));
        s.kernelDrops = drops;
    }
}

void receiveWaiting(Server& s) {
    for (int i = 0; i < datagramsPerRound; ++i) {
        sockaddr_in from{};
        iovec buffer{s.datagram, sizeof s.datagram};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(uint32_t))];
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &buffer;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        ssize_t size = recvmsg(s.socket, &header, MSG_DONTWAIT);
        if (size < 0) return;  // nothing more for now (or a passing error: poll tells again)
        countKernelDrops(s, header);
        if (header.msg_namelen != sizeof from || from.sin_family != AF_INET) continue;
        handleDatagram(s, static_cast<size_t>(size), from);
    }
}

// Feedback rounds come feedbackPeriodMs apart however many datagrams arrive in between, so no
// kind is sent more than about 30 times a second.
void serve(Server& s) {
    pollfd waits[2] = {{s.socket, POLLIN, 0}, {s.stopEvent, POLLIN, 0}};
    int64_t nextRound = monotonicMs();
    while (true) {
        int timeout = -1;
        if (s.peers.subscriberCount > 0)
            timeout = static_cast<int>(std::max<int64_t>(0, nextRound - monotonicMs()));
        int ready = poll(waits, 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (waits[1].revents) return;
        if (waits[0].revents & POLLIN) receiveWaiting(s);
        int64_t now = monotonicMs();
        if (s.peers.subscriberCount > 0 && now >= nextRound) {
            expireOscLeases(s.peers, now);
            feedback(s, -1, false);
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
    s->keyed = !isLoopbackAddress(options.address) && options.devices.count > 0;
    s->needHello = !isLoopbackAddress(options.address) && !s->keyed;
    s->secret = options.secret;
    s->devices = options.devices;
    s->socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s->socket < 0 ||
        bind(s->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *reason = withErrno("cannot listen for OSC on " + where, errno);
        if (s->socket >= 0) close(s->socket);
        delete s;
        return false;
    }
    // Room for a burst (Linux grants up to net.core.rmem_max of it), and the kernel's count of
    // what it dropped all the same; neither is needed to serve, so a refusal changes nothing.
    int bufferBytes = receiveBufferBytes, one = 1;
    setsockopt(s->socket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(s->socket, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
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
