// The console outside a colour UTF-8 xterm: terminals without colour, locales without the
// glyphs, a terminal larger than the screen, one too small for it, and a suspended program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/harness.h"
#include "tests/support/show_run.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool startOnDemoShow(VlxiTerminal& terminal) {
    showrun::copyDemoShow(terminal.directory());
    if (!startVlxi(terminal)) return false;
    return terminal.waitForText(4, 3, "chase");
}

// --- Without colour ------------------------------------------------------------------------

class Monochrome : public ::testing::TestWithParam<const char*> {};

TEST_P(Monochrome, TellsTheSelectedSlotTheCursorAndTheHotKeysApart) {
    VlxiTerminal terminal;
    terminal.setEnvironment("TERM", GetParam());
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    // No colour reaches a terminal that has none.
    EXPECT_TRUE(terminal.cellColour(4, 3).isDefault);

    // The selected slot's number (white) against the others (dark grey).
    auto slotBold = [&](int slot) { return terminal.cellLook(2, slot + 2).bold; };
    ASSERT_TRUE(terminal.waitFor([&] { return slotBold(1); })) << terminal.screenDump();
    EXPECT_FALSE(slotBold(2));
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return slotBold(2) && !slotBold(1); }));
    EXPECT_FALSE(slotBold(3));

    // A hot key of the menu bar (yellow) against the menu text (light grey).
    EXPECT_EQ(terminal.text(1, 25, 4), "Edit");
    EXPECT_TRUE(terminal.cellLook(1, 25).bold);
    EXPECT_FALSE(terminal.cellLook(2, 25).bold);

    // The editor's cursor: the highlighted step number against the other step numbers.
    terminal.pressArrow(Arrow::up);
    ASSERT_TRUE(terminal.waitFor([&] { return slotBold(1); }));
    terminal.send("e");
    ASSERT_TRUE(terminal.waitForText(1, 25, showrun::editorMenuStart)) << terminal.screenDump();
    auto stepBold = [&](int step) { return terminal.cellLook(38, step + 7).bold; };
    ASSERT_TRUE(terminal.waitFor([&] { return stepBold(1); })) << terminal.screenDump();
    EXPECT_FALSE(stepBold(2));
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return stepBold(2) && !stepBold(1); }))
        << terminal.screenDump();
    EXPECT_FALSE(stepBold(3));
    terminal.send(keys::esc);
    ASSERT_TRUE(terminal.waitForText(1, 25, "Edit   Rename"));
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

INSTANTIATE_TEST_SUITE_P(Terminals, Monochrome, ::testing::Values("vt100", "xterm-mono"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

// --- The Linux console -------------------------------------------------------------------------

// Its description forbids dim with colour (ncv), so dark grey is bold black there, which the
// console shows as dark grey: frames, slot numbers and help keys stay apart from text (light grey)
// and from the selected slot (white).
TEST(LinuxConsole, ShowsDarkGreyApartFromLightGreyAndWhite) {
    VlxiTerminal terminal;
    terminal.setEnvironment("TERM", "linux");
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(2, 3) == 15; }))
        << "the selected slot's number is not white\n"
        << terminal.screenDump();
    struct Cell {
        const char* what;
        int column, row, colour;
    };
    constexpr Cell cells[] = {
        {"the Actual panel's frame", 39, 2, 8},
        {"a frame's side", 39, 3, 8},
        {"the pattern box's tee", 57, 7, 8},
        {"slot 2's number", 2, 4, 8},
        {"a help key", 16, 3, 8},
        {"the title", 1, 1, 7},
        {"a slot's name", 4, 3, 7},
        {"the selected slot's number", 2, 3, 15},
    };
    for (const Cell& cell : cells)
        EXPECT_EQ(terminal.cellDosColour(cell.column, cell.row), cell.colour) << cell.what;
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(2, 4) == 15; }));
    EXPECT_EQ(terminal.cellDosColour(2, 3), 8) << "slot 1's number, no longer selected";
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// Without a window title the heard beat's state goes to the message line, but a missing audio
// server is told in the listener's own words, which fill the line without scrolling it away.
TEST(LinuxConsole, TellsAMissingAudioServerOnTheMessageLineAfterAltA) {
    VlxiTerminal terminal;
    terminal.setEnvironment("TERM", "linux");
    terminal.setEnvironment("PULSE_SERVER", "unix:" + terminal.directory() + "/no-server");
    terminal.setEnvironment("PULSE_CLIENTCONFIG", "/dev/null");
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    const std::string altA = {'\x1b', 'a'};
    terminal.send(altA);
    EXPECT_TRUE(terminal.waitForText(
        1, 24, "No audio server answers: start PulseAudio or PipeWire, or use /LISTEN=jack:PORT"))
        << terminal.screenDump();
    terminal.send(altA);
    EXPECT_TRUE(terminal.waitForText(1, 24, "Listening off")) << terminal.screenDump();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// --- Locales without the glyphs ----------------------------------------------------------------

// An ISO-8859-1 locale of the test's own, made with localedef into the scratch directory (no
// root, no change to the machine); empty when it cannot be made.
std::string makeLatin1Locale(const std::string& directory) {
    std::string command =
        "localedef -i en_US -f ISO-8859-1 '" + directory + "/en_US.ISO-8859-1' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? "en_US.ISO-8859-1" : "";
}

// The program in that locale, its terminal reading 8-bit text; false when it cannot be made.
bool useLatin1Locale(VlxiTerminal& terminal) {
    std::string locale = makeLatin1Locale(terminal.directory());
    if (locale.empty()) return false;
    terminal.setEnvironment("LOCPATH", terminal.directory());
    terminal.setEnvironment("LANG", locale);
    terminal.setEnvironment("LC_ALL", locale);
    terminal.setUtf8(false);
    return true;
}

struct FrameCell {
    int column, row, code;
};
// A corner, a line and a tee of every kind the screen draws.
constexpr FrameCell frameCells[] = {
    {39, 2, 218}, {48, 2, 191}, {39, 4, 192},  {48, 4, 217}, {40, 2, 196},
    {39, 3, 179}, {57, 7, 194}, {57, 23, 193}, {35, 7, 218}, {79, 23, 217},
};

class OtherLocales : public ::testing::TestWithParam<bool> {};

TEST_P(OtherLocales, DrawTheFramesAndLampsWithStandIns) {
    bool latin1 = GetParam();
    VlxiTerminal terminal;
    if (latin1) {
        ASSERT_TRUE(useLatin1Locale(terminal)) << "localedef could not make an ISO-8859-1 locale "
                                                  "(Debian package locales)";
    } else {
        terminal.setEnvironment("LANG", "C");
        terminal.setEnvironment("LC_ALL", "C");
        terminal.setUtf8(false);  // the terminal reads the locale's 8-bit characters
    }
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();

    // The frames in the terminal's own line drawing.
    for (const FrameCell& cell : frameCells)
        EXPECT_EQ(cp437Code(terminal.cellChar(cell.column, cell.row)), cell.code)
            << "column " << cell.column << ", row " << cell.row << "\n"
            << terminal.screenDump();
    // The lamps: lit as '*', unlit as the middle dot where the locale has it, '.' where not.
    const char unlit = latin1 ? '\xFA' : '.';
    std::string stepOne = std::string("*") + std::string(7, unlit) + " " + std::string(7, unlit) +
                          "*";  // CHASE.VLX, step 1
    EXPECT_EQ(terminal.text(40, 8, 17), stepOne) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cellChar(61, 3) != ' '; }))
        << "the lamp mirror shows nothing\n"
        << terminal.screenDump();
    for (int column : {61, 62, 63, 64, 65, 66, 67, 68, 70, 71, 72, 73, 74, 75, 76, 77}) {
        char lamp = terminal.text(column, 3, 1)[0];
        EXPECT_TRUE(lamp == '*' || lamp == unlit)
            << "mirror column " << column << " shows " << terminal.cellChar(column, 3);
    }
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, OtherLocales, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Latin1" : "C"); });

// No locale at all, or a UTF-8 one that the machine lacks: the terminal speaks UTF-8 all the
// same, and gets the glyphs themselves.
class UnsetLocales : public ::testing::TestWithParam<const char*> {};

TEST_P(UnsetLocales, DrawTheGlyphsInUtf8) {
    VlxiTerminal terminal;
    terminal.setEnvironment("LC_ALL", std::nullopt);
    terminal.setEnvironment("LC_CTYPE", std::nullopt);
    terminal.setEnvironment("LANG",
                            *GetParam() ? std::optional<std::string>(GetParam()) : std::nullopt);
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    for (const FrameCell& cell : frameCells)
        EXPECT_EQ(cp437Code(terminal.cellChar(cell.column, cell.row)), cell.code)
            << "column " << cell.column << ", row " << cell.row << "\n"
            << terminal.screenDump();
    EXPECT_EQ(terminal.text(40, 8, 17), lampGlyphs(0x01) + " " + lampGlyphs(0x80));
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

INSTANTIATE_TEST_SUITE_P(Locales, UnsetLocales, ::testing::Values("", "xx_XX.UTF-8"),
                         [](const auto& info) {
                             return std::string(*info.param ? "MissingUtf8" : "None");
                         });

// --- Alt keys in their 8-bit form ---------------------------------------------------------------

// Where the locale is 7-bit (C), no typed character has the eighth bit: a byte with it is an Alt
// key's 8-bit form, as terminals that send no escape prefix send it.
TEST(EightBitAlt, IsAltWhereTheLocaleIsSevenBit) {
    VlxiTerminal terminal;
    terminal.setEnvironment("LANG", "C");
    terminal.setEnvironment("LC_ALL", "C");
    terminal.setUtf8(false);
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    size_t mark = terminal.output().size();
    terminal.send("\xE2");  // Alt+B: blackout, which the window title tells
    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.output().find("vlxi: BLACKOUT", mark) != std::string::npos;
    })) << terminal.screenDump();
    terminal.send("\xF1");  // Alt+Q
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status) << "Alt+Q did not quit\n" << terminal.screenDump();
    EXPECT_EQ(status->code, 0);
}

// Where the locale has the letter, the same byte (or character) is the letter, typed into a name.
class EightBitLetters : public ::testing::TestWithParam<bool> {};

TEST_P(EightBitLetters, AreLettersWhereTheLocaleHasThem) {
    bool latin1 = GetParam();
    VlxiTerminal terminal;
    if (latin1) {
        ASSERT_TRUE(useLatin1Locale(terminal)) << "localedef could not make an ISO-8859-1 locale";
    }
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    terminal.send("o");
    ASSERT_TRUE(terminal.waitForText(1, 24, "Pattern name: ")) << terminal.screenDump();
    terminal.send(latin1 ? "\xF1\xE2" : "\xC3\xB1\xC3\xA2");  // n with tilde, a with circumflex
    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.cellChar(15, 24) == 0xF1 && terminal.cellChar(16, 24) == 0xE2;
    })) << terminal.screenDump();
    EXPECT_TRUE(terminal.running()) << "a letter was taken for Alt+Q";
    terminal.sendSignal(SIGTERM);
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Locales, EightBitLetters, ::testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "Latin1" : "Utf8");
                         });

// --- The closing screen ------------------------------------------------------------------------

// Painted like the console, light grey on the PC's black, so a light theme cannot swallow it; the
// rest of the terminal keeps its own colours.
TEST(ClosingScreen, IsLightGreyOnBlackWhateverTheTerminalsColours) {
    VlxiTerminal terminal;
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    ASSERT_EQ(terminal.trimmedRow(1), "Messaggio satanico:");
    auto onBlack = [&](int column, int row) {
        CellLook look = terminal.cellLook(column, row);
        return dosColour(look.foreground) == 7 && !look.defaultBackground &&
               look.backgroundIndex == 0;
    };
    for (int column = 1; column <= 19; ++column)
        EXPECT_TRUE(onBlack(column, 1)) << "column " << column << " of row 1";
    for (int column = 1; column <= 21; ++column)
        EXPECT_TRUE(onBlack(column, 3)) << "column " << column << " of row 3";
    EXPECT_TRUE(terminal.cellLook(1, 10).defaultBackground) << "below the text";
}

// Terminals of a serial line have padding in their descriptions ($<50> after vt100's clear):
// nothing vlxi writes shows it as text, the closing screen least of all.
class PaddedTerminals : public ::testing::TestWithParam<const char*> {};

TEST_P(PaddedTerminals, GetNoPaddingAsText) {
    VlxiTerminal terminal;
    terminal.setEnvironment("TERM", GetParam());
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(terminal.trimmedRow(1), "Messaggio satanico:") << terminal.screenDump();
    EXPECT_EQ(terminal.output().find("$<"), std::string::npos) << "padding written as text";
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(terminal.trimmedRow(row).find("$<"), std::string::npos) << "row " << row;
}

INSTANTIATE_TEST_SUITE_P(Terminals, PaddedTerminals, ::testing::Values("vt100", "vt102"),
                         [](const auto& info) { return std::string(info.param); });

// --- A larger terminal -------------------------------------------------------------------------

TEST(LargerTerminal, ShowsTheScreenCentredOnBlack) {
    constexpr int columns = 120, rows = 40;
    constexpr int left = (columns - 80) / 2 + 1, top = (rows - 25) / 2 + 1;  // 21, 8
    VlxiTerminal terminal(columns, rows);
    showrun::copyDemoShow(terminal.directory());
    terminal.start({"/SIM"});
    ASSERT_TRUE(terminal.waitForText(left + 69, top + 24, "Alt-Q Quit")) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitForText(left + 3, top + 2, "chase"));
    EXPECT_EQ(terminal.text(left, top, 19), "VLX Interface r1.05");
    int outsideDrawn = 0, insideNotBlack = 0;
    for (int row = 1; row <= rows; ++row)
        for (int column = 1; column <= columns; ++column) {
            CellLook look = terminal.cellLook(column, row);
            bool inside = column >= left && column < left + 80 && row >= top && row < top + 25;
            if (inside && (look.defaultBackground || look.backgroundIndex != 0)) ++insideNotBlack;
            if (!inside && (terminal.cellChar(column, row) != ' ' || !look.defaultBackground))
                ++outsideDrawn;
        }
    EXPECT_EQ(insideNotBlack, 0) << "cells of the screen not on the PC's black";
    EXPECT_EQ(outsideDrawn, 0) << "cells around the screen not the terminal's own\n"
                               << terminal.screenDump();
    EXPECT_GE(terminal.cursorRow(), top);
    EXPECT_LT(terminal.cursorRow(), top + 25);

    // Made larger still, it moves to the new middle.
    terminal.resize(100, 30);
    ASSERT_TRUE(terminal.waitForText(11 + 69, 3 + 24, "Alt-Q Quit")) << terminal.screenDump();
    EXPECT_EQ(terminal.text(11, 3, 19), "VLX Interface r1.05");
    EXPECT_EQ(terminal.trimmedRow(1), "");
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

// --- Too small -------------------------------------------------------------------------------

// The screen without the lamp mirror, which moves by itself.
std::string stillScreen(const VlxiTerminal& terminal) {
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += (row == 3 ? "" : terminal.rowText(row)) + "\n";
    for (int row = 3; row <= 22; ++row)
        screen += terminal.cellDosColour(2, row) == 15 ? 'W' : '.';  // the selected slot's number
    return screen;
}

TEST(TooSmallTerminal, IgnoresKeysWhileTheNoticeIsUp) {
    VlxiTerminal terminal;
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(2, 3) == 15; }));
    std::string before = stillScreen(terminal);

    terminal.resize(60, 20);
    ASSERT_TRUE(terminal.waitForText(1, 1, "vlxi needs a terminal of at least 80 x 25; this one"))
        << terminal.screenDump();
    // Each would change the show: another slot, the pattern deleted, every lamp inverted,
    // the editor, the rename prompt. Each is answered by the bell instead.
    // Quitting, too: one bell for the Alt key, though it is two characters. (Blackout and tap
    // act here as in every wait.)
    size_t mark = terminal.output().size();
    auto bells = [&] {
        const std::string& output = terminal.output();
        return std::count(output.begin() + static_cast<std::ptrdiff_t>(mark), output.end(), '\a');
    };
    terminal.pressArrow(Arrow::down);
    terminal.send("D");
    terminal.send(keys::f8);
    terminal.send("e");
    terminal.send("r");
    terminal.send(keys::alt('q'));
    ASSERT_TRUE(terminal.waitFor([&] { return bells() >= 6; }))
        << "not every key was answered by the bell";
    terminal.pump(300ms);
    EXPECT_EQ(bells(), 6) << "a bell for each key, and only one";
    EXPECT_TRUE(terminal.running());
    terminal.resize(80, 25);
    ASSERT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit")) << terminal.screenDump();
    EXPECT_EQ(stillScreen(terminal), before) << terminal.screenDump();

    // Large enough again, a key acts as ever.
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(2, 4) == 15; }))
        << terminal.screenDump();
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status) << terminal.screenDump();
    EXPECT_EQ(status->code, 0);
}

// --- Suspended -------------------------------------------------------------------------------

// Ctrl+Z under a shell with job control, the way a user suspends it, and fg. /OLA gives the
// program a window title of its own; a network of the test's own keeps it from any olad.
TEST(Suspend, GivesTheTitleAndTheTerminalBackAndTakesThemAgain) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a network namespace of its own (root)";
    VlxiTerminal terminal;
    showrun::copyDemoShow(terminal.directory());
    terminal.setEnvironment("PS1", "shell$ ");
    terminal.startProgram("/usr/bin/unshare", {"-n", "/bin/bash", "--norc", "--noprofile", "-i"});
    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.output().find("shell$ ") != std::string::npos;
    })) << terminal.screenDump();
    terminal.type(std::string("'") + VLXI_BINARY + "' /SIM /OLA\r");
    const std::string title = "\x1b]2;vlxi: DMX universe 1 waiting for olad\x07";
    const std::string saveTitle = "\x1b[22;2t", restoreTitle = "\x1b[23;2t";
    ASSERT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit")) << terminal.screenDump();
    ASSERT_TRUE(
        terminal.waitFor([&] { return terminal.output().find(title) != std::string::npos; }));
    ASSERT_TRUE(terminal.altScreen());

    size_t mark = terminal.output().size();
    auto since = [&](size_t at) { return terminal.output().substr(at); };
    terminal.send("\x1a");  // Ctrl+Z
    ASSERT_TRUE(terminal.waitFor([&] { return since(mark).find("Stopped") != std::string::npos; }))
        << "no job stopped: " << terminal.screenDump();
    EXPECT_NE(since(mark).find(restoreTitle), std::string::npos) << "the title was not given back";
    EXPECT_FALSE(terminal.altScreen()) << "the full screen was not left";

    mark = terminal.output().size();
    terminal.type("fg\r");
    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.altScreen() && terminal.text(70, 25, 10) == "Alt-Q Quit" &&
               since(mark).find(title) != std::string::npos;
    })) << terminal.screenDump();
    EXPECT_NE(since(mark).find(saveTitle + title), std::string::npos);
    EXPECT_EQ(terminal.text(4, 3, 5), "chase");
    // The keys work again.
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(2, 4) == 15; }))
        << terminal.screenDump();

    terminal.send(keys::alt('q'));
    ASSERT_TRUE(terminal.waitFor([&] { return !terminal.altScreen(); }));
    EXPECT_NE(since(mark).find(restoreTitle), std::string::npos);
    terminal.type("exit $?\r");
    auto status = terminal.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0) << "vlxi's exit status, as the shell saw it";
}

// Started where no shell could continue it (the session's only process group), Ctrl+Z stops
// nothing: the program gives the terminal back for a moment and goes on.
TEST(Suspend, WithoutJobControlGoesOn) {
    VlxiTerminal terminal;
    ASSERT_TRUE(startOnDemoShow(terminal)) << terminal.screenDump();
    terminal.send("\x1a");
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(2, 4) == 15; }))
        << terminal.screenDump();
    EXPECT_TRUE(terminal.altScreen());
    EXPECT_EQ(terminal.text(4, 3, 5), "chase");
    auto status = quitVlxi(terminal);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}
}  // namespace
