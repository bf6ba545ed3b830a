// Tap tempo and blackout at the keyboard of the real binary: the Delay panel and the window title.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/harness.h"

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
