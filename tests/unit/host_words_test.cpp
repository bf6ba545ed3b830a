// The host's own words: taken out of the command line before the program reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/hostwords.h"

namespace {
using Words = std::vector<std::string>;

struct HostWordCase {
    const char* what;
    Words arguments;
    bool simulateOnly;
    std::string traceFile;
    bool listPorts;
    Words program;
};

void PrintTo(const HostWordCase& c, std::ostream* out) {
    *out << c.what;
}

class HostWordExtraction : public ::testing::TestWithParam<HostWordCase> {};

TEST_P(HostWordExtraction, LeavesTheProgramItsOwnWordsInOrder) {
    const HostWordCase& c = GetParam();
    HostWords words = takeHostWords(c.arguments);
    EXPECT_EQ(words.simulateOnly, c.simulateOnly);
    EXPECT_EQ(words.traceFile, c.traceFile);
    EXPECT_EQ(words.listPorts, c.listPorts);
    EXPECT_EQ(words.program, c.program);
    EXPECT_EQ(words.error, "");
}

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

TEST(HostWordErrors, ATraceWithoutAFileIsRefusedWithAReason) {
    HostWords words = takeHostWords({"/SIM", "/TRACE="});
    EXPECT_NE(words.error.find("/TRACE="), std::string::npos) << words.error;
    EXPECT_EQ(words.traceFile, "");
}
// /OLA and /OLA=U choose the DMX universe; near misses stay the program's (and so get the help
// text), a bad universe number is refused with a reason.
TEST(HostWordDmx, TheUniverseComesFromOlaOrOlaEquals) {
    struct Case {
        Words arguments;
        uint16_t universe;
        Words program;
    } cases[] = {
        {{"/PAR1"}, 0, {"/PAR1"}},
        {{"/OLA"}, 1, {}},
        {{"/ola=7", "/SIM"}, 7, {}},
        {{"/OLA=1"}, 1, {}},
        {{"/OLA=65535"}, 65535, {}},
        {{"/OLA=007"}, 7, {}},
        {{"/OLA=3", "/OLA"}, 1, {}},  // the last one counts
        {{"/OLAX", "/OL", "OLA=1"}, 0, {"/OLAX", "/OL", "OLA=1"}},
    };
    for (const Case& c : cases) {
        HostWords words = takeHostWords(c.arguments);
        std::string what = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(words.dmxUniverse, c.universe) << what;
        EXPECT_EQ(words.program, c.program) << what;
        EXPECT_EQ(words.error, "") << what;
    }
}

TEST(HostWordDmx, ABadUniverseIsRefusedWithAReason) {
    for (const char* word : {"/OLA=", "/OLA=0", "/OLA=x", "/OLA=65536", "/OLA=4294967297",
                             "/OLA=-1", "/OLA=+2", "/OLA=1.5", "/OLA= 1", "/OLA=00000"}) {
        HostWords words = takeHostWords({word});
        EXPECT_NE(words.error.find("1 to 65535"), std::string::npos) << word << ": " << words.error;
        EXPECT_NE(words.error.find(word), std::string::npos) << word << ": " << words.error;
        EXPECT_EQ(words.dmxUniverse, 0) << word;
    }
}
}  // namespace
