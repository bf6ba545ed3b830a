// The DMX dead-man: a child process, forked while the show is still one thread, that waits on a
// pipe for the show's end and darkens the universe when the show went without its goodbye, or
// when the show's own way out could not have its dark frame confirmed by olad in time.
#include "dmx_watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>

#include <cerrno>
#include <memory>

#include "platform/device/dmx.h"

namespace {
constexpr char armed = 'A';
constexpr char goodbye = 'G';
constexpr char takeOver = 'T';  // the show's dark frame is unconfirmed: the watchdog tries now
// How long the watchdog tries to reach olad and have the dark frame read: long enough for an
// olad stopped or stuck for a while, short enough that a show started much later never meets it.
constexpr int64_t darkenBoundNs = dmxWatchdogBoundSeconds * 1000000000LL;
// Between two connections that could not be made, or that olad closed before it answered.
constexpr int64_t retryNs = 100LL * 1000 * 1000;

int showEnd = -1;  // the show's write end of the pipe

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void tell(char word) {
    if (showEnd < 0) return;
    ssize_t written;
    do written = write(showEnd, &word, 1);
    while (written < 0 && errno == EINTR);
}

// olad's answers on the watchdog's connection.
struct Answers {
    bool sent = false;
    bool fetched = false;
    bool closed = false;
    void onClosed() { closed = true; }
    void onSent(const ola::client::Result&) { sent = true; }
    // olad answers a fetch only after it has read everything sent before it.
    void onFetched(const ola::client::Result&, const ola::client::DMXMetadata&,
                   const ola::DmxBuffer&) {
        fetched = true;
    }
};

// One try: connect, send the dark frame once, and wait on that connection until olad has read it,
// the connection breaks, or the deadline passes. Only a connection that broke unanswered (or could
// not be made) is tried again: the frame waiting in a stopped olad is never sent a second time.
bool sendDark(const DmxOutputSettings& settings, int64_t deadlineNs) {
    std::unique_ptr<ola::network::TCPSocket> socket(ola::network::TCPSocket::Connect(
        ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), settings.oladPort)));
    if (!socket) return false;
    ola::io::SelectServer events;
    ola::client::OlaClient client(socket.get());
    if (!client.Setup()) return false;
    Answers answers;
    client.SetCloseHandler(ola::NewSingleCallback(&answers, &Answers::onClosed));
    events.AddReadDescriptor(socket.get());
    uint8_t dark[dmxUnitCount] = {};
    uint8_t channels[dmxChannelCount];
    dmxFromLampState(dark, settings.startChannel, channels);
    client.SendDMX(settings.universe, ola::DmxBuffer(channels, dmxChannelCount),
                   ola::client::SendDMXArgs(ola::NewSingleCallback(&answers, &Answers::onSent)));
    client.FetchDMX(settings.universe, ola::NewSingleCallback(&answers, &Answers::onFetched));
    while (!answers.fetched && !answers.closed && socket->ValidReadDescriptor() &&
           monotonicNs() < deadlineNs)
        events.RunOnce(ola::TimeInterval(0, 10 * 1000));
    if (socket->ValidReadDescriptor()) events.RemoveReadDescriptor(socket.get());
    client.Stop();
    return answers.fetched;
}

void darken(const DmxOutputSettings& settings) {
    int64_t deadline = monotonicNs() + darkenBoundNs;
    while (!sendDark(settings, deadline) && monotonicNs() + retryNs < deadline) {
        timespec pause{0, static_cast<long>(retryNs)};
        nanosleep(&pause, nullptr);
    }
}

// The watchdog's life: out of the show's session (the terminal's signals and hangup never reach
// it), holding nothing of the show's but its end of the pipe, waiting for the show to end.
[[noreturn]] void watch(int pipeEnd, const DmxOutputSettings& settings) {
    setsid();
    prctl(PR_SET_NAME, "vlxi-dmx-watch");
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_IGN);
    if (chdir("/") != 0) {
        // Any directory will do: the watchdog opens no file.
    }
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        if (null >= 0 && null != fd) dup2(null, fd);
    if (pipeEnd != 3) {
        dup2(pipeEnd, 3);
        pipeEnd = 3;
    }
    close_range(4, ~0U, 0);

    bool isArmed = false;
    for (;;) {
        char word;
        ssize_t n = read(pipeEnd, &word, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n == 1 && word == armed) {
            isArmed = true;
            continue;
        }
        if (n == 1 && word == goodbye) _exit(0);
        if (n == 1 && word == takeOver) break;
        if (n == 1) continue;
        break;  // the end of the pipe: the show is gone
    }
    if (isArmed) darken(settings);
    _exit(0);
}
}  // namespace

bool startDmxWatchdog(const DmxOutputSettings& settings) {
    if (showEnd >= 0 || settings.universe == 0 || settings.holdLastLook) return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child == 0) {
        close(ends[1]);
        watch(ends[0], settings);
    }
    close(ends[0]);
    if (child < 0) {
        close(ends[1]);
        return false;
    }
    showEnd = ends[1];
    return true;
}

bool dmxWatchdogWatching() {
    return showEnd >= 0;
}

void armDmxWatchdog() {
    tell(armed);
}

void sayDmxWatchdogGoodbye() {
    tell(goodbye);
    if (showEnd >= 0) close(showEnd);
    showEnd = -1;
}

void leaveDarkToDmxWatchdog() {
    tell(takeOver);
    if (showEnd >= 0) close(showEnd);
    showEnd = -1;
}
