// Rows scrolling off the top of the whole screen are told to the host (which writes them to
// standard output while no terminal shows the screen); nothing else is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/fake/fake.h"
#include "platform/textmem.h"
#include "test_support.h"

namespace {
std::vector<std::string> leaving;

void recordTopRow() {
    leaving.push_back(screenText(1, 1, 5));
}

class ScrollOut : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        resetConsole();
        leaving.clear();
        setScrollOutTap(recordTopRow);
    }
    void TearDown() override { setScrollOutTap(nullptr); }
};

TEST_F(ScrollOut, EveryLineBeyondTheScreenTellsTheTopRowBeforeItGoes) {
    for (int line = 1; line <= 27; ++line) {
        char text[8];
        std::snprintf(text, sizeof text, "L%02d", line);
        writeLine(text);
    }
    // 27 line ends from row 1: the cursor stands on row 25 after 24 of them, and each of the
    // last three moves the screen up.
    EXPECT_EQ(leaving, (std::vector<std::string>{"L01  ", "L02  ", "L03  "}));
    EXPECT_EQ(screenText(1, 1, 3), "L04");
}

TEST_F(ScrollOut, AWindowScrollingInsideTheScreenIsNoScrollOut) {
    setWindow(1, 24, 80, 24);
    writeLine("message");
    setWindow(1, 1, 40, 25);
    for (int line = 0; line < 30; ++line) writeLine("x");
    setWindow(1, 1, 80, 25);
    deleteLine();
    EXPECT_TRUE(leaving.empty());
}
}  // namespace
