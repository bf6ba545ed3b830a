// The ways out that the program does not choose: signals give the terminal back as it was.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/support/harness.h"

namespace {
struct SignalCase {
    const char* name;
    int signal;         // sent with kill, or 0 when typed
    const char* typed;  // bytes typed at the terminal instead
    int exitCode;
};

void PrintTo(const SignalCase& signalCase, std::ostream* out) {
    *out << signalCase.name;
}

class Signals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(Signals, GiveTheTerminalBackAndEndWith128PlusTheSignal) {
    const SignalCase& signalCase = GetParam();
    VlxiTerminal terminal;
    ASSERT_TRUE(startVlxi(terminal)) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(1, 24, "Program not found"));
    ASSERT_TRUE(terminal.altScreen());
    termios during = terminal.slaveTermios();
    EXPECT_FALSE(sameSettings(terminal.termiosAtStart(), during)) << "never left cooked mode";

    // xterm's descriptions: the Alt keys' mode is saved and set at the start ...
    const std::string takeAltKeys = "\x1b[?1036s\x1b[?1036h", giveBackAltKeys = "\x1b[?1036r";
    EXPECT_NE(terminal.output().find(takeAltKeys), std::string::npos);
    size_t mark = terminal.output().size();
    if (signalCase.signal)
        terminal.sendSignal(signalCase.signal);
    else
        terminal.send(signalCase.typed);
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status) << "still running after " << signalCase.name;
    EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
    EXPECT_EQ(status->code, signalCase.exitCode);

    EXPECT_FALSE(terminal.altScreen()) << "the full-screen mode was not left";
    // ... and restored on the way out.
    EXPECT_NE(terminal.output().find(giveBackAltKeys, mark), std::string::npos);
    termios after = terminal.slaveTermios();
    EXPECT_TRUE(sameSettings(terminal.termiosAtStart(), after))
        << "before: " << describeSettings(terminal.termiosAtStart())
        << "\nafter:  " << describeSettings(after);
    // Only the way back was written after the signal: no closing screen.
    EXPECT_EQ(terminal.trimmedRow(1), "");
}

INSTANTIATE_TEST_SUITE_P(WaysOut, Signals,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, nullptr, 128 + 15},
                                           SignalCase{"SIGHUP", SIGHUP, nullptr, 128 + 1},
                                           SignalCase{"CtrlC", 0, "\x03", 128 + 2}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
