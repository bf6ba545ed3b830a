// The command words: the port they choose, the help text, and whether the program goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "engine/command_line.h"
#include "engine/lamp_chain.h"
#include "platform/cmdline.h"
#include "platform/fake/fake.h"
#include "test_support.h"

namespace {
// Exact text expected on screen, one entry per row. The first two entries are headings with no
// description column, and the number of entries is the divisor that parse() uses to count printed
// help texts.
const std::vector<std::string> helpText = {
    "Syntax: VLXI [/MONO] [/PAR1] [/PAR2] [/PORT=$xxx] [/?]",
    "Parameters:",
    "/MONO (Default)  use Parallel Port of MDA ($3b0)",
    "/PAR1            use Parallel Port 1 ($378)",
    "/PAR2            use Parallel Port 2 ($278)",
    "/PORT=$xxx       use Port $xxx",
    "/?               display this help screen",
};

// A row of blanks gives an empty string: find_last_not_of returns npos, and adding 1 wraps it to
// 0.
std::string trimmedRow(int row) {
    std::string text = screenText(1, row, 80);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Rows of the screen up to the cursor, trailing blanks dropped.
std::vector<std::string> printedLines() {
    std::vector<std::string> lines;
    // The cursor's own row is left out, so a console still at row 1 yields no lines.
    for (int row = 1; row < console.row; ++row) lines.push_back(trimmedRow(row));
    return lines;
}

struct ParseResult {
    bool goOn;
    uint16_t port;
    int helpTimes;
    bool wantsHelp;  // what commandLineWantsHelp said beforehand
};

// Runs one command line from a fresh machine and console, so cases can't affect each other. The
// port starts at monoPort, which is what a case without a port word must still report.
ParseResult parse(std::vector<const char*> words) {
    resetFakeMachine();
    resetConsole();
    devicePort = monoPort;
    setCommandWords(static_cast<int>(words.size()), words.data());
    // Asked before parsing, while the console and port are still untouched, so the two checks
    // below can prove that the question has no side effects.
    bool wantsHelp = commandLineWantsHelp();
    EXPECT_EQ(console.row, 1) << "asking whether the help text is wanted printed something";
    EXPECT_EQ(devicePort, monoPort) << "asking whether the help text is wanted chose a port";
    bool goOn = parseCommandLine();
    std::vector<std::string> lines = printedLines();
    // Integer division hides a partial text: 15 lines would still count as 2. Comparing all lines
    // with that many whole copies catches the leftover.
    int times = static_cast<int>(lines.size() / helpText.size());
    std::vector<std::string> expected;
    for (int i = 0; i < times; ++i)
        expected.insert(expected.end(), helpText.begin(), helpText.end());
    EXPECT_EQ(lines, expected) << "only whole help texts are printed";
    return ParseResult{goOn, devicePort, times, wantsHelp};
}
}  // namespace

TEST(CommandLine, WordsChooseThePortOrShowTheHelp) {
    // Words take effect from left to right, so the last port wins, and a help word doesn't stop
    // later ones: "/?" then "/PAR1" shows help once yet still selects 0x378. In "/PORT=$12345"
    // only the first four digits count, giving 0x1234.
    struct Case {
        std::vector<const char*> words;
        bool goOn;
        uint16_t port;
        int helpTimes;
    } cases[] = {
        {{}, true, 0x3B0, 0},
        {{"/par2"}, true, 0x278, 0},
        {{"/PAR1"}, true, 0x378, 0},
        {{"/PAR1", "/PAR2"}, true, 0x278, 0},
        {{"/PAR1", "/MONO"}, true, 0x3B0, 0},
        {{"/?", "/PAR1"}, false, 0x378, 1},
        {{"/X", "/Y"}, false, 0x3B0, 2},
        {{"/PORT=$2BC"}, true, 0x2BC, 0},
        {{"/port=$3bc"}, true, 0x3BC, 0},
        {{"/PORT=$378"}, true, 0x378, 0},
        {{"/PORT=$12345"}, true, 0x1234, 0},
        {{"/PORT=378"}, false, 0x3B0, 1},
        {{"/PORT=$"}, false, 0x3B0, 1},
        {{"/PORT=$37G"}, false, 0x3B0, 1},
        {{"/MONO2"}, false, 0x3B0, 1},
        {{"/PAR1X"}, false, 0x3B0, 1},
        {{"/?", "/?", "/PAR2"}, false, 0x278, 2},
        {{"/PAR1 /PAR2"}, true, 0x278, 0},  // one argument with a blank is two words
    };
    for (const Case& c : cases) {
        std::string label;
        for (const char* w : c.words) label += std::string(w) + " ";
        ParseResult run = parse(c.words);
        EXPECT_EQ(run.goOn, c.goOn) << label;
        EXPECT_EQ(run.port, c.port) << label;
        EXPECT_EQ(run.helpTimes, c.helpTimes) << label;
        // Help is wanted exactly when the program must not go on, so the early answer has to agree
        // with the parser.
        EXPECT_EQ(run.wantsHelp, !c.goOn) << label;
    }
}

TEST(CommandLine, HelpLinesHaveTheirDescriptionsInColumnEighteen) {
    // Starts at 2 to skip the headings. Index 17 is screen column 18, since columns count from 1.
    for (size_t i = 2; i < helpText.size(); ++i) {
        EXPECT_NE(helpText[i][17], ' ') << helpText[i];
        EXPECT_EQ(helpText[i][16], ' ') << helpText[i];
    }
    parse({"/?"});
    // Row 3 holds the /MONO entry, whose description begins with "use".
    EXPECT_EQ(screenText(18, 3, 3), "use");
}
