// The DMX sender: a thread of its own between the tick thread and olad.
//
// The tick thread only publishes (platform/device/dmx.h) and never waits on anything here. This
// thread sends the newest state on its own frame clock (platform/device/dmx_clock.h): at most
// the chosen rate while the lamps change, a repeat while they hold still, and never a frame while
// olad has not answered the last one: only the newest state ever waits, in the lamp state itself,
// and a frozen olad gets no backlog to replay. It owns the connection:
// olad is looked for about once a second while it is not there, a connection that breaks is
// dropped and looked for again, and olad is asked every few seconds whether the universe has an
// output port; a frame or a question left unanswered for notAnsweringNs shows as "olad not
// answering". On the way out the last frame is dark, unless the user asked to hold the last look.
// Nothing is ever printed while the show runs (stderr is the terminal); what the
// user should know at the end is handed back by stopDmxOutput.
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/device/dmx.h"
#include "platform/device/dmx_clock.h"
#include "platform/host/output/dmx_wait.h"
#include "platform/host/output/dmx_watchdog.h"
#include "platform/host/signals.h"
#include "platform/notice.h"
#include "platform/sync/signal_block.h"

namespace {
constexpr int64_t msNs = 1000 * 1000;
constexpr int64_t retryNs = 1000 * msNs;
constexpr int connectTimeoutMs = 300;
// A frozen olad stops reading: a write that cannot go on within this fails, and the connection
// is given up rather than the sender stuck.
constexpr int sendTimeoutMs = 250;
// While connected the sender looks at the connection at least this often, so it notices olad
// going away (and reads its answers) even when no frame is due.
constexpr int64_t lookNs = 100 * msNs;
// How often olad is asked whether the universe has an output port: a patch made while the show
// runs shows in the title within this.
constexpr int64_t askUniverseNs = 2000 * msNs;
// A frame or a question olad has left unanswered this long: olad is not answering.
constexpr int64_t notAnsweringNs = 2000 * msNs;
constexpr int64_t finalRoundTripNs = 800 * msNs;
// The foreground waits no longer than this for the last state to reach olad.
constexpr auto stopBound = std::chrono::milliseconds(1500);

std::thread sender;
std::atomic<bool> stopRequested{false};
std::atomic<bool> senderDone{false};
std::atomic<uint8_t> connectionState{static_cast<uint8_t>(DmxConnection::off)};
std::atomic<uint16_t> universe{0};
DmxOutputSettings settings;  // written only while no sender runs
char farewell[160];          // written by the sender before senderDone
// How the way out went, written by the sender before senderDone: olad confirmed the last frame;
// olad answered at some time in the run.
bool lastFrameConfirmed = false;
bool oladAnswered = false;

int64_t monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The window title shows the connection: a change wakes the foreground to show it.
void setLink(DmxConnection state) {
    if (connectionState.exchange(static_cast<uint8_t>(state), std::memory_order_relaxed) !=
        static_cast<uint8_t>(state))
        wakeForeground();
}

// A connected, blocking socket to olad whose writes give up after sendTimeoutMs; -1 when olad is
// not there (or does not answer within connectTimeoutMs).
int connectToOlad() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings.oladPort);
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

// One connection to olad, driven by the sender's own select server. The answers olad owes it
// land in its own fields, so a reply that comes (or is failed by OLA) late never finds a
// caller's frame gone.
struct Connection {
    ola::io::SelectServer& events;
    std::unique_ptr<ola::network::TCPSocket> socket;
    std::unique_ptr<ola::client::OlaClient> client;
    bool closed = false;            // olad went away, or a write failed
    CloseNotice* notice = nullptr;  // ours while !closed
    // The universe as olad last described it.
    bool universeKnown = false;  // olad has answered since the connection opened
    bool hasOutputPort = false;
    bool asking = false;  // a question about the universe is on its way
    int64_t nextAskNs = 0;
    int64_t askedAtNs = 0;
    bool frameOut = false;  // a frame olad has not answered yet: no other goes out meanwhile
    int64_t frameOutAtNs = 0;
    bool answered = false;       // olad has answered anything on this connection
    bool fetchAnswered = false;  // the round trip of confirmDelivery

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
        universeKnown = hasOutputPort = asking = frameOut = answered = false;
        nextAskNs = 0;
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

    // olad answers a frame sent with a callback once it has taken it.
    void send(const uint8_t (&units)[dmxUnitCount], int64_t nowNs) {
        uint8_t channels[dmxChannelCount];
        dmxFromLampState(units, settings.startChannel, channels);
        ola::DmxBuffer frame(channels, dmxChannelCount);
        frameOut = true;
        frameOutAtNs = nowNs;
        client->SendDMX(
            settings.universe, frame,
            ola::client::SendDMXArgs(ola::NewSingleCallback(this, &Connection::onFrameAnswered)));
    }
    void onFrameAnswered(const ola::client::Result&) {
        frameOut = false;
        if (closed || !client) return;  // failed by OLA as the connection went
        answered = true;
    }

    // olad has left a frame or a question unanswered for notAnsweringNs.
    bool silentSince(int64_t nowNs) const {
        return (frameOut && nowNs - frameOutAtNs >= notAnsweringNs) ||
               (asking && nowNs - askedAtNs >= notAnsweringNs);
    }

    // Asks olad, every askUniverseNs, whether the universe exists with an output port patched.
    void askAboutUniverse(int64_t nowNs) {
        if (asking || nowNs < nextAskNs) return;
        asking = true;
        askedAtNs = nowNs;
        nextAskNs = nowNs + askUniverseNs;
        client->FetchUniverseInfo(settings.universe,
                                  ola::NewSingleCallback(this, &Connection::onUniverseInfo));
    }
    void onUniverseInfo(const ola::client::Result& result, const ola::client::OlaUniverse& info) {
        asking = false;
        if (closed || !client) return;  // failed by OLA as the connection went
        universeKnown = answered = true;
        // A universe olad does not have is an error; one with only input ports takes no output.
        hasOutputPort = result.Success() && info.OutputPortCount() > 0;
    }

    void onFetched(const ola::client::Result&, const ola::client::DMXMetadata&,
                   const ola::DmxBuffer&) {
        if (closed || !client) return;
        fetchAnswered = answered = true;
    }

    // Reads what olad said (replies, or the end of the connection), waiting up to waitNs for it.
    void look(int64_t waitNs = 0) {
        events.RunOnce(ola::TimeInterval(0, static_cast<int32_t>(waitNs / 1000)));
    }
};

// The sender thread's own state.
struct Sender {
    ola::io::SelectServer events;
    Connection connection{events};
    DmxFrameClock clock{};
    int64_t nextAttemptNs = 0;
    bool everAnswered = false;  // olad has answered on some connection
};

bool stopping() {
    return stopRequested.load(std::memory_order_acquire);
}

// Not connected: tries about once a second, and sleeps in between (a stop request wakes it).
void waitForOlad(Sender& s) {
    s.connection.drop();
    setLink(DmxConnection::waiting);
    int64_t now = monotonicNow();
    if (now >= s.nextAttemptNs) {
        s.nextAttemptNs = now + retryNs;
        if (s.connection.tryOpen()) {
            forgetFramesSent(s.clock);  // a new olad knows nothing yet: the newest state now
            return;
        }
    }
    uint32_t ticket = lampStateTicket();
    if (stopping()) return;
    sleepUnlessWoken(ticket, s.nextAttemptNs - monotonicNow());
}

// Connected: sends the newest state when the frame clock says so, else waits for that (or, while
// the lamps hold still, for a new state), never longer than lookNs. While olad owes an answer for
// the last frame, it waits for that answer instead.
void sendOrWait(Sender& s) {
    if (s.connection.frameOut) {
        s.connection.look(lookNs);
        return;
    }
    uint32_t ticket = lampStateTicket();
    if (stopping()) return;
    LampState state = readLampState();
    int64_t now = monotonicNow();
    DmxFrameStep step = nextFrameStep(s.clock, state.sequence, now);
    if (step.send) {
        s.connection.send(state.units, now);
        frameSent(s.clock, state.sequence, now);
        return;
    }
    int64_t waitNs = std::min(step.waitNs, lookNs);
    if (step.wakeOnNewState)
        waitForLampState(ticket, waitNs);
    else
        sleepUnlessWoken(ticket, waitNs);
}

// Olad's answers and the end of the connection; the state the title shows.
void lookAtOlad(Sender& s) {
    Connection& connection = s.connection;
    connection.look();
    if (connection.closed) {
        s.nextAttemptNs = monotonicNow() + retryNs;
        setLink(DmxConnection::waiting);
        return;
    }
    if (connection.answered) s.everAnswered = true;
    int64_t now = monotonicNow();
    connection.askAboutUniverse(now);
    if (connection.silentSince(now))
        setLink(DmxConnection::notAnswering);
    else if (connection.universeKnown)
        setLink(connection.hasOutputPort ? DmxConnection::connected : DmxConnection::noOutputPort);
}

// olad answers a fetch only after it has read everything sent before it on the connection; it
// may drop frames still unread when a client goes away.
bool confirmDelivery(Connection& connection) {
    connection.fetchAnswered = false;
    connection.client->FetchDMX(settings.universe,
                                ola::NewSingleCallback(&connection, &Connection::onFetched));
    int64_t deadline = monotonicNow() + finalRoundTripNs;
    while (!connection.fetchAnswered && !connection.closed && monotonicNow() < deadline)
        connection.events.RunOnce(ola::TimeInterval(0, 10 * 1000));
    return connection.fetchAnswered;
}

// The way out: the last frame (dark, or the last look held), and proof that olad has read it;
// what the user should hear.
void sendLastState(Sender& s) {
    Connection& connection = s.connection;
    if (!connection.open()) {
        connection.drop();
        connection.tryOpen();
    }
    bool delivered = false;
    if (connection.open()) {
        uint8_t dark[dmxUnitCount] = {};
        if (settings.holdLastLook)
            connection.send(readLampState().units, monotonicNow());
        else
            connection.send(dark, monotonicNow());
        delivered = confirmDelivery(connection);
    }
    if (connection.answered) s.everAnswered = true;
    lastFrameConfirmed = delivered;
    oladAnswered = s.everAnswered;
    if (!s.everAnswered)
        std::snprintf(farewell, sizeof farewell,
                      "DMX universe %u: olad was never reached on 127.0.0.1:%u; nothing was sent",
                      settings.universe, settings.oladPort);
    else if (!delivered)
        std::snprintf(farewell, sizeof farewell,
                      "DMX universe %u: olad could not be reached at the end; the last frame "
                      "may be missing",
                      settings.universe);
}

void runSender() {
    pthread_setname_np(pthread_self(), "vlxi-dmx");
    {
        Sender s;
        startFrameClock(s.clock, settings.framesPerSecond);
        while (!stopping()) {
            if (!s.connection.open()) {
                waitForOlad(s);
                continue;
            }
            sendOrWait(s);
            lookAtOlad(s);
        }
        sendLastState(s);
    }
    senderDone.store(true, std::memory_order_release);
}
}  // namespace

bool oladPortFromEnvironment(uint16_t* port, std::string* error) {
    *port = oladDefaultPort;
    const char* text = std::getenv("VLXI_OLAD_PORT");
    if (!text) return true;
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != 0 || errno != 0 || number < 1 || number > 65535) {
        *error = std::string("VLXI_OLAD_PORT=") + text +
                 ": olad's port must be a number from 1 to 65535, as in VLXI_OLAD_PORT=9010";
        return false;
    }
    *port = static_cast<uint16_t>(number);
    return true;
}

void startDmxOutput(const DmxOutputSettings& chosen) {
    if (sender.joinable() || chosen.universe == 0) return;
    settings = chosen;
    universe.store(chosen.universe);
    // The chain's 16 lamps are channels START to START + 15.
    if (int dropped = chosen.startChannel + 15 - dmxChannelCount; dropped > 0) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "DMX from channel %u: %d of the 16 lamps pass channel 512 and are not sent",
                      chosen.startChannel, dropped);
        postHostNotice(text);
    }
    if (!chosen.holdLastLook && !dmxWatchdogWatching()) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "DMX universe %u: no watchdog; a crash would leave the rig lit",
                      chosen.universe);
        postHostNotice(text);
    }
    stopRequested.store(false);
    senderDone.store(false);
    farewell[0] = 0;
    lastFrameConfirmed = oladAnswered = false;
    setLink(DmxConnection::waiting);
    try {
        SignalsBlockedWhileStarting blocked;
        sender = std::thread(runSender);
        armDmxWatchdog();
    } catch (const std::system_error& e) {
        // The show plays on without DMX; the user hears why at the end.
        std::snprintf(farewell, sizeof farewell, "DMX universe %u: no sender thread: %s",
                      chosen.universe, e.what());
        senderDone.store(true);
    }
}

namespace {
// The sender's last frame, waited for within stopBound; what the user should hear. *stuck when
// the sender did not end in time.
std::string stopSender(bool* stuck) {
    if (!sender.joinable()) {
        std::string said = farewell;
        farewell[0] = 0;
        setLink(DmxConnection::off);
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
        *stuck = true;
        char text[96];
        std::snprintf(text, sizeof text,
                      "DMX universe %u: olad did not answer in time; the last frame may be "
                      "missing",
                      universe.load());
        said = text;
        setLink(DmxConnection::off);
        return said;  // farewell is still the sender's
    }
    farewell[0] = 0;
    setLink(DmxConnection::off);
    return said;
}

}  // namespace

std::string stopDmxOutput() {
    bool stuck = false;
    std::string said = stopSender(&stuck);
    // The watchdog leaves once olad has confirmed the last frame, or when olad never answered
    // (nothing lit the rig). Else the dark frame is the watchdog's to deliver: it stays behind
    // on its own connection, also when the sender is stuck in the system.
    bool settled = !stuck && (lastFrameConfirmed || !oladAnswered);
    if (settled || !dmxWatchdogWatching()) {
        sayDmxWatchdogGoodbye();
        return said;
    }
    leaveDarkToDmxWatchdog();
    char text[160];
    std::snprintf(text, sizeof text,
                  "DMX universe %u: olad did not confirm the dark frame at the end; the watchdog "
                  "goes on trying for %d s",
                  universe.load(), dmxWatchdogBoundSeconds);
    return text;
}

DmxConnection dmxConnection() {
    return static_cast<DmxConnection>(connectionState.load(std::memory_order_relaxed));
}

uint16_t dmxUniverse() {
    return universe.load(std::memory_order_relaxed);
}
