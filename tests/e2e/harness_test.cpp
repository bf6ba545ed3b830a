// The harness itself, on a shell in the pty: what it reads back must be what an xterm shows, so
// that a failing terminal test points at the program and not at the reader.
#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace {
TEST(Harness, ReadsGlyphsColoursAndCursorAsAnXtermShowsThem) {
    VlxiTerminal terminal;
    // Dark grey frame corner (90), yellow (93), red in bold (1;31: light red on 8 colours),
    // the default colour, then the lamp glyphs in light grey (37), the cursor on row 2.
    terminal.startProgram("/bin/sh", {"-c",
                                      "printf '\\033[?1049h\\033[H\\033[90m\\342\\224\\214"
                                      "\\033[93mY\\033[1;31mR\\033[0mD\\033[37m\\342\\230\\272"
                                      "\\302\\267\\033[2;5H'; sleep 5"});
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cursorRow() == 2; }))
        << terminal.screenDump();
    EXPECT_TRUE(terminal.altScreen());
    EXPECT_EQ(terminal.text(1, 1, 6), "\xDAYRD\x01\xFA");
    EXPECT_EQ(terminal.cellDosColour(1, 1), 8);
    EXPECT_EQ(terminal.cellDosColour(2, 1), 14);
    EXPECT_EQ(terminal.cellDosColour(3, 1), 12);
    EXPECT_EQ(terminal.cellDosColour(4, 1), -1);
    EXPECT_EQ(terminal.cellDosColour(5, 1), 7);
    EXPECT_EQ(terminal.cursorColumn(), 5);
}

TEST(Harness, SendsCursorKeysInTheModeTheProgramChose) {
    VlxiTerminal terminal;
    // Application cursor keys on, then the three bytes of one key back as hex.
    terminal.startProgram(
        "/bin/sh",
        {"-c", "stty -icanon -echo min 3; printf '\\033[?1h.'; head -c 3 | od -An -tx1"});
    ASSERT_TRUE(terminal.waitForText(1, 1, "."));
    terminal.pressArrow(Arrow::up);
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.trimmedRow(1) == ". 1b 4f 41"; }))
        << terminal.screenDump();
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}
}  // namespace
