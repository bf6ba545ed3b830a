// The host's own words: taken out of the command line before the program reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hostwords.h"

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
}  // namespace
