// The DMX sender: a thread of its own between the tick thread and olad.
//
// The tick thread only publishes (platform/dmx.h) and never waits on anything here. This thread
// waits for a new state, sends the newest one, and owns the connection: olad is looked for about
// once a second while it is not there, and a connection that breaks is dropped and looked for
// again. Nothing is ever printed while the show runs (stderr is the terminal); what the user
// should know at the end is handed back by stopDmxOutput.
#include "dmx_output.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/TCPSocket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/device/dmx.h"
#include "platform/sync/signal_block.h"

namespace {
constexpr uint16_t oladPort = 9010;  // olad's RPC port; it listens on the loopback only
constexpr int64_t msNs = 1000 * 1000;
constexpr int64_t retryNs = 1000 * msNs;
constexpr int connectTimeoutMs = 300;
// A frozen olad stops reading: a write that cannot go on within this fails, and the connection
// is given up rather than the sender stuck.
constexpr int sendTimeoutMs = 250;
// While connected the sender looks at the connection at least this often, so it notices olad
// going away even when no lamp changes.
constexpr int64_t idleLookNs = 100 * msNs;
constexpr int64_t finalRoundTripNs = 800 * msNs;
// The foreground waits no longer than this for the last state to reach olad.
constexpr auto stopBound = std::chrono::milliseconds(1500);

std::thread sender;
std::atomic<bool> stopRequested{false};
std::atomic<bool> senderDone{false};
std::atomic<uint8_t> linkState{static_cast<uint8_t>(DmxLink::off)};
std::atomic<uint16_t> universe{0};
char farewell[160];  // written by the sender before senderDone

int64_t monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void setLink(DmxLink state) {
    linkState.store(static_cast<uint8_t>(state), std::memory_order_relaxed);
}

// A connected, blocking socket to olad whose writes give up after sendTimeoutMs; -1 when olad is
// not there (or does not answer within connectTimeoutMs).
int connectToOlad() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(oladPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = poll(&waiting, 1, connectTimeoutMs) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval timeout{0, sendTimeoutMs * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Told by the client when the connection ends. OLA deletes it only when it runs, so the
// connection keeps hold of it and deletes it itself when it drops a connection that is still up.
struct CloseNotice : ola::SingleUseCallback0<void> {
    bool* closed;
    explicit CloseNotice(bool* flag) : closed(flag) {}
    void DoRun() override { *closed = true; }
};

// One connection to olad, driven by the sender's own select server.
struct Connection {
    ola::io::SelectServer& events;
    std::unique_ptr<ola::network::TCPSocket> socket;
    std::unique_ptr<ola::client::OlaClient> client;
    bool closed = false;            // olad went away, or a write failed
    CloseNotice* notice = nullptr;  // ours while !closed

    explicit Connection(ola::io::SelectServer& server) : events(server) {}
    ~Connection() { drop(); }

    bool open() const { return client && !closed; }

    bool tryOpen() {
        int fd = connectToOlad();
        if (fd < 0) return false;
        socket = std::make_unique<ola::network::TCPSocket>(fd);
        client = std::make_unique<ola::client::OlaClient>(socket.get());
        closed = false;
        if (!client->Setup()) {
            drop();
            return false;
        }
        notice = new CloseNotice(&closed);
        client->SetCloseHandler(notice);
        events.AddReadDescriptor(socket.get());
        return true;
    }

    void drop() {
        if (!client) return;
        if (!closed && notice) {
            client->SetCloseHandler(nullptr);  // forgets it without deleting it
            delete notice;
        }
        notice = nullptr;
        if (socket->ValidReadDescriptor()) events.RemoveReadDescriptor(socket.get());
        client->Stop();
        client.reset();
        socket.reset();
        closed = false;
    }

    void send(const LampState& state) {
        uint8_t channels[dmxChannelCount];
        dmxFromLampState(state.units, channels);
        ola::DmxBuffer frame(channels, dmxChannelCount);
        client->SendDMX(universe.load(), frame, ola::client::SendDMXArgs());
    }

    // Reads what olad said (replies, or the end of the connection) without waiting.
    void look() { events.RunOnce(ola::TimeInterval(0, 0)); }
};

struct RoundTrip {
    bool answered = false;
    void onFetched(const ola::client::Result&, const ola::client::DMXMetadata&,
                   const ola::DmxBuffer&) {
        answered = true;
    }
};

// olad answers a fetch only after it has read everything sent before it on the connection; it
// may drop frames still unread when a client goes away.
bool confirmDelivery(Connection& connection, uint16_t number) {
    RoundTrip trip;
    connection.client->FetchDMX(number, ola::NewSingleCallback(&trip, &RoundTrip::onFetched));
    int64_t deadline = monotonicNow() + finalRoundTripNs;
    while (!trip.answered && !connection.closed && monotonicNow() < deadline)
        connection.events.RunOnce(ola::TimeInterval(0, 10 * 1000));
    return trip.answered;
}

bool stopping() {
    return stopRequested.load(std::memory_order_acquire);
}

void runSender() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals belong to the foreground
    pthread_setname_np(pthread_self(), "vlxi-dmx");
    uint16_t number = universe.load();
    bool everConnected = false;
    {
        ola::io::SelectServer events;
        Connection connection(events);
        uint32_t sentSequence = 0;
        bool sentOnce = false;
        int64_t nextAttempt = 0;
        while (!stopping()) {
            if (!connection.open()) {
                connection.drop();
                setLink(DmxLink::waiting);
                int64_t now = monotonicNow();
                if (now >= nextAttempt) {
                    nextAttempt = now + retryNs;
                    if (connection.tryOpen()) {
                        everConnected = true;
                        setLink(DmxLink::connected);
                        sentOnce = false;  // a new olad knows nothing yet: the newest state now
                        continue;
                    }
                }
                uint32_t ticket = lampStateTicket();
                if (stopping()) break;
                sleepUnlessWoken(ticket, nextAttempt - monotonicNow());
                continue;
            }
            uint32_t ticket = lampStateTicket();
            if (stopping()) break;
            LampState state = readLampState();
            if (!sentOnce || state.sequence != sentSequence) {
                connection.send(state);
                sentSequence = state.sequence;
                sentOnce = true;
            } else {
                waitForLampState(ticket, idleLookNs);
            }
            connection.look();
            if (connection.closed) nextAttempt = monotonicNow() + retryNs;
        }

        // The way out: the last state, and proof that olad has read it.
        if (!connection.open()) {
            connection.drop();
            if (connection.tryOpen()) everConnected = true;
        }
        bool delivered = false;
        if (connection.open()) {
            connection.send(readLampState());
            delivered = confirmDelivery(connection, number);
        }
        if (!everConnected)
            std::snprintf(farewell, sizeof farewell,
                          "DMX universe %u: olad was never reached on 127.0.0.1:%u; nothing was "
                          "sent",
                          number, oladPort);
        else if (!delivered)
            std::snprintf(farewell, sizeof farewell,
                          "DMX universe %u: olad could not be reached at the end; the last lamp "
                          "state may be missing",
                          number);
    }
    senderDone.store(true, std::memory_order_release);
}
}  // namespace

void startDmxOutput(uint16_t number) {
    if (sender.joinable() || number == 0) return;
    universe.store(number);
    stopRequested.store(false);
    senderDone.store(false);
    farewell[0] = 0;
    setLink(DmxLink::waiting);
    try {
        SignalsBlockedWhileStarting blocked;
        sender = std::thread(runSender);
    } catch (const std::system_error& e) {
        // The show plays on without DMX; the user hears why at the end.
        std::snprintf(farewell, sizeof farewell, "DMX universe %u: no sender thread: %s", number,
                      e.what());
        senderDone.store(true);
    }
}

std::string stopDmxOutput() {
    if (!sender.joinable()) {
        std::string said = farewell;
        farewell[0] = 0;
        setLink(DmxLink::off);
        return said;
    }
    stopRequested.store(true, std::memory_order_release);
    wakeLampStateWaiters();
    auto deadline = std::chrono::steady_clock::now() + stopBound;
    while (!senderDone.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string said;
    if (senderDone.load(std::memory_order_acquire)) {
        sender.join();
        said = farewell;
    } else {
        // Stuck in the system somewhere: the process is on its way out and takes it along.
        sender.detach();
        char text[96];
        std::snprintf(text, sizeof text,
                      "DMX universe %u: olad did not answer in time; the last lamp state may be "
                      "missing",
                      universe.load());
        said = text;
        setLink(DmxLink::off);
        return said;  // farewell is still the sender's
    }
    farewell[0] = 0;
    setLink(DmxLink::off);
    return said;
}

DmxLink dmxLink() {
    return static_cast<DmxLink>(linkState.load(std::memory_order_relaxed));
}

uint16_t dmxUniverse() {
    return universe.load(std::memory_order_relaxed);
}
