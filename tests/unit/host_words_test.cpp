// The host's own words: taken out of the command line before the program reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/command_line.h"
#include "platform/cmdline.h"
#include "platform/host/hostwords.h"

namespace {
using Words = std::vector<std::string>;

// One row for takeHostWords: the arguments, the three host settings expected from them, and the
// words left for the program. There is no error field because these rows must all pass without
// one.
struct HostWordCase {
    const char* what;
    // As the shell hands them over: one argument may hold several words, or a value with blanks in
    // it.
    Words arguments;
    bool simulateOnly;
    // Empty when no trace is asked for.
    std::string traceFile;
    bool listPorts;
    Words program;
};

// Lets googletest name a failing row by its label; it is found through the namespace of
// HostWordCase.
void PrintTo(const HostWordCase& c, std::ostream* out) {
    *out << c.what;
}

// Needs no set-up, since the test gives takeHostWords its whole input and looks only at what it
// returns.
class HostWordExtraction : public ::testing::TestWithParam<HostWordCase> {};

// Checks the settings and the remaining words together: a host word must both take effect and
// disappear from the program's list.
TEST_P(HostWordExtraction, LeavesTheProgramItsOwnWordsInOrder) {
    const HostWordCase& c = GetParam();
    HostWords words = takeHostWords(c.arguments);
    EXPECT_EQ(words.simulateOnly, c.simulateOnly);
    EXPECT_EQ(words.traceFile, c.traceFile);
    EXPECT_EQ(words.listPorts, c.listPorts);
    EXPECT_EQ(words.program, c.program);
    EXPECT_EQ(words.error, "");
}

// Names match in any case, but the value of /TRACE= keeps its own. An argument is split at blanks,
// so " /SIM  /PAR1 " is two words, yet the blank in "/TRACE=my lamps.trc" belongs to the file
// name. /TRACE without the equals sign is no host word and stays with the program. Unlike the DMX
// word, /TRACE= may be repeated, and the last one counts.
INSTANTIATE_TEST_SUITE_P(
    Words, HostWordExtraction,
    ::testing::Values(
        HostWordCase{"nothing", {}, false, "", false, {}},
        HostWordCase{"program words only", {"/PAR1", "/?"}, false, "", false, {"/PAR1", "/?"}},
        HostWordCase{
            "/SIM among them", {"/PAR1", "/SIM", "/MONO"}, true, "", false, {"/PAR1", "/MONO"}},
        HostWordCase{"any case", {"/sim", "/List"}, true, "", true, {}},
        HostWordCase{"the trace file keeps its case",
                     {"/trace=Show/Lamps.TRC", "/PAR2"},
                     false,
                     "Show/Lamps.TRC",
                     false,
                     {"/PAR2"}},
        HostWordCase{"a quoted trace file name may hold blanks",
                     {"/TRACE=my lamps.trc"},
                     false,
                     "my lamps.trc",
                     false,
                     {}},
        HostWordCase{
            "words split as DOS splits them", {" /SIM  /PAR1 "}, true, "", false, {"/PAR1"}},
        HostWordCase{"near misses are the program's",
                     {"/SIMX", "/SI", "/TRACE", "SIM"},
                     false,
                     "",
                     false,
                     {"/SIMX", "/SI", "/TRACE", "SIM"}},
        HostWordCase{
            "the last trace file counts", {"/TRACE=a", "/TRACE=b"}, false, "b", false, {}}));

// With the equals sign the word is the host's, so the missing file name is an error; plain /TRACE
// would go on to the program.
TEST(HostWordErrors, ATraceWithoutAFileIsRefusedWithAReason) {
    HostWords words = takeHostWords({"/SIM", "/TRACE="});
    // Asks only that the message names the word, which leaves its wording free to change.
    EXPECT_NE(words.error.find("/TRACE="), std::string::npos) << words.error;
    EXPECT_EQ(words.traceFile, "");
}
// Covers /LINK with its options, and also /LAMPLAG and /LAUNCH, whose values are read by the same
// takeHostWords.
TEST(HostWordLink, FollowsByDefaultAndLeadsOnlyWhenToldTo) {
    HostWords follow = takeHostWords({"/LINK"});
    EXPECT_TRUE(follow.link);
    EXPECT_FALSE(follow.linkLeads);
    HostWords lead = takeHostWords({"/link=lead"});
    EXPECT_TRUE(lead.link);
    EXPECT_TRUE(lead.linkLeads);
    EXPECT_TRUE(lead.error.empty());
    EXPECT_EQ(follow.linkStopAction, 0) << "start and stop are followed only when asked";
    struct Row {
        const char* word;
        bool leads;
        // The expected linkStopAction: 0 without an option for it, 1 for SYNC, 2 for HOLD.
        int stop;
    };
    // Options come in a comma list, in any case. HOLD outranks SYNC when both are given, so
    // SYNC,HOLD,LEAD expects 2, and LEAD does not alter the stop action.
    for (Row row : {Row{"/LINK=SYNC", false, 1}, Row{"/link=lead,sync", true, 1},
                    Row{"/LINK=HOLD", false, 2}, Row{"/LINK=SYNC,HOLD,LEAD", true, 2}}) {
        HostWords words = takeHostWords({row.word});
        EXPECT_TRUE(words.error.empty()) << row.word << ": " << words.error;
        EXPECT_TRUE(words.link) << row.word;
        EXPECT_EQ(words.linkLeads, row.leads) << row.word;
        EXPECT_EQ(words.linkStopAction, row.stop) << row.word;
    }
    // The trailing comma leaves an empty option, which is refused like an unknown one.
    EXPECT_NE(takeHostWords({"/LINK=SYNC,"}).error.find("/LINK="), std::string::npos);
    // Following is what /LINK does by itself and has no option name, so FOLLOW is an error; the
    // message has to point to the form that does exist.
    HostWords wrong = takeHostWords({"/LINK=FOLLOW"});
    EXPECT_NE(wrong.error.find("/LINK=LEAD"), std::string::npos) << wrong.error;
    EXPECT_EQ(takeHostWords({"/LAMPLAG=30"}).lampLagMs, 30);
    // Without the word the value is 1, not 0: 0 is what /LAUNCH=BEAT chooses, so a zeroed default
    // would change the behaviour.
    EXPECT_EQ(takeHostWords({}).slotLaunch, 1);
    EXPECT_EQ(takeHostWords({"/LAUNCH=beat"}).slotLaunch, 0);
    EXPECT_EQ(takeHostWords({"/LAUNCH=PHASE"}).slotLaunch, 2);
    EXPECT_NE(takeHostWords({"/LAUNCH=NOW"}).error.find("/LAUNCH="), std::string::npos);
    // An empty value, one above the range, a negative one and one with a letter behind the digits:
    // 3x must not be read as 3.
    for (const char* bad : {"/LAMPLAG=", "/LAMPLAG=501", "/LAMPLAG=-1", "/LAMPLAG=3x"})
        EXPECT_NE(takeHostWords({bad}).error.find("/LAMPLAG="), std::string::npos) << bad;
}

// /OLA and /OLA=U choose the DMX universe; near misses stay the program's (and so get the help
// text), a bad universe number is refused with a reason.
TEST(HostWordDmx, TheUniverseComesFromOlaOrOlaEquals) {
    struct Case {
        Words arguments;
        // 0 stands for no DMX output, which is why it cannot be asked for as a universe.
        uint16_t universe;
        Words program;
    } cases[] = {
        {{"/PAR1"}, 0, {"/PAR1"}},
        {{"/OLA"}, 1, {}},
        {{"/ola=7", "/SIM"}, 7, {}},
        {{"/OLA=1"}, 1, {}},
        {{"/OLA=65535"}, 65535, {}},
        {{"/OLA=007"}, 7, {}},
        {{"/OLAX", "/OL", "OLA=1"}, 0, {"/OLAX", "/OL", "OLA=1"}},
    };
    // Leading zeros do no harm, so 007 is universe 7, and 65535 is the largest number that fits
    // the field. In the last row neither a longer name, a shorter one nor a missing slash is taken
    // for the DMX word.
    for (const Case& c : cases) {
        HostWords words = takeHostWords(c.arguments);
        std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(words.dmxUniverse, c.universe) << what;
        EXPECT_EQ(words.program, c.program) << what;
        EXPECT_EQ(words.error, "") << what;
    }
}

// /OLA=U,RATE, /OLA=U,HOLD and /OLA=U@START, each at most once, in any order; /OLA alone is
// universe 1 at 40 frames a second from channel 1, ending dark.
TEST(HostWordDmx, RateAndStartAddressFollowTheUniverse) {
    struct Case {
        Words arguments;
        uint16_t universe;
        int rate;
        int start;
        // Rows that leave this out expect the output to end dark.
        bool hold = false;
    } cases[] = {
        {{"/OLA"}, 1, 40, 1},
        {{"/OLA=2"}, 2, 40, 1},
        {{"/OLA=2,25"}, 2, 25, 1},
        {{"/OLA=2@17"}, 2, 40, 17},
        {{"/OLA=2,25@17"}, 2, 25, 17},
        {{"/ola=2@17,25"}, 2, 25, 17},
        {{"/OLA=1,1@1"}, 1, 1, 1},
        {{"/OLA=65535,44@512"}, 65535, 44, 512},
        {{"/OLA=3,044@0512"}, 3, 44, 512},
        {{"/OLA=2,HOLD"}, 2, 40, 1, true},
        {{"/ola=2,25,hold@17"}, 2, 25, 17, true},
        {{"/OLA=2@17,Hold,25"}, 2, 25, 17, true},
    };
    // The address may stand before or after the rate, and HOLD before or after either. Numbers are
    // read as decimal despite leading zeros: 044 is 44 and not octal 36. The rows 1,1@1 and
    // 65535,44@512 sit on both ends of the three ranges.
    for (const Case& c : cases) {
        HostWords words = takeHostWords(c.arguments);
        std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(words.error, "") << what;
        EXPECT_EQ(words.dmxUniverse, c.universe) << what;
        EXPECT_EQ(words.dmxFramesPerSecond, c.rate) << what;
        EXPECT_EQ(words.dmxStartChannel, c.start) << what;
        EXPECT_EQ(words.dmxHoldLastLook, c.hold) << what;
        EXPECT_EQ(words.program, Words{}) << what;
    }
}

// DMX output goes to one universe: a second DMX word is refused, not taken over the first.
TEST(HostWordDmx, ASecondDmxWordIsRefused) {
    // The last row puts both words into one argument, so the repetition has to be noticed after
    // splitting and not by counting arguments.
    struct Case {
        Words arguments;
        // How the message must begin. The name appears in capitals however it was typed, so
        // /ola=2,HOLD is reported as /OLA=2,HOLD.
        const char* second;
    } cases[] = {
        {{"/OLA=1", "/OLA=2"}, "/OLA=2"},
        {{"/OLA", "/ola=2,HOLD"}, "/OLA=2,HOLD"},
        {{"/OLA=3,10@20", "/OLA"}, "/OLA"},
        {{"/OLA /OLA"}, "/OLA"},
    };
    for (const Case& c : cases) {
        HostWords words = takeHostWords(c.arguments);
        std::string what = ::testing::PrintToString(c.arguments);
        // Position 0 means that the message opens with the refused word, the second one and not
        // the first.
        EXPECT_EQ(words.error.find(c.second), 0u) << what << ": " << words.error;
        EXPECT_NE(words.error.find("write one /OLA word"), std::string::npos) << what;
        // The first word was valid, yet its universe is given up as well: an error leaves DMX
        // output off.
        EXPECT_EQ(words.dmxUniverse, 0) << what;
    }
}

// Three kinds of mistake, each with its own reason: a number out of range or not a number, a part
// given twice, and a bad universe in front of good parts. In 1,x@3 the address is fine but the
// rate still fails the word.
TEST(HostWordDmx, ABadRateOrStartAddressIsRefusedWithAReason) {
    struct Case {
        const char* word;
        // A piece of the message that tells the reasons apart; the full text is not compared.
        const char* reason;
    } cases[] = {
        {"/OLA=1,0", "frame rate must be a number of frames a second from 1 to 44"},
        {"/OLA=1,45", "from 1 to 44"},
        {"/OLA=1,", "from 1 to 44"},
        {"/OLA=1,x@3", "from 1 to 44"},
        {"/OLA=1,-5", "from 1 to 44"},
        {"/OLA=1@0", "start address must be a channel from 1 to 512"},
        {"/OLA=1@513", "from 1 to 512"},
        {"/OLA=1@", "from 1 to 512"},
        {"/OLA=1@1.5", "from 1 to 512"},
        {"/OLA=1,40,30", "write /OLA=U, /OLA=U,RATE, /OLA=U@START or /OLA=U,RATE@START"},
        {"/OLA=1@2@3", "write /OLA=U"},
        {"/OLA=1@2,3@4", "write /OLA=U"},
        {"/OLA=1,HOLD,hold", "write /OLA=U"},
        {"/OLA=,40", "the DMX universe must be a number from 1 to 65535"},
        {"/OLA=0@3", "the DMX universe must be a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        HostWords words = takeHostWords({c.word});
        EXPECT_NE(words.error.find(c.reason), std::string::npos) << c.word << ": " << words.error;
        EXPECT_EQ(words.error.find(c.word), 0u) << c.word << ": " << words.error;
        // Even where the universe itself was good, as in 1,45, a mistake in a later part leaves it
        // at 0.
        EXPECT_EQ(words.dmxUniverse, 0) << c.word;
    }
}

// Only plain digits count, so a sign, a point or a blank is refused. The large numbers guard
// against wrapping: 4294967297 is 2^32 + 1 and would become universe 1 in 32 bits, and 65536 would
// become 0 in 16 bits.
TEST(HostWordDmx, ABadUniverseIsRefusedWithAReason) {
    for (const char* word : {"/OLA=", "/OLA=0", "/OLA=x", "/OLA=65536", "/OLA=4294967297",
                             "/OLA=-1", "/OLA=+2", "/OLA=1.5", "/OLA= 1", "/OLA=00000"}) {
        HostWords words = takeHostWords({word});
        EXPECT_NE(words.error.find("1 to 65535"), std::string::npos) << word << ": " << words.error;
        EXPECT_NE(words.error.find(word), std::string::npos) << word << ": " << words.error;
        EXPECT_EQ(words.dmxUniverse, 0) << word;
    }
}

// The help text wins over every host word: when the program's own words call for it, the host's
// words and their mistakes are dropped, whatever the order.
TEST(HostWordsBesideTheHelpText, GiveWayWhenTheProgramWordsCallForIt) {
    struct Case {
        Words arguments;
        // Whether the program's own words call for the help text: /?, or a word it does not know,
        // such as /X.
        bool helpWins;
        Words program;
    } cases[] = {
        {{"/?", "/LIST"}, true, {"/?"}},
        {{"/LIST", "/?"}, true, {"/?"}},
        {{"/X", "/OLA=0"}, true, {"/X"}},
        {{"/OLA=0", "/?"}, true, {"/?"}},
        {{"/TRACE=", "/mono2"}, true, {"/mono2"}},
        {{"/SIM", "/TRACE=t.trc", "/OLA=2", "/PAR1", "/Y"}, true, {"/PAR1", "/Y"}},
        {{"/LIST", "/PAR1"}, false, {"/PAR1"}},
        {{"/OLA=0", "/PAR2"}, false, {"/PAR2"}},
    };
    for (const Case& c : cases) {
        std::string what = ::testing::PrintToString(c.arguments);
        // The same arguments without the question about help; this is the yardstick for the rows
        // where help does not win.
        HostWords alone = takeHostWords(c.arguments);
        // takeCommandLine is given the real test for help. After it, paramCount and paramStr
        // return the program's words, which is read back below.
        HostWords words = takeCommandLine(c.arguments, commandLineWantsHelp);
        EXPECT_EQ(words.program, c.program) << what;
        // ASSERT and not EXPECT, because the loop below indexes c.program by this count and would
        // run past its end if the count were too large.
        ASSERT_EQ(paramCount(), static_cast<int>(c.program.size())) << what;
        // paramStr counts from 1 and the vector from 0.
        for (int i = 1; i <= paramCount(); ++i) EXPECT_EQ(paramStr(i), c.program[i - 1]) << what;
        EXPECT_EQ(words.helpOnly, c.helpWins) << what;
        // The settings must be back at their defaults, not just ignored: the row with /SIM,
        // /TRACE=t.trc and /OLA=2 beside /Y ends with no simulation, no file and universe 0.
        if (c.helpWins) {
            EXPECT_EQ(words.error, "") << what;
            EXPECT_FALSE(words.listPorts) << what;
            EXPECT_FALSE(words.simulateOnly) << what;
            EXPECT_EQ(words.traceFile, "") << what;
            EXPECT_EQ(words.dmxUniverse, 0) << what;
        } else {
            // Without help nothing is softened: /OLA=0 beside /PAR2 keeps the very error that
            // takeHostWords gives.
            EXPECT_EQ(words.error, alone.error) << what;
            EXPECT_EQ(words.listPorts, alone.listPorts) << what;
            EXPECT_EQ(words.dmxUniverse, alone.dmxUniverse) << what;
        }
    }
}
}  // namespace

// A port by itself must not open the machine to the network; listening on all interfaces takes an
// explicit 0.0.0.0.
TEST(HostWordOsc, APortAloneListensOnLoopbackAndAnAddressIsKept) {
    struct Row {
        const char* word;
        const char* address;
        uint16_t port;
    };
    const Row rows[] = {
        {"/OSC=9000", "127.0.0.1", 9000},       {"/osc=1", "127.0.0.1", 1},
        {"/OSC=65535", "127.0.0.1", 65535},     {"/OSC=192.168.1.20:8000", "192.168.1.20", 8000},
        {"/OSC=0.0.0.0:9000", "0.0.0.0", 9000}, {"/OSC=127.0.0.2:9001", "127.0.0.2", 9001},
    };
    for (const Row& row : rows) {
        // /PAR1 goes along to show that the OSC word is taken out and its neighbour left alone.
        HostWords words = takeHostWords({row.word, "/PAR1"});
        EXPECT_EQ(words.error, "") << row.word;
        EXPECT_EQ(words.oscAddress, row.address) << row.word;
        EXPECT_EQ(words.oscPort, row.port) << row.word;
        EXPECT_EQ(words.program, Words{"/PAR1"}) << row.word;
    }
    // Port 0 marks OSC as off, so /OSC=0 can be no valid request.
    EXPECT_EQ(takeHostWords({"/PAR1"}).oscPort, 0) << "no OSC unless asked for";
}

// One OSC port and one web page: a second /OSC or /WEB word is refused, not taken over the first.
TEST(HostWordOsc, ASecondOscOrWebWordIsRefused) {
    struct Case {
        Words arguments;
        // The opening of the message, with the name in capitals even where /web was typed.
        const char* second;
        const char* reason;
    } cases[] = {
        {{"/OSC=9000", "/OSC=0.0.0.0:9000"}, "/OSC=0.0.0.0:9000", "write one /OSC word"},
        {{"/osc=9000", "/OSC=127.0.0.2:9001"}, "/OSC=127.0.0.2:9001", "write one /OSC word"},
        {{"/WEB=8080", "/WEB=0.0.0.0:8080"}, "/WEB=0.0.0.0:8080", "write one /WEB word"},
        {{"/WEB=[::1]:8080", "/web=8081"}, "/WEB=8081", "write one /WEB word"},
    };
    // A repetition is refused whether or not the two words agree on the port. The first /WEB word
    // with an IPv6 address is accepted, since the complaint is about the second.
    for (const Case& c : cases) {
        HostWords words = takeHostWords(c.arguments);
        std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(words.error.find(c.second), 0u) << what << ": " << words.error;
        EXPECT_NE(words.error.find(c.reason), std::string::npos) << what << ": " << words.error;
    }
    // Repetition is counted for each kind of word by itself.
    HostWords both = takeHostWords({"/OSC=9000", "/WEB=8080"});
    EXPECT_EQ(both.error, "") << "one of each is no repetition";
}

TEST(HostWordOsc, ABadPortOrAddressIsRefusedWithAReason) {
    for (const char* word :
         {"/OSC=", "/OSC=0", "/OSC=65536", "/OSC=90x", "/OSC=:9000", "/OSC=1.2.3:9000",
          "/OSC=1.2.3.4.5:9000", "/OSC=256.1.1.1:9000", "/OSC=1.2.3.4:", "/OSC=a.b.c.d:1",
          "/OSC=1..3.4:9000", "/OSC=localhost:9000", "/OSC=[::1]:9000"}) {
        HostWords words = takeHostWords({word});
        // Compares the full text, so a change to the wording of this message has to be made here
        // too.
        EXPECT_EQ(words.error, std::string(word) +
                                   ": write /OSC=PORT or /OSC=ADDR:PORT, a port from 1 to 65535 "
                                   "and an IPv4 address, as in /OSC=9000 or "
                                   "/OSC=192.168.1.20:9000")
            << word;
        EXPECT_EQ(words.oscPort, 0) << word;
    }
}

TEST(HostWordUsage, NamesEveryWordWithinSeventyNineColumns) {
    std::string usage = usageText();
    // rfind with position 0 matches only at the very start, so this is a test for a prefix.
    ASSERT_EQ(usage.rfind("Usage: vlxi ", 0), 0u) << usage;
    // The names come from the host word code itself, so a word added there fails here until the
    // usage text has a line for it. The newline and two blanks demand that the word opens its
    // line; a mention in a sentence does not count.
    for (std::string_view word : hostWordNames())
        EXPECT_NE(usage.find("\n  " + std::string(word)), std::string::npos) << word;
    // These are not taken from hostWordNames and have to be listed by hand. The blank behind the
    // word keeps a longer word with the same beginning from passing for it.
    for (const char* word : {"/MONO", "/PAR1", "/PAR2", "/PORT=$xxx", "/?", "--help", "--version"})
        EXPECT_NE(usage.find(std::string("\n  ") + word + " "), std::string::npos) << word;
    EXPECT_NE(usage.find("vlxi(1)"), std::string::npos);
    size_t start = 0;
    // Walks from newline to newline; end - start is the length of a line without its newline.
    for (size_t end = usage.find('\n'); end != std::string::npos; end = usage.find('\n', start)) {
        EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(versionText().rfind("vlxi 1.05\nCopyright (C) ", 0), 0u) << versionText();
}

// --help and --version, whole and in lower case, win over every other word, /? and mistakes too;
// other spellings are words like any other.
TEST(HostWordUsage, HelpAndVersionWinOverEveryOtherWord) {
    // The callback says that the program's words call for help, and still usageOnly is set and
    // helpOnly is not: --help ranks above /?. The error of /OLA=0 and the effect of /SIM are
    // dropped with it.
    HostWords help = takeCommandLine({"/OLA=0", "/?", "--help", "/SIM"}, [] { return true; });
    EXPECT_TRUE(help.usageOnly);
    EXPECT_FALSE(help.helpOnly);
    EXPECT_TRUE(help.error.empty());
    EXPECT_FALSE(help.simulateOnly);
    // Here the callback says no, so it is --version alone that clears the error of /TRACE=.
    HostWords version = takeCommandLine({"/TRACE=", "--version"}, [] { return false; });
    EXPECT_TRUE(version.versionOnly);
    EXPECT_TRUE(version.error.empty());
    // Neither spelling is recognised, and both reach the program unchanged and in order.
    HostWords other = takeCommandLine({"--HELP", "-help"}, [] { return false; });
    EXPECT_FALSE(other.usageOnly);
    EXPECT_EQ(other.program, (std::vector<std::string>{"--HELP", "-help"}));
}

// /LISTEN, /LISTEN=INPUT (its case kept) and /LATENCY=MS; a word used wrongly is said.
TEST(HostWordListen, TheInputAndTheLatencyComeFromTheirWords) {
    struct Case {
        Words arguments;
        bool listen;
        std::string input;
        int latencyMs;
        // Whether some error is expected; its wording is left open.
        bool error;
    };
    // The latency range is lopsided, from -200 to 500, and the rows step just past each end with
    // -201 and 501. A refused value leaves 0 behind, and 4O ends in a letter, so it is not read as
    // 4. The comma in the jack input is part of the name, not a separator. A later plain /LISTEN
    // also clears the input named before it.
    const Case cases[] = {
        {{"/SIM"}, false, "", 0, false},
        {{"/listen"}, true, "", 0, false},
        {{"/LISTEN=alsa_input.usb-Mixer.analog-stereo"},
         true,
         "alsa_input.usb-Mixer.analog-stereo",
         0,
         false},
        {{"/Listen=jack:system:capture_1,system:capture_2"},
         true,
         "jack:system:capture_1,system:capture_2",
         0,
         false},
        {{"/LISTEN=mixer", "/LISTEN"}, true, "", 0, false},  // the last word counts
        {{"/LISTEN="}, false, "", 0, true},
        {{"/LATENCY=40"}, false, "", 40, false},
        {{"/latency=-200", "/LISTEN"}, true, "", -200, false},
        {{"/LATENCY=500"}, false, "", 500, false},
        {{"/LATENCY=0"}, false, "", 0, false},
        {{"/LATENCY=501"}, false, "", 0, true},
        {{"/LATENCY=-201"}, false, "", 0, true},
        {{"/LATENCY=4O"}, false, "", 0, true},
        {{"/LATENCY="}, false, "", 0, true},
    };
    for (const Case& c : cases) {
        HostWords words = takeHostWords(c.arguments);
        std::string shown = c.arguments[0];
        EXPECT_EQ(words.listen, c.listen) << shown;
        EXPECT_EQ(words.listenInput, c.input) << shown;
        EXPECT_EQ(words.latencyMs, c.latencyMs) << shown;
        EXPECT_EQ(!words.error.empty(), c.error) << shown << ": " << words.error;
        // Holds for the refused words too: a mistaken host word is reported, not passed on to the
        // program.
        EXPECT_TRUE(words.program.empty()) << shown;
    }
}
