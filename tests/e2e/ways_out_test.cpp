// Stop requests in the middle of every kind of wait: a prompt, a held message, a refusal that
// waits for its key, the editor and random mode. Each must stop the tick thread, give the
// terminal back as it found it and end with 128 + the signal.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/harness.h"
#include "tests/support/show_run.h"

namespace {
using namespace std::chrono_literals;

struct WayOut {
    const char* name;
    int signal;  // sent with kill; SIGINT is typed as Ctrl+C instead
};
constexpr WayOut waysOut[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"CtrlC", SIGINT}};

// Brings the program, started in an empty directory with "Program not found" dismissed, into
// one of its waits; true once the screen shows it is there.
struct WaitState {
    const char* name;
    bool (*enter)(VlxiTerminal&);
};

bool atPrompt(VlxiTerminal& t) {
    t.send("p");
    if (!t.waitForText(1, 24, "VSQ name: ")) return false;
    t.type("half");
    return t.waitForText(1, 24, "VSQ name: half");
}

bool atHeldMessage(VlxiTerminal& t) {
    t.send("o");
    if (!t.waitForText(1, 24, "Pattern name: ")) return false;
    t.type("nothere\r");
    return t.waitForText(1, 24, "Program not found");
}

bool atRefusal(VlxiTerminal& t) {
    t.send(keys::enter);  // slot 1 has no name
    return t.waitForText(1, 24, "Pattern name must be defined");
}

bool inEditor(VlxiTerminal& t) {
    t.send("e");
    if (!t.waitForText(1, 25, showrun::editorMenuStart)) return false;
    t.send("qwe");  // lamp keys: the editor is busy with the step, not just entered
    return t.waitFor([&] { return t.text(40, 8, 3) != "\xFA\xFA\xFA"; });
}

bool inRandomMode(VlxiTerminal& t) {
    t.pressArrow(Arrow::up);  // slot 20
    t.pressArrow(Arrow::up);  // slot 19
    if (!t.waitFor([&] { return t.cellDosColour(2, 21) == 15; })) return false;
    t.send(keys::enter);
    if (!t.waitForText(40, 3, "Random")) return false;
    t.send("9");
    return showrun::mirrorKeepsMoving(t);
}

constexpr WaitState waitStates[] = {
    {"Prompt", atPrompt}, {"HeldMessage", atHeldMessage}, {"Refusal", atRefusal},
    {"Editor", inEditor}, {"RandomMode", inRandomMode},
};

struct Case {
    WayOut way;
    WaitState state;
};

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const WaitState& state : waitStates)
        for (const WayOut& way : waysOut) cases.push_back({way, state});
    return cases;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.way.name << " in " << c.state.name;
}

// What follows the last occurrence of `leave` must come after the last `enter`: the mode that
// enter switched on was switched off again.
::testing::AssertionResult undone(const std::string& output, const std::string& enter,
                                  const std::string& leave, const char* what) {
    size_t on = output.rfind(enter), off = output.rfind(leave);
    if (on == std::string::npos) return ::testing::AssertionSuccess();
    if (off != std::string::npos && off > on) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " was switched on and never off again";
}

class WaysOut : public ::testing::TestWithParam<Case> {};

TEST_P(WaysOut, StopTheTickThreadAndGiveTheTerminalBack) {
    const Case& c = GetParam();
    VlxiTerminal terminal;
    showrun::startLogged(terminal, {"/SIM"});
    ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found")) << terminal.screenDump();
    terminal.send(keys::enter);  // the message stays; every state below shows its own
    ASSERT_TRUE(c.state.enter(terminal)) << "not in the state\n" << terminal.screenDump();
    ASSERT_TRUE(terminal.altScreen());

    if (c.way.signal == SIGINT)
        terminal.send("\x03");  // the terminal's interrupt character, as a person types it
    else
        terminal.sendSignal(c.way.signal);
    auto status = terminal.waitForExit(5s);
    ASSERT_TRUE(status) << "still running 5 s after " << c.way.name << "\n"
                        << terminal.screenDump();
    EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
    EXPECT_EQ(status->code, 128 + c.way.signal);

    termios after = terminal.slaveTermios();
    EXPECT_TRUE(sameSettings(terminal.termiosAtStart(), after))
        << "before: " << describeSettings(terminal.termiosAtStart())
        << "\nafter:  " << describeSettings(after);
    // The xterm's own sequences for the full screen, the keypad and a hidden cursor.
    const std::string& output = terminal.output();
    EXPECT_FALSE(terminal.altScreen());
    EXPECT_TRUE(undone(output, "\x1b[?1049h", "\x1b[?1049l", "the full screen"));
    EXPECT_TRUE(undone(output, "\x1b[?1h", "\x1b[?1l", "the keypad mode"));
    EXPECT_TRUE(undone(output, "\x1b[?25l", "\x1b[?25h", "the hidden cursor"));
    // The way back is the last thing written: no screen update after it.
    size_t leftAt = output.rfind("\x1b[?1049l");
    ASSERT_NE(leftAt, std::string::npos);
    EXPECT_EQ(output.find_first_not_of("\x1b[];?0123456789tlhmB()>=\r\n", leftAt),
              std::string::npos)
        << "written after leaving: " << ::testing::PrintToString(output.substr(leftAt));
    EXPECT_EQ(showrun::childStderr(terminal), "");
}

INSTANTIATE_TEST_SUITE_P(Everywhere, WaysOut, ::testing::ValuesIn(allCases()),
                         [](const auto& info) {
                             return std::string(info.param.way.name) + "In" + info.param.state.name;
                         });
}  // namespace
