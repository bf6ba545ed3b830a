// A terminal that takes nothing never takes the show's controls: with the pty's output stopped
// (tcflow TCOOFF, as Scroll Lock does on the Linux console) or full because its reader stopped
// reading, blackout from OSC and from the page reaches olad, and Alt+Q ends the show, dark,
// while not a byte more leaves for the terminal. Nothing here reads the pty while it stalls.
#include <gtest/gtest.h>

#include <lo/lo.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/harness.h"
#include "tests/support/olad.h"
#include "tests/support/web_client.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr uint16_t universe = 9;
// Generous for a loaded machine; an unloaded one takes a few ms (the frame clock's period at
// most, 25 ms at 40 frames a second, and olad's relay).
constexpr auto reachesOlad = 200ms;

bool dark(const std::vector<uint8_t>& channels) {
    for (size_t k = 0; k < 16 && k < channels.size(); ++k)
        if (channels[k] != 0) return false;
    return channels.size() >= 16;
}

// The first frame olad passed on since the listener was cleared that is dark (or lit), waited
// for without touching the terminal.
std::optional<Clock::time_point> frameArrives(const FrameListener& listener, bool wantDark,
                                              std::chrono::milliseconds timeout = 5s) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; usleep(1000))
        for (const auto& frame : listener.frames())
            if (dark(frame.channels) == wantDark) return frame.at;
    return std::nullopt;
}

std::optional<Clock::time_point> processEnds(pid_t pid, std::chrono::milliseconds timeout) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::nullopt;
    std::optional<Clock::time_point> ended;
    pollfd end{fd, POLLIN, 0};
    if (poll(&end, 1, static_cast<int>(timeout.count())) == 1) ended = Clock::now();
    close(fd);
    return ended;
}

struct Stall {
    const char* name;
    void (*begin)(VlxiTerminal&);
};

void stopOutput(VlxiTerminal& terminal) {
    terminal.flow(TCOOFF);
}

// The pty's output is filled to the brim, as a terminal that stopped reading leaves it.
void stopReading(VlxiTerminal& terminal) {
    terminal.fillOutput(16 << 20);
}

constexpr Stall stalls[] = {{"OutputStopped", stopOutput}, {"ReaderStopped", stopReading}};

void PrintTo(const Stall& stall, std::ostream* out) {
    *out << stall.name;
}

class StalledTerminal : public ::testing::TestWithParam<Stall> {};
}  // namespace

TEST_P(StalledTerminal, NeverTakesTheShowsControls) {
    PrivateOlad olad(universe);
    if (!olad.usable()) GTEST_SKIP() << "olad cannot run here: " << olad.whyNot();
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    FrameListener listener(universe);
    uint16_t oscPort = freePort(), webPort = freePort();
    ASSERT_NE(oscPort, 0);
    ASSERT_NE(webPort, 0);
    VlxiTerminal terminal;
    ASSERT_TRUE(
        startVlxi(terminal, {"/SIM", "/OLA=" + std::to_string(universe),
                             "/OSC=" + std::to_string(oscPort), "/WEB=" + std::to_string(webPort)}))
        << terminal.screenDump();
    terminal.send(keys::enter);  // "Program not found"; the built-in chaser plays on
    std::string host = "127.0.0.1:" + std::to_string(webPort);
    WebSocketClient page("127.0.0.1", webPort);
    ASSERT_EQ(page.open(terminal, host, "http://" + host).status, 101);
    ASSERT_TRUE(terminal.waitFor([&] { return listener.listening(); })) << olad.log();
    lo_address osc = lo_address_new("127.0.0.1", std::to_string(oscPort).c_str());

    GetParam().begin(terminal);
    usleep(300 * 1000);  // the show goes on writing steps to the stalled terminal meanwhile
    size_t shownBefore = terminal.output().size();

    listener.clear();
    auto sent = Clock::now();
    ASSERT_GE(lo_send(osc, "/vlxi/blackout", "i", 1), 0);
    auto darkAt = frameArrives(listener, true);
    ASSERT_TRUE(darkAt) << "the OSC blackout never reached olad";
    EXPECT_LE(*darkAt - sent, reachesOlad) << Milliseconds(*darkAt - sent).count() << " ms";
    RecordProperty("osc_blackout_ms", static_cast<int>(Milliseconds(*darkAt - sent).count()));

    ASSERT_GE(lo_send(osc, "/vlxi/blackout", "i", 0), 0);
    ASSERT_TRUE(frameArrives(listener, false)) << "the chaser never came back";
    listener.clear();
    sent = Clock::now();
    page.sendCommand("blackout 1");
    darkAt = frameArrives(listener, true);
    ASSERT_TRUE(darkAt) << "the page's blackout never reached olad";
    EXPECT_LE(*darkAt - sent, reachesOlad) << Milliseconds(*darkAt - sent).count() << " ms";
    RecordProperty("page_blackout_ms", static_cast<int>(Milliseconds(*darkAt - sent).count()));

    auto quit = Clock::now();
    terminal.send(keys::alt('q'));  // the keyboard is still read
    auto ended = processEnds(terminal.pid(), 5s);
    EXPECT_TRUE(ended) << "Alt+Q did not end the show";
    if (ended) RecordProperty("alt_q_ms", static_cast<int>(Milliseconds(*ended - quit).count()));
    lo_address_free(osc);
    EXPECT_EQ(terminal.output().size(), shownBefore);  // nothing was read while it stalled
    terminal.flow(TCOON);
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    auto channels = fetchUniverse(universe);
    ASSERT_TRUE(channels);
    EXPECT_TRUE(dark(*channels));
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledTerminal, ::testing::ValuesIn(stalls),
                         [](const auto& info) { return std::string(info.param.name); });
