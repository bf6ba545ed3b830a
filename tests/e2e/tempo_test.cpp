// Tap tempo and blackout at the keyboard of the real binary: the Delay panel and the window title.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/TRACE=wire.trace", "/OSC=" + std::to_string(port)}))
        << terminal.screenDump();
    terminal.send(keys::esc);  // "Program not found"
    ASSERT_TRUE(terminal.waitForText(52, 3, " 124"));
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
    // The steps recorded half a beat after each tap, between the beats.
    std::string counts;
    uint32_t afterFirst = 0, afterLast = 0;
    for (int k = 0; k < 16; ++k) {
        tap();
        terminal.pump(250ms);
        afterLast = tracedSteps(terminal);
        if (k == 0) afterFirst = afterLast;
        counts += " " + std::to_string(afterLast - afterFirst);
        if (k < 15) terminal.pump(250ms);
    }
    EXPECT_EQ(afterLast - afterFirst, 15u) << "one step a beat, none added by a tap:" << counts;
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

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
