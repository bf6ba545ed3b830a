// DMX output through OLA: a private olad, the real program with "/SIM /OLA=U" in a
// pseudo-terminal, and the universe read back from olad until it shows the show's steps.
//
// olad is started by the test with a configuration of its own (only the dummy plugin, its output
// port patched to the universe, no web server) on an RPC port that was free (VLXI_OLAD_PORT tells
// vlxi where), and stopped by its pid; tests of other programs may run beside it. When olad
// cannot run here the tests skip and say why. A listener registered for the universe sees every
// frame olad passes on, with its arrival time: the frame clock is measured there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/harness.h"
#include "tests/support/olad.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Patches the dummy device's output port to the universe, as ola_patch -d 1 -p 0 -u U does.
bool patchDummyOutputTo(uint16_t universe) {
    std::unique_ptr<ola::network::TCPSocket> socket(ola::network::TCPSocket::Connect(
        ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), oladPort)));
    if (!socket) return false;
    ola::io::SelectServer events;
    ola::client::OlaClient client(socket.get());
    if (!client.Setup()) return false;
    events.AddReadDescriptor(socket.get());
    struct Answer {
        ola::io::SelectServer* events;
        bool done = false;
        void received(const ola::client::Result& result) {
            done = result.Success();
            events->Terminate();
        }
    } answer{&events};
    client.Patch(1, 0, ola::client::OUTPUT_PORT, ola::client::PATCH, universe,
                 ola::NewSingleCallback(&answer, &Answer::received));
    events.RegisterSingleTimeout(
        2000, ola::NewSingleCallback(&events, &ola::io::SelectServer::Terminate));
    events.Run();
    if (socket->ValidReadDescriptor()) events.RemoveReadDescriptor(socket.get());
    client.Stop();
    return answer.done;
}

// The channels as lamp bytes: (left, right), or nothing when a channel is neither 0 nor 255.
std::optional<std::pair<int, int>> lampBytes(const std::vector<uint8_t>& channels) {
    int left = 0, right = 0;
    for (int k = 0; k < 16; ++k) {
        if (channels[k] != 0 && channels[k] != 255) return std::nullopt;
        if (channels[k]) (k < 8 ? left : right) |= 1 << (k % 8);
    }
    return std::make_pair(left, right);
}

// The real wire: olad's E1.31 (sACN) output skips loopback interfaces, so this process moves
// into a network namespace of its own (olad and vlxi run there; loopback up) with one end of a
// veth pair at 192.0.2.1, and a receiver process sits in a second namespace of its own at the
// other end, 192.0.2.2, joined to universe 1's multicast group 239.255.0.1. Nothing leaves the
// two namespaces; 192.0.2.0/24 is a documentation range.
std::string findProgram(const std::string& program) {
    std::string found = findOnPath(program);
    for (const char* directory : {"/usr/sbin", "/sbin"})
        if (found.empty() && access((std::string(directory) + "/" + program).c_str(), X_OK) == 0)
            found = std::string(directory) + "/" + program;
    return found;
}

// Runs a program to its end; true when it exited with 0.
bool runToEnd(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

struct WirePacket {
    int64_t atNs;       // CLOCK_MONOTONIC at arrival
    uint16_t universe;  // from the framing layer
    uint16_t channels;  // property values after the start code
    uint8_t lamps[16];  // channels 1-16
};

// E1.31 data packet fields (ANSI E1.31-2016): the universe in the framing layer, then the DMP
// layer's property value count, start code and the channels.
constexpr size_t e131Universe = 113, e131ValueCount = 123, e131StartCode = 125, e131Data = 126;

class PrivateWire {
  public:
    PrivateWire() {
        ip_ = findProgram("ip");
        if (ip_.empty()) {
            whyNot_ = "the ip program (Debian package iproute2) is not installed";
            return;
        }
        if (geteuid() != 0) {
            whyNot_ = "network namespaces need root here";
            return;
        }
        if (unshare(CLONE_NEWNET) != 0) {
            whyNot_ = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        if (!ip({"link", "set", "lo", "up"}) ||
            !ip({"link", "add", "vlxa", "type", "veth", "peer", "name", "vlxb"}) ||
            !ip({"addr", "add", "192.0.2.1/24", "dev", "vlxa"}) ||
            !ip({"link", "set", "vlxa", "up"})) {
            whyNot_ = "the veth pair could not be made in the namespace";
            return;
        }
        usable_ = startReceiver();
    }
    ~PrivateWire() {
        if (receiver_ > 0) {
            kill(receiver_, SIGKILL);
            waitpid(receiver_, nullptr, 0);
        }
        for (int fd : {control_, records_})
            if (fd >= 0) close(fd);
        if (!ip_.empty() && geteuid() == 0) ip({"link", "del", "vlxa"});
    }

    bool usable() const { return usable_; }
    const std::string& whyNot() const { return whyNot_; }

    // Every packet that arrived so far (since the last clear).
    const std::vector<WirePacket>& packets() {
        WirePacket packet;
        while (read(records_, &packet, sizeof packet) == sizeof packet) packets_.push_back(packet);
        return packets_;
    }
    void clear() {
        packets();
        packets_.clear();
    }

  private:
    bool ip(std::vector<std::string> words) {
        words.insert(words.begin(), ip_);
        return runToEnd(words);
    }

    // The receiver: a process in a namespace of its own, handed the veth's other end; it writes
    // a WirePacket into a pipe for every E1.31 packet of universe 1's group.
    bool startReceiver() {
        int control[2], records[2], ready[2];
        if (pipe2(control, O_CLOEXEC) != 0 || pipe2(records, O_CLOEXEC) != 0 ||
            pipe2(ready, O_CLOEXEC) != 0) {
            whyNot_ = "no pipes";
            return false;
        }
        receiver_ = fork();
        if (receiver_ == 0) {
            close(control[1]);
            close(records[0]);
            close(ready[0]);
            receive(control[0], records[1], ready[1]);
            _exit(0);
        }
        close(control[0]);
        close(records[1]);
        close(ready[1]);
        control_ = control[1];
        records_ = records[0];
        fcntl(records_, F_SETFL, O_NONBLOCK);
        char said = 0;
        bool inNamespace = read(ready[0], &said, 1) == 1 && said == 'n';
        if (inNamespace) {
            ip({"link", "set", "vlxb", "netns", std::to_string(receiver_)});
            char go = 'g';
            inNamespace = write(control_, &go, 1) == 1;
        }
        bool listening = inNamespace && read(ready[0], &said, 1) == 1 && said == 'l';
        close(ready[0]);
        if (!listening) whyNot_ = "the receiver could not listen in a namespace of its own";
        return listening;
    }

    // In the receiver process.
    void receive(int control, int records, int ready) {
        if (unshare(CLONE_NEWNET) != 0) _exit(1);
        char said = 'n', go = 0;
        if (write(ready, &said, 1) != 1 || read(control, &go, 1) != 1) _exit(1);
        if (!ip({"link", "set", "lo", "up"}) ||
            !ip({"addr", "add", "192.0.2.2/24", "dev", "vlxb"}) ||
            !ip({"link", "set", "vlxb", "up"}))
            _exit(1);
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5568);  // the E1.31 port
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ip_mreq group{};
        group.imr_multiaddr.s_addr = inet_addr("239.255.0.1");  // universe 1
        group.imr_interface.s_addr = inet_addr("192.0.2.2");
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
            _exit(1);
        said = 'l';
        if (write(ready, &said, 1) != 1) _exit(1);
        close(ready);
        uint8_t buffer[1024];
        for (;;) {
            pollfd waits[2] = {{fd, POLLIN, 0}, {control, POLLIN, 0}};
            if (poll(waits, 2, 30000) <= 0 || waits[1].revents) return;  // the test ended
            ssize_t length = recv(fd, buffer, sizeof buffer, 0);
            if (length < static_cast<ssize_t>(e131Data)) continue;
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            WirePacket packet{};
            packet.atNs = now.tv_sec * 1000000000LL + now.tv_nsec;
            packet.universe =
                static_cast<uint16_t>(buffer[e131Universe] << 8 | buffer[e131Universe + 1]);
            int values = buffer[e131ValueCount] << 8 | buffer[e131ValueCount + 1];
            packet.channels =
                static_cast<uint16_t>(values > 0 ? values - 1 : 0);  // less the start code
            if (buffer[e131StartCode] != 0) continue;
            for (size_t k = 0; k < 16 && e131Data + k < static_cast<size_t>(length); ++k)
                packet.lamps[k] = buffer[e131Data + k];
            if (write(records, &packet, sizeof packet) != sizeof packet) return;
        }
    }

    std::string ip_, whyNot_;
    bool usable_ = false;
    pid_t receiver_ = -1;
    int control_ = -1, records_ = -1;
    std::vector<WirePacket> packets_;
};

double packetRate(const std::vector<WirePacket>& packets) {
    if (packets.size() < 2) return 0;
    return double(packets.size() - 1) / (double(packets.back().atNs - packets.front().atNs) / 1e9);
}

double longestPacketGap(const std::vector<WirePacket>& packets) {
    int64_t longest = 0;
    for (size_t i = 1; i < packets.size(); ++i)
        longest = std::max(longest, packets[i].atNs - packets[i - 1].atNs);
    return double(longest) / 1e9;
}

// Reads the universe back until it has shown `steps` different steps of the built-in chaser
// (left lamp k with right lamp 7 - k) and nothing else.
::testing::AssertionResult showsTheChaser(VlxiTerminal& terminal, uint16_t universe, int steps) {
    std::set<int> seen;
    for (auto until = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < until;) {
        if (auto channels = fetchUniverse(universe)) {
            auto bytes = lampBytes(*channels);
            if (!bytes) return ::testing::AssertionFailure() << "a channel neither 0 nor 255";
            auto [left, right] = *bytes;
            if (left != 0 || right != 0) {
                int k = __builtin_ctz(left | 0x100);
                if (left != 1 << k || k > 7 || right != 0x80 >> k)
                    return ::testing::AssertionFailure()
                           << "not a chaser step: left " << left << " right " << right;
                seen.insert(k);
                if (static_cast<int>(seen.size()) >= steps) return ::testing::AssertionSuccess();
            }
        }
        terminal.pump(20ms);
    }
    return ::testing::AssertionFailure() << "saw " << seen.size() << " chaser steps of " << steps;
}

using Seconds = std::chrono::duration<double>;

// Frames per second over the whole record.
double frameRate(const std::vector<FrameListener::Frame>& frames) {
    if (frames.size() < 2) return 0;
    return double(frames.size() - 1) / Seconds(frames.back().at - frames.front().at).count();
}

// Starts vlxi with these words against the olad, past "Program not found", until the title
// says `title`.
::testing::AssertionResult startAgainstOlad(VlxiTerminal& terminal,
                                            const std::vector<std::string>& words,
                                            const std::string& title);

bool titleSays(const VlxiTerminal& terminal, const std::string& title) {
    return terminal.output().find("\x1b]2;" + title + "\x07") != std::string::npos;
}

::testing::AssertionResult startAgainstOlad(VlxiTerminal& terminal,
                                            const std::vector<std::string>& words,
                                            const std::string& title) {
    if (!startVlxi(terminal, words))
        return ::testing::AssertionFailure() << "no main menu\n" << terminal.screenDump();
    terminal.send(keys::enter);  // ends the wait of "Program not found"
    if (!terminal.waitFor([&] { return titleSays(terminal, title); }))
        return ::testing::AssertionFailure() << "the title never said " << title;
    return ::testing::AssertionSuccess();
}

// Sends keys one by one until the delay panel shows `shown`.
::testing::AssertionResult setDelay(VlxiTerminal& terminal, const std::string& factorKey,
                                    std::string_view delayKey, int presses,
                                    const std::string& shown) {
    terminal.send(keys::alt('s'));
    terminal.send(factorKey);
    for (int i = 0; i < presses; ++i) terminal.send(delayKey);
    if (!terminal.waitForText(52, 3, shown))
        return ::testing::AssertionFailure() << "delay panel not " << shown << "\n"
                                             << terminal.screenDump();
    return ::testing::AssertionSuccess();
}

// vlxi with `dmxWord` against the olad on universe 1, at delay 2 of timer x52 (`fastest`) or at
// delay 99 of timer x1, once the listener hears the universe.
::testing::AssertionResult playAgainstOlad(VlxiTerminal& terminal, FrameListener& listener,
                                           const PrivateOlad& olad, const std::string& dmxWord,
                                           bool fastest) {
    if (auto started =
            startAgainstOlad(terminal, {"/SIM", dmxWord}, "vlxi: DMX universe 1 connected");
        !started)
        return started;
    if (auto delay = fastest ? setDelay(terminal, "d", keys::pageDown, 9, "   2")
                             : setDelay(terminal, "1", keys::pageUp, 12, "5438");
        !delay)
        return delay;
    if (!terminal.waitFor([&] { return listener.listening(); }))
        return ::testing::AssertionFailure() << "the universe was never heard\n" << olad.log();
    return ::testing::AssertionSuccess();
}

#define REQUIRE_OLAD(olad) \
    if (!(olad).usable()) GTEST_SKIP() << "olad cannot run here: " << (olad).whyNot()
}  // namespace

// olad absent at start, appearing, going away mid-show and coming back: the show plays on
// throughout and the universe follows it whenever olad is there.
TEST(OlaOutput, FollowsTheShowWheneverOladIsThere) {
    PrivateOlad olad(1);
    REQUIRE_OLAD(olad);
    VlxiTerminal terminal;
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/OLA=1"})) << terminal.screenDump();
    terminal.send(keys::enter);  // ends the wait of "Program not found"
    ASSERT_TRUE(terminal.waitFor([&] {
        return titleSays(terminal, "vlxi: DMX universe 1 waiting for olad");
    })) << "no title while olad is away";

    ASSERT_TRUE(olad.start(&terminal)) << olad.log();
    EXPECT_TRUE(showsTheChaser(terminal, 1, 4)) << olad.log();
    EXPECT_TRUE(
        terminal.waitFor([&] { return titleSays(terminal, "vlxi: DMX universe 1 connected"); }));

    olad.stop();
    size_t before = terminal.output().size();
    // The show goes on without olad: the mirror keeps moving.
    std::string mirror = terminal.text(61, 3, 8);
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.text(61, 3, 8) != mirror; }));
    EXPECT_TRUE(terminal.waitFor([&] {
        return terminal.output().find("waiting for olad", before) != std::string::npos;
    })) << "the title did not say olad went away";

    ASSERT_TRUE(olad.start(&terminal)) << olad.log();
    EXPECT_TRUE(showsTheChaser(terminal, 1, 4)) << "no output after olad came back\n" << olad.log();
    EXPECT_TRUE(terminal.running());
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << terminal.screenDump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(terminal.output().find("olad was never reached"), std::string::npos);
}

// Every deliberate way out ends the universe dark; with ,HOLD the last lamp state, latched just
// before the way out, stays in the universe after it.
TEST(OlaOutput, EveryWayOutEndsDarkUnlessTheLookIsHeld) {
    struct Case {
        const char* way;  // Alt+Q, Ctrl+C (typed), or a signal
        int signal;
        const char* word;
        int left, right;  // the lamp bytes in the universe after the way out
    } cases[] = {
        {"Alt+Q", 0, "/OLA=5", 0, 0},
        {"Ctrl+C", 0, "/OLA=5", 0, 0},
        {"SIGTERM", SIGTERM, "/OLA=5", 0, 0},
        {"SIGHUP", SIGHUP, "/OLA=5", 0, 0},
        {"SIGTERM", SIGTERM, "/OLA=5,HOLD", 0x81, 0x81},
        {"SIGHUP", SIGHUP, "/OLA=5,HOLD", 0x81, 0x81},
    };
    PrivateOlad olad(5);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    for (const Case& c : cases) {
        std::string what = std::string(c.way) + " with " + c.word;
        VlxiTerminal terminal;
        ASSERT_TRUE(startVlxi(terminal, {"/SIM", c.word})) << terminal.screenDump();
        terminal.send(keys::enter);
        terminal.pressArrow(Arrow::up);  // slot 20, manual mode: lamps that hold still
        terminal.send(keys::enter);
        ASSERT_TRUE(terminal.waitForText(40, 3, "Manual  ")) << what << terminal.screenDump();
        terminal.send("qiAK");
        ASSERT_TRUE(terminal.waitForText(61, 3, lampGlyphs(0x81)) &&
                    terminal.waitForText(70, 3, lampGlyphs(0x81)))
            << what << terminal.screenDump();
        // The lit look has reached olad before the way out.
        ASSERT_TRUE(terminal.waitFor([&] {
            auto channels = fetchUniverse(5);
            return channels && lampBytes(*channels) == std::make_pair(0x81, 0x81);
        })) << what;
        std::optional<ExitStatus> status;
        if (std::string(c.way) == "Alt+Q") {
            terminal.pressArrow(Arrow::down);  // manual mode takes the letters: leave it first
            status = quitVlxi(terminal);
        } else if (std::string(c.way) == "Ctrl+C")
            terminal.send("\x03");  // the terminal's interrupt character, as a person types it
        else
            terminal.sendSignal(c.signal);
        if (!status) status = terminal.waitForExit();
        ASSERT_TRUE(status) << what << terminal.screenDump();
        auto channels = fetchUniverse(5);
        ASSERT_TRUE(channels) << what << olad.log();
        auto bytes = lampBytes(*channels);
        ASSERT_TRUE(bytes) << what;
        EXPECT_EQ(bytes->first, c.left) << what;
        EXPECT_EQ(bytes->second, c.right) << what;
        EXPECT_EQ(terminal.output().find("olad could not be reached"), std::string::npos) << what;
    }
}

// A program on olad's port that is not olad (one that never says a word, one that answers with
// something else) is never taken for olad: the title says olad is not answering or waiting, and
// the way out says olad was never reached.
TEST(OlaOutput, AProgramThatIsNotOladIsNeverTakenForIt) {
    for (const char* answer : {"", "HTTP/1.0 400 Bad Request\r\n\r\n"}) {
        uint16_t port = freePort();
        ASSERT_NE(port, 0);
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 8), 0);
        std::atomic<bool> done{false};
        std::thread impostor([&] {  // takes each connection and says its answer, if any, once
            std::vector<int> taken;
            while (!done) {
                pollfd waiting{listener, POLLIN, 0};
                if (poll(&waiting, 1, 20) != 1) continue;
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) continue;
                if (*answer) (void)!write(fd, answer, std::strlen(answer));
                taken.push_back(fd);
            }
            for (int fd : taken) close(fd);
        });
        setenv("VLXI_OLAD_PORT", std::to_string(port).c_str(), 1);
        VlxiTerminal terminal;
        bool started = startVlxi(terminal, {"/SIM", "/OLA"});
        terminal.send(keys::enter);
        bool told = started && terminal.waitFor([&] {
            return titleSays(terminal, "vlxi: DMX universe 1 olad not answering") ||
                   titleSays(terminal, "vlxi: DMX universe 1 waiting for olad");
        });
        terminal.pump(2500ms);  // long enough for a silent peer to count as not answering
        bool called = titleSays(terminal, "vlxi: DMX universe 1 connected") ||
                      titleSays(terminal, "vlxi: DMX universe 1 has no output port");
        auto status = quitVlxi(terminal);
        done = true;
        impostor.join();
        close(listener);
        unsetenv("VLXI_OLAD_PORT");
        std::string what = *answer ? "a peer that answers HTTP" : "a silent peer";
        ASSERT_TRUE(started) << what << terminal.screenDump();
        EXPECT_TRUE(told) << what;
        EXPECT_FALSE(called) << what << ": taken for olad";
        ASSERT_TRUE(status) << what << terminal.screenDump();
        EXPECT_NE(terminal.output().find("vlxi: DMX universe 1: olad was never reached on "
                                         "127.0.0.1:" +
                                         std::to_string(port)),
                  std::string::npos)
            << what << ": "
            << terminal.output().substr(
                   terminal.output().size() > 400 ? terminal.output().size() - 400 : 0);
    }
}

// Where the terminal has no window title (vt100, the Linux console), each change of the DMX
// connection shows on the message line for a few seconds instead, and no title is written.
TEST(OlaOutput, WithoutATitleTheLinkShowsOnTheMessageLine) {
    PrivateOlad olad(1);
    REQUIRE_OLAD(olad);
    VlxiTerminal terminal;
    terminal.setEnvironment("TERM", "vt100");
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/OLA"})) << terminal.screenDump();
    terminal.send(keys::enter);  // ends the wait of "Program not found"
    EXPECT_TRUE(terminal.waitForText(1, 24, "DMX universe 1 waiting for olad"))
        << terminal.screenDump();
    ASSERT_TRUE(olad.start(&terminal)) << olad.log();
    EXPECT_TRUE(terminal.waitForText(1, 24, "DMX universe 1 connected  ")) << terminal.screenDump();
    EXPECT_TRUE(
        terminal.waitFor([&] { return terminal.text(1, 24, 30) == std::string(30, ' '); }, 10s))
        << "the notice stayed\n"
        << terminal.screenDump();
    EXPECT_EQ(terminal.output().find("\x1b]2;"), std::string::npos);
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << terminal.screenDump();
    EXPECT_EQ(status->code, 0);
}

// A start address from which the 16 lamps pass channel 512 is played, and said at start.
TEST(OlaOutput, AStartAddressThatDropsLampsSaysSo) {
    struct Case {
        const char* word;
        const char* notice;
    } cases[] = {
        {"/OLA=1@505", "DMX from channel 505: 8 of the 16 lamps pass channel 512 and are not sent"},
        {"/OLA=1@512",
         "DMX from channel 512: 15 of the 16 lamps pass channel 512 and are not sent"},
        {"/OLA=1@497", nullptr},  // the last start that keeps them all
    };
    setenv("VLXI_OLAD_PORT", std::to_string(freePort()).c_str(), 1);  // nobody there
    for (const Case& c : cases) {
        VlxiTerminal terminal;
        ASSERT_TRUE(startVlxi(terminal, {"/SIM", c.word})) << c.word << terminal.screenDump();
        terminal.send(keys::enter);  // ends the wait of "Program not found"
        if (c.notice)
            EXPECT_TRUE(terminal.waitForText(1, 24, c.notice)) << c.word << terminal.screenDump();
        else
            EXPECT_FALSE(terminal.waitForText(1, 24, "DMX from channel", 1s))
                << c.word << terminal.screenDump();
        auto status = quitVlxi(terminal);
        ASSERT_TRUE(status) << c.word << terminal.screenDump();
    }
    unsetenv("VLXI_OLAD_PORT");
}

// A bad universe, rate, start address or olad port is refused before the screen is taken.
TEST(OlaOutput, BadSettingsAreRefusedAtStart) {
    struct Case {
        const char* word;
        const char* port;  // VLXI_OLAD_PORT, or nothing
        const char* reason;
    } cases[] = {
        {"/OLA=0", nullptr, "the DMX universe must be a number from 1 to 65535"},
        {"/ola=70000", nullptr, "the DMX universe must be a number from 1 to 65535"},
        {"/OLA=1,45", nullptr, "the DMX frame rate must be a number of frames a second from 1"},
        {"/OLA=1@513", nullptr, "the DMX start address must be a channel from 1 to 512"},
        {"/OLA=1,2,3", nullptr, "write /OLA=U, /OLA=U,RATE, /OLA=U@START or /OLA=U,RATE@START"},
        {"/OLA", "70000", "VLXI_OLAD_PORT=70000: olad's port must be a number from 1 to 65535"},
        {"/OLA", "x1", "olad's port must be a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        if (c.port)
            setenv("VLXI_OLAD_PORT", c.port, 1);
        else
            unsetenv("VLXI_OLAD_PORT");
        VlxiTerminal terminal;
        terminal.start({"/SIM", c.word});
        auto status = terminal.waitForExit();
        ASSERT_TRUE(status) << c.word;
        EXPECT_TRUE(status->exited) << c.word;
        EXPECT_EQ(status->code, 1) << c.word;
        EXPECT_NE(terminal.output().find(c.reason), std::string::npos)
            << c.word << ": " << terminal.output();
        EXPECT_FALSE(terminal.altScreen()) << c.word;
    }
    unsetenv("VLXI_OLAD_PORT");
}

// Timer x52 at delay 1 is about 950 steps a second: olad gets no more than the frame rate, by
// default 40 a second, or what /OLA=U,RATE says; and while the lamps change, that many.
TEST(OlaOutput, TheFastestShowIsCappedAtTheFrameRate) {
    struct Case {
        std::string word;
        int rate;
    } cases[] = {{"/OLA", 40}, {"/OLA=1,10", 10}};
    PrivateOlad olad(1);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    for (const Case& c : cases) {
        FrameListener listener(1);
        VlxiTerminal terminal;
        ASSERT_TRUE(playAgainstOlad(terminal, listener, olad, c.word, true));
        listener.clear();
        terminal.pump(1500ms);
        auto frames = listener.frames();
        EXPECT_LE(frameRate(frames), c.rate * 1.05) << c.word << ": " << frames.size() << " frames";
        EXPECT_GE(frameRate(frames), c.rate * 0.75) << c.word << ": " << frames.size() << " frames";
        std::set<std::vector<uint8_t>> states;
        for (const auto& frame : frames) states.insert(frame.channels);
        EXPECT_GT(states.size(), 4u) << c.word << ": the frames do not follow the show";
    }
}

// Delay 99 at timer x1 is a step every 5.4 s; the universe still hears from vlxi well within a
// second every time, and at one frame a second the state that holds still is repeated once a
// second, not more often: a repeat never comes sooner than the chosen rate allows.
TEST(OlaOutput, ASlowShowIsRepeatedAtLeastOnceASecond) {
    struct Case {
        const char* word;
        double shortestGap, longestGap;  // seconds between frames
    } cases[] = {{"/OLA", 0, 1.0}, {"/OLA=1,1", 0.9, 1.15}};
    PrivateOlad olad(1);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    for (const Case& c : cases) {
        FrameListener listener(1);
        VlxiTerminal terminal;
        ASSERT_TRUE(playAgainstOlad(terminal, listener, olad, c.word, false));
        terminal.pump(1500ms);  // the delay keys' own frames are through
        listener.clear();
        terminal.pump(3500ms);
        auto frames = listener.frames();
        ASSERT_GE(frames.size(), 3u) << c.word;
        for (size_t i = 1; i < frames.size(); ++i) {
            Seconds gap = frames[i].at - frames[i - 1].at;
            EXPECT_GE(gap.count(), c.shortestGap) << c.word << ", frame " << i;
            EXPECT_LE(gap.count(), c.longestGap) << c.word << ", frame " << i;
        }
        EXPECT_LE(frameRate(frames), 2.0) << c.word;  // a repeat, not a stream
    }
}

// olad frozen (SIGSTOP) while the show plays at the frame cap: after about 2 s the title says
// "olad not answering", and vlxi sends nothing more meanwhile, so on resume olad passes on no
// burst of old frames, only the frame it was reading and then the newest, at the frame rate.
TEST(OlaOutput, AFrozenOladIsNotAnsweringAndGetsNoBacklog) {
    PrivateOlad olad(1);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    FrameListener listener(1);
    VlxiTerminal terminal;
    ASSERT_TRUE(playAgainstOlad(terminal, listener, olad, "/OLA", true));
    struct Thaw {  // olad runs again whatever the test's outcome
        pid_t pid;
        ~Thaw() { kill(pid, SIGCONT); }
    } thaw{olad.pid()};
    ASSERT_EQ(kill(olad.pid(), SIGSTOP), 0);
    size_t frozenAt = terminal.output().size();
    EXPECT_TRUE(terminal.waitFor(
        [&] {
            return terminal.output().find("\x1b]2;vlxi: DMX universe 1 olad not answering\x07",
                                          frozenAt) != std::string::npos;
        },
        5s))
        << "the title never said olad is not answering";
    terminal.pump(2s);  // the show plays on: some 160 frames' worth of steps
    listener.clear();
    size_t thawedAt = terminal.output().size();
    ASSERT_EQ(kill(olad.pid(), SIGCONT), 0);
    terminal.pump(1s);
    auto frames = listener.frames();
    ASSERT_FALSE(frames.empty()) << "nothing after olad came back\n" << olad.log();
    size_t burst = 0;
    for (const auto& frame : frames)
        if (frame.at - frames.front().at < 50ms) ++burst;
    EXPECT_LE(burst, 4u) << frames.size() << " frames in the first second";
    EXPECT_LE(frameRate(frames), 40 * 1.1) << frames.size() << " frames in the first second";
    EXPECT_TRUE(terminal.waitFor([&] {
        return terminal.output().find("\x1b]2;vlxi: DMX universe 1 connected\x07", thawedAt) !=
               std::string::npos;
    })) << "the title did not say connected again";
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << terminal.screenDump();
    EXPECT_EQ(status->code, 0);
}

// From start address 17 the left group is channels 17-24 and the right 25-32; channels 1-16 and
// everything past 32 stay 0. A lamp switched by hand is in olad within about two frame periods
// of the key (10 frames a second here: 100 ms a period; with a step every tick the key's state is
// played at once).
TEST(OlaOutput, AChangeReachesOladWithinTwoFramePeriodsAtTheStartAddress) {
    PrivateOlad olad(3);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    FrameListener listener(3);
    VlxiTerminal terminal;
    ASSERT_TRUE(
        startAgainstOlad(terminal, {"/SIM", "/OLA=3,10@17"}, "vlxi: DMX universe 3 connected"));
    ASSERT_TRUE(setDelay(terminal, "d", keys::pageDown, 9, "   2"));
    terminal.pressArrow(Arrow::up);  // slot 20, manual mode
    terminal.send(keys::enter);
    ASSERT_TRUE(terminal.waitForText(40, 3, "Manual  ")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitFor([&] { return listener.listening(); })) << olad.log();
    struct Change {
        const char* key;
        uint8_t left, right;
    } changes[] = {{"q", 0x01, 0x00}, {"K", 0x01, 0x80}, {"q", 0x00, 0x80}, {"w", 0x02, 0x80}};
    for (const Change& change : changes) {
        auto expected = [&](int k) -> uint8_t {  // channel k + 1
            int lamp = k - 16;
            if (lamp >= 0 && lamp < 8) return (change.left >> lamp) & 1 ? 255 : 0;
            if (lamp >= 8 && lamp < 16) return (change.right >> (lamp - 8)) & 1 ? 255 : 0;
            return 0;
        };
        terminal.pump(150ms);  // the last change's frames are through
        listener.clear();
        auto pressed = std::chrono::steady_clock::now();
        terminal.send(change.key);
        std::optional<std::chrono::steady_clock::time_point> arrived;
        ASSERT_TRUE(terminal.waitFor([&] {
            for (const auto& frame : listener.frames()) {
                bool match = frame.channels.size() == 512;
                for (int k = 0; match && k < 512; ++k) match = frame.channels[k] == expected(k);
                if (match) {
                    arrived = frame.at;
                    return true;
                }
            }
            return false;
        })) << "key "
            << change.key << ": the state never reached olad";
        EXPECT_LE(Seconds(*arrived - pressed).count(), 0.2) << "key " << change.key;
        EXPECT_TRUE(terminal.waitForText(61, 3, lampGlyphs(change.left)) &&
                    terminal.waitForText(70, 3, lampGlyphs(change.right)))
            << terminal.screenDump();
    }
}

// The title tells a universe without an output port from one with; patching a port while the
// show runs turns it into "connected" within a few seconds.
TEST(OlaOutput, TheTitleSaysWhenTheUniverseHasNoOutputPort) {
    PrivateOlad olad(1);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    VlxiTerminal terminal;
    ASSERT_TRUE(
        startAgainstOlad(terminal, {"/SIM", "/OLA=2"}, "vlxi: DMX universe 2 has no output port"));
    EXPECT_FALSE(titleSays(terminal, "vlxi: DMX universe 2 connected"));
    ASSERT_TRUE(patchDummyOutputTo(2)) << olad.log();
    EXPECT_TRUE(terminal.waitFor(
        [&] { return titleSays(terminal, "vlxi: DMX universe 2 connected"); }, 6s));
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << terminal.screenDump();
    EXPECT_EQ(status->code, 0);
}

// On the wire: sACN packets from olad's E1.31 output, counted by a receiver on the other end of a
// veth pair. At timer x52 and delay 1 they come at most 40 a second, each a whole universe of the
// show's lamps; at delay 99 and timer x1 never a second apart.
TEST(OlaOutput, OnTheWireSacnPacketsComeCappedAndAtLeastOnceASecond) {
    PrivateWire wire;
    if (!wire.usable()) GTEST_SKIP() << "no private network here: " << wire.whyNot();
    PrivateOlad olad(1, "192.0.2.1");
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    VlxiTerminal terminal;
    ASSERT_TRUE(startAgainstOlad(terminal, {"/SIM", "/OLA"}, "vlxi: DMX universe 1 connected"))
        << olad.log();
    ASSERT_TRUE(terminal.waitFor([&] { return !wire.packets().empty(); }))
        << "no packet on the wire\n"
        << olad.log();

    ASSERT_TRUE(setDelay(terminal, "d", keys::pageDown, 9, "   2"));
    terminal.pump(200ms);
    wire.clear();
    terminal.pump(1500ms);
    std::vector<WirePacket> fast = wire.packets();
    EXPECT_LE(packetRate(fast), 40 * 1.05) << fast.size() << " packets";
    EXPECT_GE(packetRate(fast), 30) << fast.size() << " packets";
    std::set<std::vector<uint8_t>> states;
    for (const WirePacket& packet : fast) {
        EXPECT_EQ(packet.universe, 1);
        EXPECT_EQ(packet.channels, 512);
        std::vector<uint8_t> lamps(packet.lamps, packet.lamps + 16);
        EXPECT_TRUE(lampBytes(lamps)) << "a channel neither 0 nor 255";
        states.insert(lamps);
    }
    EXPECT_GT(states.size(), 4u) << "the packets do not follow the show";

    ASSERT_TRUE(setDelay(terminal, "1", keys::pageUp, 21, "5438"));
    terminal.pump(200ms);
    wire.clear();
    terminal.pump(2500ms);
    std::vector<WirePacket> slow = wire.packets();
    ASSERT_GE(slow.size(), 2u);
    EXPECT_LE(longestPacketGap(slow), 1.0) << slow.size() << " packets";
}

// sACN numbers universes from 1 to 63999: olad's E1.31 output takes no universe above, so a
// universe there has no output port and the title says so; it is never shown as connected.
TEST(OlaOutput, OnTheWireAUniverseSacnRefusesHasNoOutputPort) {
    PrivateWire wire;
    if (!wire.usable()) GTEST_SKIP() << "no private network here: " << wire.whyNot();
    PrivateOlad olad(64000, "192.0.2.1");
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    VlxiTerminal terminal;
    ASSERT_TRUE(startAgainstOlad(terminal, {"/SIM", "/OLA=64000"},
                                 "vlxi: DMX universe 64000 has no output port"))
        << olad.log();
    terminal.pump(2500ms);  // a second answer about the universe
    EXPECT_FALSE(titleSays(terminal, "vlxi: DMX universe 64000 connected"));
    EXPECT_TRUE(wire.packets().empty()) << wire.packets().size() << " packets on the wire";
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << terminal.screenDump();
    EXPECT_EQ(status->code, 0);
}
