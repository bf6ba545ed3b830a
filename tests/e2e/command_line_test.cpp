// The help text of the real binary: on standard output byte for byte, with no screen drawn.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {
const std::string helpText =
    "Syntax: VLXI [/MONO] [/PAR1] [/PAR2] [/PORT=$xxx] [/?]\n"
    "Parameters:\n"
    "/MONO (Default)  use Parallel Port of MDA ($3b0)\n"
    "/PAR1            use Parallel Port 1 ($378)\n"
    "/PAR2            use Parallel Port 2 ($278)\n"
    "/PORT=$xxx       use Port $xxx\n"
    "/?               display this help screen\n";

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

struct HelpCase {
    std::vector<std::string> words;
    int helpTimes;
};

void PrintTo(const HelpCase& helpCase, std::ostream* out) {
    *out << "words";
    for (const auto& word : helpCase.words) *out << " " << word;
}

class HelpText : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpText, IsWrittenToStandardOutputAndTheProgramEndsWithZero) {
    VlxiTerminal terminal;
    terminal.start(GetParam().words, /*stdoutToPipe=*/true);
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status) << "still running after the help text";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(terminal.capturedStdout(), repeated(helpText, GetParam().helpTimes));
    // Nothing went to the terminal: no full-screen mode, no message of any other kind.
    EXPECT_EQ(terminal.output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Words, HelpText,
    ::testing::Values(HelpCase{{"/?"}, 1}, HelpCase{{"/X", "/Y"}, 2},
                      // /PORT=$ without digits names no port: taken as an unknown word.
                      HelpCase{{"/PORT=$"}, 1}, HelpCase{{"/port=$37G"}, 1},
                      HelpCase{{"/MONO2"}, 1}, HelpCase{{"/?", "/PAR1"}, 1},
                      // The host's own words are not the program's: /SIM goes with the help.
                      HelpCase{{"/SIM", "/?"}, 1},
                      // The help text wins over the host's words and over their mistakes.
                      HelpCase{{"/?", "/LIST"}, 1}, HelpCase{{"/LIST", "/?"}, 1},
                      HelpCase{{"/X", "/OLA=0"}, 1}, HelpCase{{"/OLA=0", "/?"}, 1},
                      HelpCase{{"/TRACE=", "/MONO2"}, 1},
                      // More copies than the 25 rows of the screen hold: none may be lost.
                      HelpCase{{"/A", "/B", "/C", "/D"}, 4}));

// --help and --version in the GNU form: on standard output, exit code 0, nothing on the terminal.
TEST(GnuWords, HelpAndVersionPrintOnStandardOutputAndEndWithZero) {
    for (const char* word : {"--help", "--version"}) {
        VlxiTerminal terminal;
        terminal.start({"/SIM", word}, /*stdoutToPipe=*/true);
        auto status = terminal.waitForExit();
        ASSERT_TRUE(status) << word;
        EXPECT_TRUE(status->exited) << word;
        EXPECT_EQ(status->code, 0) << word;
        std::string printed = terminal.capturedStdout();
        EXPECT_EQ(printed.rfind(word[2] == 'h' ? "Usage: vlxi " : "vlxi 1.05\n", 0), 0u) << printed;
        EXPECT_EQ(terminal.output(), "") << word;
    }
}

TEST(HelpTextOnTheTerminal, ShowsTheSevenLinesWithoutEnteringFullScreenMode) {
    VlxiTerminal terminal;
    terminal.start({"/?"});
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(terminal.output().find('\x1b'), std::string::npos)
        << "escape sequences written for a help text";
    EXPECT_EQ(terminal.trimmedRow(1), "Syntax: VLXI [/MONO] [/PAR1] [/PAR2] [/PORT=$xxx] [/?]");
    EXPECT_EQ(terminal.trimmedRow(3), "/MONO (Default)  use Parallel Port of MDA ($3b0)");
    EXPECT_EQ(terminal.trimmedRow(7), "/?               display this help screen");
    EXPECT_EQ(terminal.trimmedRow(8), "");
    EXPECT_EQ(terminal.cursorRow(), 8);
    EXPECT_EQ(terminal.cursorColumn(), 1);
    EXPECT_FALSE(terminal.altScreen());
    termios after = terminal.slaveTermios();
    EXPECT_TRUE(sameSettings(terminal.termiosAtStart(), after))
        << "before: " << describeSettings(terminal.termiosAtStart())
        << "\nafter:  " << describeSettings(after);
}
}  // namespace
