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

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/chain.h"
#include "platform/remote/osc_peers.h"
#include "tests/support/free_port.h"
#include "tests/support/harness.h"
#include "tests/support/osc_client.h"

namespace {
using namespace std::chrono_literals;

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
        client->subscribe();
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
        for (const OscReceived& r : client->log) {
            text += "\n  " + r.path;
            for (const std::string& a : r.arguments) text += " " + a;
        }
        return text;
    }

    // Floods the show from three remotes and types Alt+Q: the show must end.
    void floodAndQuit(bool keysOnly);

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

// A remote that never stops sending keys holds back no key typed on the console: Alt+Q, typed
// while a flood of Down keys and slot commands goes on, ends the show, long before the flood does.
// With keys alone the remote's keys fill the keyboard buffer but for the room kept for typed keys.
void OscRemote::floodAndQuit(bool keysOnly) {
    std::string bundle("#bundle\0\0\0\0\0\0\0\0\1", 16);
    auto add = [&](const char* path) {
        size_t size = 0;
        lo_message message = lo_message_new();
        void* bytes = lo_message_serialise(message, path, nullptr, &size);
        uint32_t length = htonl(static_cast<uint32_t>(size));
        bundle.append(reinterpret_cast<const char*>(&length), sizeof length);
        bundle.append(static_cast<const char*>(bytes), size);
        free(bytes);
        lo_message_free(message);
    };
    for (int i = 0; bundle.size() < 60000; ++i)
        add(i % 4 && !keysOnly ? "/vlxi/slot/3" : "/vlxi/key/Down");
    std::atomic<bool> flooding{true};
    auto flood = [&] {
        OscClient flooder(port);
        auto end = std::chrono::steady_clock::now() + 90s;
        while (flooding.load() && std::chrono::steady_clock::now() < end)
            flooder.sendRaw(bundle.data(), bundle.size());
    };
    std::thread floods[] = {std::thread(flood), std::thread(flood), std::thread(flood)};
    terminal.pump(500ms);  // the flood has filled every queue
    terminal.send(keys::alt('q'));
    // Well before the flood would end by itself, and generous for a sanitizer's build on a loaded
    // machine, where the flooders and the server take most of the processor.
    auto status = terminal.waitForExit(40s);
    flooding.store(false);
    for (std::thread& t : floods) t.join();
    ASSERT_TRUE(status) << "Alt+Q went unheard under the flood\n" << terminal.screenDump();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
}

TEST_F(OscRemote, TypedKeysAreHeardWhileARemoteFloodsTheShow) {
    floodAndQuit(false);
}

TEST_F(OscRemote, TypedKeysAreHeardWhileARemoteFloodsTheShowWithKeys) {
    floodAndQuit(true);
}

// With eight subscribers a ninth is refused and counted, the eight go on getting the lamps, and
// the show still ends as usual.
TEST_F(OscRemote, ANinthSubscriberIsRefusedAndTheFirstEightGoOn) {
    std::vector<std::unique_ptr<OscClient>> others;
    std::vector<OscClient*> eight{client.get()};
    for (int i = 0; i < 7; ++i) {
        others.push_back(std::make_unique<OscClient>(port));
        others.back()->subscribe();
        eight.push_back(others.back().get());
    }
    auto allOfThem = [&](const std::function<bool(int, OscClient&)>& holds) {
        return terminal.waitFor([&] {
            bool all = true;
            for (size_t i = 0; i < eight.size(); ++i) {
                eight[i]->pump();
                all = holds(static_cast<int>(i), *eight[i]) && all;
            }
            return all;
        });
    };
    ASSERT_TRUE(allOfThem([](int, OscClient& c) { return c.count("/vlxi/out/slot") > 0; }))
        << "the seven newcomers got the state";
    OscClient ninth(port);
    ninth.send("/vlxi/subscribe");
    ASSERT_TRUE(feedbackIs("/vlxi/out/ignored", {"1"})) << log();
    // Its state would have gone out at once, before the count was fed back.
    ninth.pump();
    EXPECT_TRUE(ninth.log.empty()) << ninth.log.front().path;

    std::vector<int> before;
    for (OscClient* c : eight) before.push_back(c->count("/vlxi/out/lamps"));
    client->send("/vlxi/slot/3");
    ASSERT_TRUE(allOfThem([&](int i, OscClient& c) {
        return c.count("/vlxi/out/lamps") >= before[i] + 3;
    })) << "every one of the eight sees the ramp play";
    ninth.pump();
    EXPECT_TRUE(ninth.log.empty());
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// A newcomer's state goes to the newcomer alone: a subscriber gets every change, however close
// after it someone else subscribes.
TEST_F(OscRemote, ANewcomersSubscribeDoesNotRobTheOthersOfAChange) {
    const std::pair<int, const char*> slots[] = {{3, "ramp"},    {19, "Random"}, {3, "ramp"},
                                                 {20, "Manual"}, {3, "ramp"},    {19, "Random"}};
    for (const auto& [slot, name] : slots) {
        std::string path = "/vlxi/slot/" + std::to_string(slot);
        client->send(path.c_str());
        // The newcomer subscribes right after the console shows the change, which is a few
        // milliseconds before a feedback round would tell the others.
        ASSERT_TRUE(terminal.waitForText(40, 3, name)) << terminal.screenDump();
        OscClient newcomer(port);
        newcomer.subscribe();
        ASSERT_TRUE(feedbackIs("/vlxi/out/slot", {std::to_string(slot), name}))
            << "slot " << slot << " " << log();
        ASSERT_TRUE(terminal.waitFor([&] {
            newcomer.pump();
            return newcomer.latest["/vlxi/out/slot"] ==
                   std::vector<std::string>{std::to_string(slot), name};
        })) << "the newcomer's state";
        newcomer.unsubscribe();
    }
}

namespace {
// The kernel's count of datagrams dropped on the UDP socket bound to 127.0.0.1:port.
long kernelDrops(uint16_t port) {
    FILE* table = fopen("/proc/net/udp", "r");
    if (!table) return -1;
    char line[512];
    char local[32];
    snprintf(local, sizeof local, "0100007F:%04X", port);
    long drops = -1;
    while (fgets(line, sizeof line, table)) {
        char address[32] = {};
        if (sscanf(line, "%*s %31s", address) != 1 || strcmp(address, local) != 0) continue;
        // The drops are the last field (the line ends in blanks).
        char* end = line + strlen(line);
        while (end > line && (end[-1] == ' ' || end[-1] == '\n')) --end;
        char* start = end;
        while (start > line && start[-1] != ' ') --start;
        drops = strtol(start, nullptr, 10);
    }
    fclose(table);
    return drops;
}

long rmemMax() {
    FILE* file = fopen("/proc/sys/net/core/rmem_max", "r");
    long value = 0;
    if (file) {
        if (fscanf(file, "%ld", &value) != 1) value = 0;
        fclose(file);
    }
    return value;
}

// Stops the program (all its threads) until the guard goes.
struct Stopped {
    explicit Stopped(pid_t pid) : pid(pid) {
        kill(pid, SIGSTOP);
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        for (int i = 0; i < 1000; ++i) {  // until the kernel says it is stopped
            FILE* stat = fopen(path, "r");
            char state = 0;
            if (stat) {
                if (fscanf(stat, "%*d %*s %c", &state) != 1) state = 0;
                fclose(stat);
            }
            if (state == 'T') return;
            usleep(1000);
        }
    }
    ~Stopped() { kill(pid, SIGCONT); }
    pid_t pid;
};
}  // namespace

// While the program cannot read, a burst waits in the receive buffer; what does not fit is
// dropped by the kernel, and counted as ignored all the same.
TEST_F(OscRemote, ABurstFitsAndWhatTheKernelDropsIsCounted) {
    long dropsBefore = kernelDrops(port);
    ASSERT_EQ(dropsBefore, 0) << "the socket is in /proc/net/udp";
    int sent = 0;
    {
        Stopped stopped(terminal.pid());
        std::string datagram(1000, 'x');  // no OSC at all: each is ignored
        for (int i = 0; i < 400; ++i, ++sent) client->sendRaw(datagram.data(), datagram.size());
        if (rmemMax() >= (4 << 20)) {
            EXPECT_EQ(kernelDrops(port), 0) << "400 small datagrams fit the receive buffer";
        }
    }
    ASSERT_TRUE(feedbackIs("/vlxi/out/ignored", {std::to_string(sent)})) << log();
    {
        Stopped stopped(terminal.pid());
        std::string datagram(60000, 'x');
        for (int i = 0; i < 200; ++i, ++sent) client->sendRaw(datagram.data(), datagram.size());
        ASSERT_GT(kernelDrops(port), 0) << "12 MB overflow any receive buffer";
    }
    // The kernel tells its count with the next datagram it delivers.
    std::string last(8, 'x');
    client->sendRaw(last.data(), last.size());
    ++sent;
    ASSERT_TRUE(feedbackIs("/vlxi/out/ignored", {std::to_string(sent)})) << log();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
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

// oscdump on a port (or another program), its standard output read through a pipe; in a
// process group of its own, which ends with it.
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
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Dump() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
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

// oscdump takes a moment to listen, and a subscriber is sent the state once: true when what
// `probe` (an oscsend to the dump's port, without the address) sent shows in the dump.
bool listening(VlxiTerminal& terminal, Dump& dump, std::vector<std::string> probe) {
    probe.push_back("/listening");
    return terminal.waitFor([&] {
        runTool(probe);
        terminal.pump(std::chrono::milliseconds(100));
        return dump.read().find("/listening") != std::string::npos;
    });
}
}  // namespace

// A controller that sends only bundles, through an OSC library of its own: a bundle timed a
// minute ahead (acted on at once) plays slot 3 and then, from a bundle inside it, F2 turns both
// directions (had F2 come first, starting the slot would have set them forward again).
TEST_F(OscRemote, ABundleFromAnOscLibraryPlaysASlot) {
    if (!std::filesystem::exists(VLXI_OSC_CLIENT_DIR "/node_modules/osc-min"))
        GTEST_SKIP() << "osc-min is not installed: run npm ci in tests/osc";
    const uint64_t ntpSeconds = static_cast<uint64_t>(time(nullptr)) + 2208988800u + 60;
    std::string timeTag = "[" + std::to_string(ntpSeconds) + ",0]";
    std::string packet =
        R"({"oscType":"bundle","timetag":)" + timeTag +
        R"(,"elements":[{"address":"/vlxi/slot/3","args":[]},{"oscType":"bundle","timetag":)" +
        timeTag +
        R"(,"elements":[{"address":"/vlxi/fkey/2","args":[{"type":"float","value":1}]}]}]})";
    ASSERT_EQ(runTool({VLXI_NODE, VLXI_OSC_CLIENT_DIR "/send.mjs", std::to_string(port), packet}),
              0);
    ASSERT_TRUE(feedbackIs("/vlxi/out/slot", {"3", "ramp"})) << log();
    ASSERT_TRUE(terminal.waitForText(60, 3, "-")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(78, 3, "-")) << terminal.screenDump();
    client->pump();
    EXPECT_EQ(client->latest["/vlxi/out/ignored"], std::vector<std::string>{"0"});
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// The README's worked example, word for word but for the ports and the show, with the loop that
// renews the lease: oscdump goes on getting the lamps well past a lease, at the fastest rate.
TEST(OscWorkedExample, OscsendAndOscdumpAsTheManualShows) {
    uint16_t port = freeUdpPort(), dumpPort = freeUdpPort();
    VlxiTerminal terminal;
    writeShow(terminal);
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/OSC=" + std::to_string(port)}))
        << terminal.screenDump();
    Dump dump(dumpPort);
    ASSERT_TRUE(dump.started()) << "oscdump (liblo-tools) is needed";
    std::string to = std::to_string(port);
    ASSERT_TRUE(listening(terminal, dump, {"oscsend", "127.0.0.1", std::to_string(dumpPort)}))
        << dump.read();
    EXPECT_EQ(
        runTool({"oscsend", "127.0.0.1", to, "/vlxi/subscribe", "i", std::to_string(dumpPort)}), 0);
    ASSERT_TRUE(terminal.waitFor([&] {
        return dump.read().find("/vlxi/out/slot is 1 \"\"") != std::string::npos;
    })) << dump.read();
    auto subscribed = std::chrono::steady_clock::now();
    // Beside it, a client that subscribes once and never renews.
    OscClient lapsing(port);
    lapsing.send("/vlxi/subscribe");
    Dump renewing({"/bin/sh", "-c",
                   "while sleep 1; do oscsend 127.0.0.1 " + to + " /vlxi/subscribe i " +
                       std::to_string(dumpPort) + "; done"});
    ASSERT_TRUE(renewing.started());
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
    EXPECT_EQ(runTool({"oscsend", "127.0.0.1", to, "/vlxi/blackout", "i", "0"}), 0);
    EXPECT_EQ(runTool({"oscsend", "127.0.0.1", to, "/vlxi/rate/52"}), 0);
    // Past a lease and past what one lease's budget holds at this rate, the lamps still come.
    while (std::chrono::steady_clock::now() - subscribed < 12s) terminal.pump(100ms);
    size_t seen = dump.read().size();
    ASSERT_TRUE(terminal.waitFor([&] {
        return dump.read().find("/vlxi/out/lamps ii", seen) != std::string::npos;
    })) << "no lamps after "
        << seen << " bytes of " << dump.read().substr(seen);
    // The renewals carried the lease on: the whole state came once, then only changes.
    size_t states = 0;
    for (size_t at = 0; (at = dump.read().find("/vlxi/out/slot ", at)) != std::string::npos; ++at)
        ++states;
    EXPECT_EQ(states, 2u) << "the state at first, then slot 3: " << dump.read();
    // What went to the one that did not renew stayed within one lease's budget.
    lapsing.pump();
    EXPECT_GT(lapsing.count("/vlxi/out/lamps"), 3);
    EXPECT_LE(lapsing.bytes, static_cast<size_t>(oscFeedbackBudget));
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
    std::vector<std::string> probe = inside;
    probe.insert(probe.end(), {"oscsend", "10.9.9.1", "9001"});
    ASSERT_TRUE(listening(terminal, dump, probe)) << dump.read();
    size_t heard = dump.read().size();

    // A stranger: a command, a wrong secret, a subscription; none is heard.
    ASSERT_EQ(send({"/vlxi/slot/3"}), 0);
    ASSERT_EQ(send({"/vlxi/hello", "s", "wrong"}), 0);
    ASSERT_EQ(send({"/vlxi/subscribe", "i", "9001"}), 0);
    terminal.pump(300ms);
    EXPECT_EQ(dump.read().substr(heard), "") << "a stranger was heard";
    // The right secret right after the wrong one (from another port, as each oscsend is): the
    // address is in at once, the wrong hello's mark notwithstanding.
    ASSERT_TRUE(terminal.waitFor([&] {
        send({"/vlxi/hello", "s", "opensesame"});
        send({"/vlxi/subscribe", "i", "9001"});
        terminal.pump(std::chrono::milliseconds(200));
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
