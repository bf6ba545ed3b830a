// DMX output through OLA: a private olad, the real program with "/SIM /OLA=U" in a
// pseudo-terminal, and the universe read back from olad until it shows the show's steps.
//
// olad is started by the test with a configuration of its own (only the dummy plugin, its output
// port patched to the universe, no web server) and stopped by its pid. When olad cannot run
// here the tests skip and say why.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint16_t oladPort = 9010;

bool somethingListensOnOladPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(oladPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string paths = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= paths.size()) {
        size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        fs::path candidate = fs::path(paths.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// A private olad. Only one runs at a time on this machine (they all want port 9010): the
// others wait on a lock file.
class PrivateOlad {
  public:
    explicit PrivateOlad(uint16_t universe) {
        binary_ = findOnPath("olad");
        if (binary_.empty()) {
            whyNot_ = "olad is not installed (Debian package ola)";
            return;
        }
        if (geteuid() == 0) {
            // olad refuses to run as root; the package's own user runs it.
            const passwd* user = getpwnam("olad");
            if (!user) {
                whyNot_ = "running as root and there is no olad user to run olad as";
                return;
            }
            uid_ = user->pw_uid;
            gid_ = user->pw_gid;
        }
        lock_ = open("/tmp/vlxi-olad-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock_ >= 0) flock(lock_, LOCK_EX);
        if (somethingListensOnOladPort()) {
            whyNot_ = "another program (an olad of the system?) listens on 127.0.0.1:9010";
            return;
        }
        char pattern[] = "/tmp/vlxi-olad-XXXXXX";
        if (!mkdtemp(pattern)) {
            whyNot_ = "no scratch directory for olad's configuration";
            return;
        }
        config_ = pattern;
        writeConfiguration(universe);
        usable_ = true;
    }
    ~PrivateOlad() {
        stop();
        if (!config_.empty()) fs::remove_all(config_);
        if (lock_ >= 0) close(lock_);  // and the lock with it
    }

    bool usable() const { return usable_; }
    const std::string& whyNot() const { return whyNot_; }

    // Starts olad and waits (reading the terminal meanwhile) until it takes connections.
    bool start(VlxiTerminal* terminal) {
        pid_ = fork();
        if (pid_ == 0) {
            int log = open((config_ + "/olad.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            int null = open("/dev/null", O_RDONLY);
            if (null >= 0) dup2(null, STDIN_FILENO);
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0))
                _exit(126);
            execl(binary_.c_str(), "olad", "-c", config_.c_str(), "--no-http",
                  "--no-register-with-dns-sd", "-l", "3", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) return false;
        for (auto until = std::chrono::steady_clock::now() + 15s;
             std::chrono::steady_clock::now() < until;) {
            if (somethingListensOnOladPort()) return true;
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (terminal)
                terminal->pump(20ms);
            else
                usleep(20000);
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    std::string log() const {
        std::ifstream in(config_ + "/olad.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    // Every plugin but the dummy one off: the others probe USB, serial ports and the network.
    void writeConfiguration(uint16_t universe) {
        for (const char* plugin :
             {"artnet",     "dmx4linux", "e131",    "espnet",   "ftdidmx", "gpio",
              "karate",     "kinet",     "milinst", "nanoleaf", "opendmx", "openpixelcontrol",
              "osc",        "pathport",  "renard",  "sandnet",  "shownet", "spi",
              "stageprofi", "uartdmx",   "usbdmx",  "usbserial"})
            std::ofstream(config_ + "/ola-" + plugin + ".conf") << "enabled = false\n";
        std::ofstream(config_ + "/ola-dummy.conf") << "enabled = true\n";
        // A universe keeps data only once a port is patched to it: the dummy device's output.
        std::ofstream(config_ + "/ola-port.conf") << "1-1-O-0 = " << universe << "\n";
        if (geteuid() == 0) {
            chown(config_.c_str(), uid_, gid_);
            for (const auto& entry : fs::directory_iterator(config_))
                chown(entry.path().c_str(), uid_, gid_);
        }
    }

    std::string binary_, config_, whyNot_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    pid_t pid_ = -1;
    int lock_ = -1;
    bool usable_ = false;
};

// The first 16 channels of the universe as olad has them now; nothing when olad does not answer.
std::optional<std::vector<uint8_t>> fetchUniverse(uint16_t universe) {
    std::unique_ptr<ola::network::TCPSocket> socket(ola::network::TCPSocket::Connect(
        ola::network::IPV4SocketAddress(ola::network::IPV4Address::Loopback(), oladPort)));
    if (!socket) return std::nullopt;
    ola::io::SelectServer events;
    ola::client::OlaClient client(socket.get());
    if (!client.Setup()) return std::nullopt;
    events.AddReadDescriptor(socket.get());
    struct Fetch {
        ola::io::SelectServer* events;
        std::optional<std::vector<uint8_t>> channels;
        void received(const ola::client::Result& result, const ola::client::DMXMetadata&,
                      const ola::DmxBuffer& buffer) {
            if (result.Success()) {
                channels.emplace(16, 0);
                for (unsigned k = 0; k < 16 && k < buffer.Size(); ++k)
                    (*channels)[k] = buffer.Get(k);
            }
            events->Terminate();
        }
    } fetch{&events, std::nullopt};
    client.FetchDMX(universe, ola::NewSingleCallback(&fetch, &Fetch::received));
    events.RegisterSingleTimeout(
        2000, ola::NewSingleCallback(&events, &ola::io::SelectServer::Terminate));
    events.Run();
    if (socket->ValidReadDescriptor()) events.RemoveReadDescriptor(socket.get());
    client.Stop();
    return fetch.channels;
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

bool titleSays(const VlxiTerminal& terminal, const std::string& title) {
    return terminal.output().find("\x1b]2;" + title + "\x07") != std::string::npos;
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

// The last lamp state, latched just before the way out, is in the universe after it.
TEST(OlaOutput, TheLastStateReachesOladOnTheWayOut) {
    PrivateOlad olad(5);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    VlxiTerminal terminal;
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/OLA=5"})) << terminal.screenDump();
    terminal.send(keys::enter);
    terminal.pressArrow(Arrow::up);  // slot 20, manual mode: lamps that hold still
    terminal.send(keys::enter);
    ASSERT_TRUE(terminal.waitForText(40, 3, "Manual  ")) << terminal.screenDump();
    terminal.send("qK");
    ASSERT_TRUE(terminal.waitForText(61, 3, lampGlyphs(0x01)) &&
                terminal.waitForText(70, 3, lampGlyphs(0x80)))
        << terminal.screenDump();
    terminal.send("iA");  // and once more, then straight out
    ASSERT_TRUE(terminal.waitForText(61, 3, lampGlyphs(0x81)) &&
                terminal.waitForText(70, 3, lampGlyphs(0x81)))
        << terminal.screenDump();
    terminal.sendSignal(SIGTERM);
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status) << terminal.screenDump();
    auto channels = fetchUniverse(5);
    ASSERT_TRUE(channels) << olad.log();
    auto bytes = lampBytes(*channels);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->first, 0x81);
    EXPECT_EQ(bytes->second, 0x81);
}

TEST(OlaOutput, ABadUniverseIsRefusedAtStart) {
    for (const char* word : {"/OLA=0", "/OLA=x", "/ola=70000"}) {
        VlxiTerminal terminal;
        terminal.start({"/SIM", word});
        auto status = terminal.waitForExit();
        ASSERT_TRUE(status) << word;
        EXPECT_TRUE(status->exited) << word;
        EXPECT_EQ(status->code, 1) << word;
        EXPECT_NE(terminal.output().find("the DMX universe must be a number from 1 to 65535"),
                  std::string::npos)
            << word << ": " << terminal.output();
        EXPECT_FALSE(terminal.altScreen()) << word;
    }
}
