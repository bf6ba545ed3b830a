// The OSC remote, end to end: the real binary in a pseudo-terminal, played over loopback UDP by a
// client made here with liblo, its feedback read back and held against the screen and the trace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/device/chain.h"
#include "tests/support/free_port.h"
#include "tests/support/harness.h"

namespace {
using namespace std::chrono_literals;

// One OSC message as received: its path and its arguments written out ("3", "ramp", "0.5").
struct Received {
    std::string path;
    std::vector<std::string> arguments;
};

class OscClient {
  public:
    explicit OscClient(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        server_.sin_family = AF_INET;
        server_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server_.sin_port = htons(port);
    }
    ~OscClient() { close(fd_); }

    void sendRaw(const void* bytes, size_t size) {
        sendto(fd_, bytes, size, 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
    }
    // Path and arguments in liblo's lo_message_add notation: "i" 3, "f" 1.0, "s" "F1".
    void send(const char* path, lo_message message) {
        size_t size = 0;
        void* bytes = lo_message_serialise(message, path, nullptr, &size);
        sendRaw(bytes, size);
        free(bytes);
        lo_message_free(message);
    }
    void send(const char* path) { send(path, lo_message_new()); }
    void sendInt(const char* path, int value) {
        lo_message m = lo_message_new();
        lo_message_add_int32(m, value);
        send(path, m);
    }
    void sendFloat(const char* path, float value) {
        lo_message m = lo_message_new();
        lo_message_add_float(m, value);
        send(path, m);
    }
    void sendString(const char* path, const char* value) {
        lo_message m = lo_message_new();
        lo_message_add_string(m, value);
        send(path, m);
    }

    // Takes what arrived; the newest of each path is kept in latest.
    void pump() {
        unsigned char buffer[2048];
        while (true) {
            ssize_t size = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size <= 0) return;
            int result = 0;
            lo_message m = lo_message_deserialise(buffer, static_cast<size_t>(size), &result);
            if (!m) continue;
            Received message{lo_get_path(buffer, size), {}};
            const char* types = lo_message_get_types(m);
            lo_arg** argv = lo_message_get_argv(m);
            for (int i = 0; i < lo_message_get_argc(m); ++i) {
                char text[64];
                // The arguments sit at 4-byte alignment in the message: read them by copy.
                int32_t whole = 0;
                float real = 0;
                if (types[i] == 'i') memcpy(&whole, argv[i], sizeof whole);
                if (types[i] == 'f') memcpy(&real, argv[i], sizeof real);
                if (types[i] == 'i') snprintf(text, sizeof text, "%d", whole);
                if (types[i] == 'f') snprintf(text, sizeof text, "%.3f", real);
                if (types[i] == 's')
                    snprintf(text, sizeof text, "%s", reinterpret_cast<const char*>(argv[i]));
                message.arguments.push_back(text);
            }
            lo_message_free(m);
            latest[message.path] = message.arguments;
            log.push_back(message);
        }
    }

    std::map<std::string, std::vector<std::string>> latest;
    std::vector<Received> log;

  private:
    int fd_ = -1;
    sockaddr_in server_{};
};

// A pattern of twelve steps, every byte different, in slot 3 from the start.
void writeShow(VlxiTerminal& terminal) {
    std::string ramp = "12";
    for (int i = 1; i <= 12; ++i) ramp += " " + std::to_string(i) + " " + std::to_string(100 + i);
    terminal.writeFile("RAMP.VLX", ramp + "\n");
    terminal.writeFile("DEFAULT.VSQ", "1\n3\nramp\n");
}

struct Step {
    int left, right;
};

// The playback steps in a trace: the two frames after each clear.
std::vector<Step> tracedSteps(const std::string& trace) {
    LampChain chain;
    resetChain(chain);
    std::vector<Step> steps;
    Step step{-1, -1};
    for (char byte : trace) {
        uint32_t clears = chain.clears;
        ChainFrame frame{};
        if (feedChain(chain, static_cast<uint8_t>(byte), &frame)) {
            if (frame.address == 1) step.left = frame.lampByte;
            if (frame.address == 2) {
                step.right = frame.lampByte;
                steps.push_back(step);
            }
        }
        if (chain.clears != clears) step = {-1, -1};
    }
    return steps;
}

std::string mirrors(const VlxiTerminal& terminal) {
    return terminal.text(61, 3, 8) + terminal.text(70, 3, 8);
}

class OscRemote : public ::testing::Test {
  protected:
    void SetUp() override {
        port = freeUdpPort();
        writeShow(terminal);
        ASSERT_TRUE(
            startVlxi(terminal, {"/SIM", "/TRACE=wire.trace", "/OSC=" + std::to_string(port)}))
            << terminal.screenDump();
        client = std::make_unique<OscClient>(port);
        client->send("/vlxi/subscribe");
        ASSERT_TRUE(feedbackIs("/vlxi/out/slot", {"1", ""})) << terminal.screenDump() << log();
    }

    // Reads the pty and the feedback until the newest message on path has these arguments.
    bool feedbackIs(const std::string& path, const std::vector<std::string>& arguments) {
        return terminal.waitFor([&] {
            client->pump();
            auto it = client->latest.find(path);
            return it != client->latest.end() && it->second == arguments;
        });
    }

    // The newest lamp feedback as the mirrors would show it.
    std::string fedBackLamps() {
        auto it = client->latest.find("/vlxi/out/lamps");
        if (it == client->latest.end()) return "";
        return lampGlyphs(static_cast<uint8_t>(std::stoi(it->second[0]))) +
               lampGlyphs(static_cast<uint8_t>(std::stoi(it->second[1])));
    }

    std::string log() const {
        std::string text = "feedback:";
        for (const Received& r : client->log) {
            text += "\n  " + r.path;
            for (const std::string& a : r.arguments) text += " " + a;
        }
        return text;
    }

    uint16_t port = 0;
    VlxiTerminal terminal;
    std::unique_ptr<OscClient> client;
};
}  // namespace

TEST_F(OscRemote, PlaysSlotsFKeysAndBlackoutWithFeedbackOfWhatIsSent) {
    client->send("/vlxi/slot/3");
    ASSERT_TRUE(feedbackIs("/vlxi/out/slot", {"3", "ramp"})) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(40, 3, "ramp")) << terminal.screenDump();
    EXPECT_EQ(terminal.text(60, 3, 1), "+");

    // F2 turns both directions, as the key does; a key name turns them back.
    client->sendFloat("/vlxi/fkey/2", 1.0f);
    ASSERT_TRUE(terminal.waitForText(60, 3, "-")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(78, 3, "-")) << terminal.screenDump();
    client->sendFloat("/vlxi/fkey/2", 0.0f);  // the release does nothing
    client->sendString("/vlxi/key", "F2");
    ASSERT_TRUE(terminal.waitForText(60, 3, "+")) << terminal.screenDump();

    // The lamps fed back are the ones the mirrors show (both are what the chain was sent), once
    // the ramp plays (slot 1, empty, played dark before it).
    // The screen is read in small slices, so that the comparison does not run only just after
    // a step was drawn, when its feedback (up to 33 ms later) cannot be there yet.
    ASSERT_TRUE(terminal.waitFor([&] {
        terminal.pump(5ms);
        client->pump();
        return !fedBackLamps().empty() && fedBackLamps() != lampGlyphs(0) + lampGlyphs(0) &&
               fedBackLamps() == mirrors(terminal);
    })) << terminal.screenDump();

    client->sendInt("/vlxi/blackout", 1);
    ASSERT_TRUE(feedbackIs("/vlxi/out/blackout", {"1"}));
    ASSERT_TRUE(feedbackIs("/vlxi/out/lamps", {"0", "0"}));
    ASSERT_TRUE(terminal.waitFor([&] {
        return mirrors(terminal) == lampGlyphs(0) + lampGlyphs(0);
    })) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.output().find("BLACKOUT") != std::string::npos;
    })) << "the window title says so";
    // Dark for a few steps while the tracks go on: the trace so far ends in dark steps.
    ASSERT_TRUE(terminal.waitFor([&] {
        std::vector<Step> steps = tracedSteps(terminal.readFile("wire.trace").value_or(""));
        int dark = 0;
        for (auto it = steps.rbegin(); it != steps.rend() && it->left == 0 && it->right == 0; ++it)
            ++dark;
        return dark >= 4 && dark < static_cast<int>(steps.size()) && steps.size() > 4 &&
               steps[steps.size() - dark - 1].left != 0;  // after a ramp step
    })) << "no run of dark frames";
    client->sendFloat("/vlxi/blackout", 0.0f);
    ASSERT_TRUE(feedbackIs("/vlxi/out/blackout", {"0"}));
    ASSERT_TRUE(terminal.waitFor([&] {
        client->pump();
        return fedBackLamps() != lampGlyphs(0) + lampGlyphs(0);
    })) << "the show is back";
    terminal.pump(300ms);

    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);

    // The trace: ramp steps in order, a run of dark frames, then the ramp again further on.
    auto trace = terminal.readFile("wire.trace");
    ASSERT_TRUE(trace);
    std::vector<Step> steps = tracedSteps(*trace);
    // Slot 1 (empty) played dark before slot 3 came: the blackout is the dark run after the ramp.
    size_t rampStart = 0;
    while (rampStart < steps.size() && steps[rampStart].left == 0) ++rampStart;
    size_t firstDark = 0, lastDark = 0;
    for (size_t i = rampStart; i < steps.size(); ++i) {
        if (steps[i].left != 0 || steps[i].right != 0) continue;
        if (firstDark == 0) firstDark = i;
        lastDark = i;
    }
    std::string seen;
    for (const Step& step : steps)
        seen += std::to_string(step.left) + "/" + std::to_string(step.right) + " ";
    ASSERT_GT(firstDark, 0u) << "no dark frames in the trace: " << seen;
    ASSERT_LT(lastDark + 1, steps.size());
    for (size_t i = firstDark; i <= lastDark; ++i)
        EXPECT_EQ(steps[i].left + steps[i].right, 0) << "lit frames inside the blackout at " << i;
    size_t dark = lastDark - firstDark + 1;
    EXPECT_GE(dark, 3u) << "the frames went on while dark";
    Step before = steps[firstDark - 1], after = steps[lastDark + 1];
    ASSERT_GE(before.left, 1);
    ASSERT_GE(after.left, 1);
    ASSERT_EQ(after.right, after.left + 100) << "a ramp step";
    // The ramp went on in the dark: it comes back that many steps further on (give or take the
    // frames sent at once when blackout came and went, which are no steps).
    int moved = (after.left - before.left + 12 * 8) % 12;
    int expected = static_cast<int>(dark % 12);
    int off = (moved - expected + 12 + 6) % 12 - 6;
    EXPECT_LE(std::abs(off), 1) << "moved " << moved << " in " << dark << " dark steps";
}

TEST_F(OscRemote, ABurstOfMalformedPacketsChangesNothing) {
    client->send("/vlxi/slot/3");
    ASSERT_TRUE(feedbackIs("/vlxi/out/slot", {"3", "ramp"}));
    ASSERT_TRUE(terminal.waitForText(40, 3, "ramp"));
    std::string delay = terminal.text(52, 3, 4);

    int bad = 0;
    auto sendBytes = [&](const std::string& bytes) {
        client->sendRaw(bytes.data(), bytes.size());
        ++bad;
    };
    sendBytes("");                                        // empty
    sendBytes("garbage");                                 // no OSC at all
    sendBytes(std::string("/vlxi/tap\0\0\0", 12));        // no type tags
    sendBytes(std::string("/vlxi/tap\0\0\0,i\0\0", 16));  // an int promised, none there
    sendBytes(std::string("#bundle\0\0\0\0\0\0\0\0\1", 16));
    sendBytes(std::string(60000, 'x'));
    unsigned seed = 7;
    for (int i = 0; i < 100; ++i) {
        std::string noise(1 + i % 64, '\0');
        for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        noise[0] = '/';
        sendBytes(noise);
    }
    // Well-formed, but nothing of ours.
    client->send("/vlxi/nothing");
    client->send("/other/slot/3");
    client->sendInt("/vlxi/slot/21", 1);
    client->sendString("/vlxi/slot/4", "yes");
    client->sendInt("/vlxi/blackout", 2);
    client->sendString("/vlxi/key", "Alt+Q");
    client->sendString("/vlxi/key", "NoSuchKey");
    client->sendInt("/vlxi/rate/0", 1);
    bad += 8;
    // A release is no fault and does nothing.
    client->sendInt("/vlxi/slot/5", 0);

    ASSERT_TRUE(feedbackIs("/vlxi/out/ignored", {std::to_string(bad)})) << terminal.screenDump();
    terminal.pump(200ms);
    client->pump();
    EXPECT_EQ(client->latest["/vlxi/out/slot"], (std::vector<std::string>{"3", "ramp"}));
    EXPECT_EQ(client->latest["/vlxi/out/blackout"], (std::vector<std::string>{"0"}));
    EXPECT_EQ(terminal.text(40, 3, 4), "ramp");
    EXPECT_EQ(terminal.text(52, 3, 4), delay);
    EXPECT_EQ(terminal.text(70, 25, 10), "Alt-Q Quit") << "no prompt or command was started";
    EXPECT_EQ(terminal.trimmedRow(24), "") << "no message";

    // Still listening.
    client->send("/vlxi/slot/3");
    client->send("/vlxi/delay/up");
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.text(52, 3, 4) != delay; }))
        << terminal.screenDump();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

TEST_F(OscRemote, FeedbackStaysNearThirtyASecondWhateverTheStepsAndTheTraffic) {
    // About 950 steps a second: timer x52 and delay 1.
    client->send("/vlxi/rate/52");
    for (int i = 0; i < 12; ++i) client->send("/vlxi/delay/down");
    ASSERT_TRUE(terminal.waitForText(52, 3, "   2")) << terminal.screenDump();
    client->send("/vlxi/slot/3");
    ASSERT_TRUE(feedbackIs("/vlxi/out/slot", {"3", "ramp"}));
    size_t before = client->log.size();
    auto start = std::chrono::steady_clock::now();
    // A second of it, with a flood of messages that are nothing of ours on top.
    for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 100; ++i) client->send("/vlxi/nothing");
        terminal.pump(50ms);
        client->pump();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int lamps = 0;
    for (size_t i = before; i < client->log.size(); ++i)
        if (client->log[i].path == "/vlxi/out/lamps") ++lamps;
    // One round every 33 ms at most; a busy machine only makes it fewer.
    EXPECT_LE(lamps, seconds * 1000 / 33 + 2) << "in " << seconds << " s";
    EXPECT_GE(lamps, 5) << "the lamps changed all the time";
}

TEST(OscWords, ABadOrBusyAddressIsSaidAtStart) {
    {
        VlxiTerminal terminal;
        terminal.start({"/SIM", "/OSC=70000"});
        auto status = terminal.waitForExit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 1);
        EXPECT_NE(terminal.output().find("/OSC=70000: write /OSC=PORT or /OSC=ADDR:PORT"),
                  std::string::npos)
            << terminal.output();
    }
    {
        // The port is taken: vlxi says so and ends before taking the terminal.
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        std::string port = std::to_string(ntohs(address.sin_port));
        VlxiTerminal terminal;
        terminal.start({"/SIM", "/OSC=" + port});
        auto status = terminal.waitForExit();
        close(fd);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 1);
        EXPECT_NE(terminal.output().find("cannot listen for OSC on 127.0.0.1:" + port +
                                         ": Address already in use"),
                  std::string::npos)
            << terminal.output();
    }
    {
        VlxiTerminal terminal;
        terminal.start({"/SIM", "/OSC=192.0.2.1:9000"});
        auto status = terminal.waitForExit();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 1);
        EXPECT_NE(terminal.output().find("VLXI_OSC_SECRET"), std::string::npos)
            << terminal.output();
    }
}

namespace {
// Runs a liblo-tools program to its end; its exit code.
int runTool(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// oscdump on a port, its standard output read through a pipe.
class Dump {
  public:
    explicit Dump(uint16_t port)
        : Dump(std::vector<std::string>{"oscdump", "-L", std::to_string(port)}) {}
    explicit Dump(const std::vector<std::string>& words) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Dump() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0; }
    const std::string& read() {
        char buffer[4096];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            text_.append(buffer, static_cast<size_t>(n));
        }
        return text_;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string text_;
};
}  // namespace

// The README's worked example, word for word but for the ports and the show.
TEST(OscWorkedExample, OscsendAndOscdumpAsTheManualShows) {
    uint16_t port = freeUdpPort(), dumpPort = freeUdpPort();
    VlxiTerminal terminal;
    writeShow(terminal);
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/OSC=" + std::to_string(port)}))
        << terminal.screenDump();
    Dump dump(dumpPort);
    ASSERT_TRUE(dump.started()) << "oscdump (liblo-tools) is needed";
    std::string to = std::to_string(port);
    // oscdump takes a moment to listen: subscribe until the state arrives.
    ASSERT_TRUE(terminal.waitFor([&] {
        runTool({"oscsend", "127.0.0.1", to, "/vlxi/subscribe", "i", std::to_string(dumpPort)});
        terminal.pump(std::chrono::milliseconds(100));
        return dump.read().find("/vlxi/out/slot is 1 \"\"") != std::string::npos;
    })) << dump.read();
    EXPECT_EQ(runTool({"oscsend", "127.0.0.1", to, "/vlxi/slot/3"}), 0);
    ASSERT_TRUE(terminal.waitFor([&] {
        return dump.read().find("/vlxi/out/slot is 3 \"ramp\"") != std::string::npos;
    })) << dump.read();
    EXPECT_EQ(runTool({"oscsend", "127.0.0.1", to, "/vlxi/key", "s", "F2"}), 0);
    ASSERT_TRUE(terminal.waitForText(60, 3, "-")) << terminal.screenDump();
    EXPECT_EQ(runTool({"oscsend", "127.0.0.1", to, "/vlxi/blackout", "i", "1"}), 0);
    ASSERT_TRUE(terminal.waitFor([&] {
        return dump.read().find("/vlxi/out/lamps ii 0 0") != std::string::npos &&
               dump.read().find("/vlxi/out/blackout i 1") != std::string::npos;
    })) << dump.read();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// Listening off loopback: a private network namespace with an address of its own on lo, where
// fixed ports are the test's alone. Nothing from an address is heard before it said the secret.
TEST(OscOffLoopback, AnAddressIsHeardOnlyAfterItSaidTheSecret) {
    if (runTool({"unshare", "-rn", "true"}) != 0)
        GTEST_SKIP() << "private network namespaces are not allowed here";
    VlxiTerminal terminal;
    writeShow(terminal);
    std::string script =
        "ip link set lo up && ip addr add 10.9.9.1/32 dev lo || exit 97; echo $$ > ns.pid; "
        "VLXI_OSC_SECRET=opensesame exec \"$0\" /SIM /OSC=10.9.9.1:9000";
    terminal.startProgram("/usr/bin/unshare", {"-rn", "/bin/sh", "-c", script, VLXI_BINARY});
    ASSERT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit")) << terminal.screenDump();
    std::string pid = terminal.readFile("ns.pid").value_or("");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    ASSERT_FALSE(pid.empty());
    std::vector<std::string> inside = {"nsenter", "-t", pid, "-U", "-n", "--preserve-credentials"};
    auto send = [&](std::vector<std::string> words) {
        std::vector<std::string> all = inside;
        all.push_back("oscsend");
        all.push_back("10.9.9.1");
        all.push_back("9000");
        all.insert(all.end(), words.begin(), words.end());
        return runTool(all);
    };
    std::vector<std::string> dumpWords = inside;
    dumpWords.insert(dumpWords.end(), {"oscdump", "-L", "9001"});
    Dump dump(dumpWords);
    ASSERT_TRUE(dump.started());

    // A stranger: a command, a wrong secret, a subscription; none is heard.
    ASSERT_EQ(send({"/vlxi/slot/3"}), 0);
    ASSERT_EQ(send({"/vlxi/hello", "s", "wrong"}), 0);
    ASSERT_EQ(send({"/vlxi/subscribe", "i", "9001"}), 0);
    // The secret (from another port, as each oscsend is): the address is in.
    ASSERT_EQ(send({"/vlxi/hello", "s", "opensesame"}), 0);
    ASSERT_TRUE(terminal.waitFor([&] {
        send({"/vlxi/subscribe", "i", "9001"});
        terminal.pump(std::chrono::milliseconds(100));
        return dump.read().find("/vlxi/out/slot") != std::string::npos;
    })) << dump.read();
    EXPECT_NE(dump.read().find("/vlxi/out/slot is 1 \"\""), std::string::npos)
        << "the stranger's slot 3 was not played: " << dump.read();
    EXPECT_EQ(terminal.text(40, 3, 4), "    ");
    size_t at = dump.read().find("/vlxi/out/ignored i ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stoi(dump.read().substr(at + 20)), 3) << "the stranger's three, counted";
    ASSERT_EQ(send({"/vlxi/slot/3"}), 0);
    ASSERT_TRUE(terminal.waitForText(40, 3, "ramp")) << terminal.screenDump();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}
