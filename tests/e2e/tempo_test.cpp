// Tap tempo and blackout at the keyboard of the real binary: the Delay panel and the window title.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/device/chain.h"
#include "tests/support/free_port.h"
#include "tests/support/harness.h"
#include "tests/support/osc_client.h"

namespace {
using namespace std::chrono_literals;

// The window title the program set last (xterm's OSC 2), or "" when none or the user's own is
// back (xterm's title stack popped).
std::string lastTitle(const VlxiTerminal& terminal) {
    const std::string& out = terminal.output();
    size_t start = out.rfind("\x1b]2;");
    size_t restored = out.rfind("\x1b[23;2t");
    if (start == std::string::npos) return "";
    if (restored != std::string::npos && restored > start) return "";
    size_t end = out.find('\x07', start);
    return end == std::string::npos ? "" : out.substr(start + 4, end - start - 4);
}

// The playback steps recorded in the trace so far: one chain clear each.
uint32_t tracedSteps(const VlxiTerminal& terminal) {
    LampChain chain;
    resetChain(chain);
    for (char byte : terminal.readFile("wire.trace").value_or(""))
        feedChain(chain, static_cast<uint8_t>(byte), nullptr);
    return chain.clears;
}

// vlxi tracing its steps and hearing OSC on `port`, past the "Program not found" notice and on
// its stock delay.
void startTracingWithOsc(VlxiTerminal& terminal, uint16_t port) {
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/TRACE=wire.trace", "/OSC=" + std::to_string(port)}))
        << terminal.screenDump();
    terminal.send(keys::esc);  // "Program not found"
    ASSERT_TRUE(terminal.waitForText(52, 3, " 124"));
}
}  // namespace

TEST(TapTempo, SpaceTapsTheBeatAndTheSpeedKeyEndsIt) {
    VlxiTerminal terminal;
    ASSERT_TRUE(startVlxi(terminal)) << terminal.screenDump();
    terminal.send(keys::esc);  // "Program not found"
    ASSERT_TRUE(terminal.waitForText(52, 3, " 124"));
    // Four taps half a second apart (the spacing is the test's own beat, not a wait for vlxi).
    for (int tap = 0; tap < 4; ++tap) {
        if (tap > 0) terminal.pump(500ms);
        terminal.send(" ");
    }
    ASSERT_TRUE(terminal.waitFor([&] {
        return lastTitle(terminal).find(" BPM") != std::string::npos;
    })) << terminal.output().size();
    // 120 BPM as tapped through a pseudo-terminal on a busy machine: within a few per cent.
    std::string title = lastTitle(terminal);
    double bpm = std::stod(title.substr(title.find(": ") + 2));
    EXPECT_NEAR(bpm, 120.0, 6.0) << title;
    int shown = std::stoi(terminal.text(52, 3, 4));
    EXPECT_NEAR(shown, 60000.0 / bpm, 1.0) << "the Delay panel shows the real step time";

    terminal.send(keys::alt('b'));
    ASSERT_TRUE(terminal.waitFor([&] {
        return lastTitle(terminal).find(", BLACKOUT") != std::string::npos;
    })) << lastTitle(terminal);
    ASSERT_TRUE(terminal.waitForText(61, 3, lampGlyphs(0))) << terminal.screenDump();
    terminal.send(keys::alt('b'));
    ASSERT_TRUE(terminal.waitFor(
        [&] { return lastTitle(terminal).find("BLACKOUT") == std::string::npos; }));

    terminal.send(keys::alt('s'));
    terminal.send("4");
    ASSERT_TRUE(terminal.waitFor([&] { return lastTitle(terminal).empty(); }))
        << "no tempo any more: " << lastTitle(terminal);
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// Sixteen OSC taps half a second apart on a tempo tapped before: a tap brings the step onto the
// beat and never adds one, so from half a beat after the first tap to half a beat after the last
// the trace holds fifteen steps, one a beat.
TEST(TapTempo, SixteenOscTapsHalfASecondApartPlayFifteenStepsBetweenTheFirstAndTheLast) {
    VlxiTerminal terminal;
    uint16_t port = freeUdpPort();
    ASSERT_NO_FATAL_FAILURE(startTracingWithOsc(terminal, port));
    OscClient vlxi(port);
    auto tap = [&] { vlxi.send("/vlxi/tap"); };
    // The tempo first, then a pause that starts a new run of taps on it.
    for (int k = 0; k < 4; ++k) {
        tap();
        terminal.pump(500ms);
    }
    ASSERT_TRUE(terminal.waitFor([&] {
        return lastTitle(terminal).find(" BPM") != std::string::npos;
    })) << lastTitle(terminal);
    terminal.pump(3000ms);
    // The steps recorded half a beat after each tap, between the beats. The taps and the reads
    // keep to a schedule of their own: a pump that a loaded machine makes late moves no later one.
    auto pumpUntil = [&](std::chrono::steady_clock::time_point until) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left > 0ms) terminal.pump(left);
    };
    auto start = std::chrono::steady_clock::now();
    std::string counts;
    uint32_t afterFirst = 0, afterLast = 0;
    for (int k = 0; k < 16; ++k) {
        pumpUntil(start + k * 500ms);
        tap();
        pumpUntil(start + k * 500ms + 250ms);
        afterLast = tracedSteps(terminal);
        if (k == 0) afterFirst = afterLast;
        counts += " " + std::to_string(afterLast - afterFirst);
    }
    EXPECT_EQ(afterLast - afterFirst, 15u) << "one step a beat, none added by a tap:" << counts;
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

namespace {
// A tempo tapped with four taps, then re-tapped with six at another: each new tap has its step
// (nothing missing, at most one step more for a read that the loaded machine delays), and no two
// steps are further apart than two new intervals (a frozen show went seconds without one).
struct TempoChange {
    const char* name;
    int oldMs, newMs;
};

void PrintTo(const TempoChange& change, std::ostream* out) {
    *out << change.name;
}

class TapTempoChange : public ::testing::TestWithParam<TempoChange> {};
}  // namespace

TEST_P(TapTempoChange, EveryNewTapHasItsStepAndNoStepIsLong) {
    using Clock = std::chrono::steady_clock;
    const TempoChange& change = GetParam();
    VlxiTerminal terminal;
    uint16_t port = freeUdpPort();
    ASSERT_NO_FATAL_FAILURE(startTracingWithOsc(terminal, port));
    OscClient vlxi(port);
    // The taps on a schedule of their own, so that a late pump does not move the ones after it.
    std::vector<Clock::time_point> taps{Clock::now() + 100ms};
    for (int k = 1; k < 4; ++k)
        taps.push_back(taps.back() + std::chrono::milliseconds(change.oldMs));
    for (int k = 0; k < 6; ++k)
        taps.push_back(taps.back() + std::chrono::milliseconds(change.newMs));
    // The step count as read, each time it moved.
    std::vector<std::pair<Clock::time_point, uint32_t>> reads{
        {Clock::now(), tracedSteps(terminal)}};
    auto runUntil = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            terminal.pump(std::min<std::chrono::milliseconds>(
                5ms, std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now())));
            uint32_t steps = tracedSteps(terminal);
            if (steps != reads.back().second) reads.push_back({Clock::now(), steps});
        }
    };
    auto stepsBy = [&](Clock::time_point at) {
        uint32_t steps = reads.front().second;
        for (const auto& read : reads)
            if (read.first <= at) steps = read.second;
        return steps;
    };
    for (Clock::time_point tap : taps) {
        runUntil(tap);
        vlxi.send("/vlxi/tap");
    }
    auto half = std::chrono::milliseconds(change.newMs / 2);
    runUntil(taps.back() + half + 50ms);
    uint32_t steps = stepsBy(taps.back() + half) - stepsBy(taps[4] - half);
    EXPECT_GE(steps, 6u) << "a step for each of the six new taps";
    EXPECT_LE(steps, 7u) << "and none added";
    Clock::duration longest{};
    for (size_t i = 1; i < reads.size(); ++i)
        if (reads[i - 1].first >= taps[4] && reads[i].first <= taps.back())
            longest = std::max(longest, reads[i].first - reads[i - 1].first);
    EXPECT_LT(longest, 2 * std::chrono::milliseconds(change.newMs))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, TapTempoChange,
                         ::testing::Values(TempoChange{"From667To375", 667, 375},
                                           TempoChange{"From1000To500", 1000, 500},
                                           TempoChange{"From500To250", 500, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 80 x 24 (most terminals' and tmux's size) the screen is hidden behind the size notice, but
// blackout and tap act there as in every other wait.
TEST(TapTempo, BlackoutAndTapActInATerminalTooSmallForTheScreen) {
    VlxiTerminal terminal(80, 24);
    terminal.start({"/SIM"});
    ASSERT_TRUE(terminal.waitFor([&] {
        for (int row = 1; row <= 24; ++row)
            if (terminal.rowText(row).find("80 x 25") != std::string::npos) return true;
        return false;
    })) << terminal.screenDump();
    terminal.send(keys::alt('b'));
    ASSERT_TRUE(terminal.waitFor([&] {
        return lastTitle(terminal).find("BLACKOUT") != std::string::npos;
    })) << "Alt+B went unheard: "
        << lastTitle(terminal);
    terminal.send(keys::alt('b'));
    ASSERT_TRUE(terminal.waitFor(
        [&] { return lastTitle(terminal).find("BLACKOUT") == std::string::npos; }));
    for (int tap = 0; tap < 3; ++tap) {
        if (tap > 0) terminal.pump(400ms);
        terminal.send(" ");
    }
    ASSERT_TRUE(terminal.waitFor([&] {
        return lastTitle(terminal).find(" BPM") != std::string::npos;
    })) << "Space went unheard: "
        << lastTitle(terminal);
    // Nothing else was taken: back at full size the first wait is still there.
    terminal.resize(80, 25);
    ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found")) << terminal.screenDump();
    terminal.send(keys::esc);
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}
