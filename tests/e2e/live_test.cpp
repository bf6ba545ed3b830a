// A short live session in the real binary: direction and step keys on a playing pattern, random
// and manual mode, and the editor building a pattern that Save writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/device/chain.h"
#include "tests/support/harness.h"

namespace {
// The pattern in slot 1 at start: three steps of two lamps per group, none a single lamp, so the
// built-in chaser's frames are told apart in a trace.
const std::string chaseFile = "3 3 192 12 48 48 12 ";
const uint8_t chaseLeft[3] = {0x03, 0x0C, 0x30}, chaseRight[3] = {0xC0, 0x30, 0x0C};

std::string viewRow(int step, uint8_t left, uint8_t right) {
    std::string number = std::to_string(step);
    return std::string(3 - number.size(), ' ') + number + " " + lampGlyphs(left) + " " +
           lampGlyphs(right);
}

class LiveSession : public ::testing::Test {
  protected:
    void SetUp() override {
        terminal.writeFile("DEFAULT.VSQ", "1 \r\n1\r\nchase\r\n");
        terminal.writeFile("CHASE.VLX", chaseFile);
        ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/TRACE=wire.trace"})) << terminal.screenDump();
        ASSERT_TRUE(terminal.waitForText(40, 3, "chase   ")) << terminal.screenDump();
    }
    bool mirrorShows(uint8_t left, uint8_t right) {
        return terminal.waitFor([&] {
            return terminal.text(61, 3, 8) == lampGlyphs(left) &&
                   terminal.text(70, 3, 8) == lampGlyphs(right);
        });
    }
    bool selected(int slot) {
        return terminal.waitFor([&] { return terminal.cellDosColour(2, slot + 2) == 15; });
    }
    bool viewRowIs(int row, const std::string& text) {
        return terminal.waitFor([&] { return terminal.text(36, row, 21) == text; });
    }
    // The lamp bytes sent to one unit, in order, as the chain decodes the trace.
    std::vector<uint8_t> framesFor(int address) {
        auto trace = terminal.readFile("wire.trace");
        EXPECT_TRUE(trace) << "no trace";
        LampChain chain;
        resetChain(chain);
        std::vector<uint8_t> bytes;
        for (char byte : trace.value_or("")) {
            ChainFrame frame{};
            if (feedChain(chain, static_cast<uint8_t>(byte), &frame) && frame.address == address)
                bytes.push_back(frame.lampByte);
        }
        EXPECT_EQ(chain.framingErrors, 0u);
        return bytes;
    }
    // Slot 19, the random pattern, played with a step every tick.
    void playRandomAtEveryTick() {
        terminal.pressArrow(Arrow::up);
        terminal.pressArrow(Arrow::up);
        ASSERT_TRUE(selected(19));
        terminal.send(keys::enter);
        ASSERT_TRUE(terminal.waitForText(40, 3, "Random  ")) << terminal.screenDump();
        for (int i = 0; i < 8; ++i) terminal.send(keys::pageDown);
        ASSERT_TRUE(terminal.waitForText(52, 3, "  14"));
    }
    void quit() {
        auto status = quitVlxi(terminal);
        ASSERT_TRUE(status) << terminal.screenDump();
        EXPECT_EQ(status->code, 0);
    }
    VlxiTerminal terminal;
};

// Positions of the chase's bytes in a frame sequence; bytes of other patterns are left out.
std::vector<int> chasePositions(const std::vector<uint8_t>& bytes, const uint8_t (&steps)[3]) {
    std::vector<int> positions;
    for (uint8_t byte : bytes) {
        auto found = std::find(std::begin(steps), std::end(steps), byte);
        if (found != std::end(steps)) positions.push_back(static_cast<int>(found - steps));
    }
    return positions;
}

TEST_F(LiveSession, F3TurnsTheLeftGroupBackAndTheRightGoesOn) {
    for (int i = 0; i < 4; ++i) terminal.send(keys::pageDown);  // shorter steps
    ASSERT_TRUE(terminal.waitForText(52, 3, "  69"));
    ASSERT_TRUE(mirrorShows(chaseLeft[1], chaseRight[1])) << terminal.screenDump();
    terminal.send(keys::f3);
    ASSERT_TRUE(terminal.waitForText(60, 3, "-")) << terminal.screenDump();
    EXPECT_EQ(terminal.text(78, 3, 1), "+");
    for (int step : {2, 1, 0, 2}) {
        EXPECT_TRUE(terminal.waitFor(
            [&] { return terminal.text(61, 3, 8) == lampGlyphs(chaseLeft[step]); }));
    }
    quit();

    // On the wire: the left unit goes forward, turns once and goes back; the right one never turns.
    auto left = chasePositions(framesFor(1), chaseLeft);
    auto right = chasePositions(framesFor(2), chaseRight);
    ASSERT_GE(left.size(), 6u);
    size_t turn = 0;
    while (turn + 1 < left.size() && left[turn + 1] == (left[turn] + 1) % 3) ++turn;
    EXPECT_GT(turn, 0u) << "never went forward";
    EXPECT_LT(turn + 3, left.size()) << "did not go back for long";
    for (size_t i = turn; i + 1 < left.size(); ++i)
        EXPECT_EQ(left[i + 1], (left[i] + 2) % 3) << "left frame " << i + 1 << " after the turn";
    for (size_t i = 0; i + 1 < right.size(); ++i)
        EXPECT_EQ(right[i + 1], (right[i] + 1) % 3) << "right frame " << i + 1;
}

TEST_F(LiveSession, F8InvertsTheSlotAndTheLampsFollowOnlyAfterEnter) {
    terminal.send(keys::f8);
    for (int step = 1; step <= 3; ++step) {
        EXPECT_TRUE(viewRowIs(
            7 + step, viewRow(step, ~chaseLeft[step - 1] & 0xFF, ~chaseRight[step - 1] & 0xFF)))
            << terminal.screenDump();
    }
    // Still the copy loaded at start.
    EXPECT_TRUE(mirrorShows(chaseLeft[2], chaseRight[2])) << terminal.screenDump();
    terminal.send(keys::enter);
    EXPECT_TRUE(mirrorShows(~chaseLeft[1] & 0xFF, ~chaseRight[1] & 0xFF)) << terminal.screenDump();
    quit();
    EXPECT_EQ(terminal.readFile("CHASE.VLX"), chaseFile) << "F8 changes memory, not the file";
}

TEST_F(LiveSession, RandomModeLightsMoreLampsAfterNine) {
    ASSERT_NO_FATAL_FAILURE(playRandomAtEveryTick());

    // The share of lit lamps over successive pictures of the mirror.
    auto litShare = [&](int pictures) {
        std::string last;
        int seen = 0, lit = 0;
        bool enough = terminal.waitFor([&] {
            std::string mirror = terminal.text(61, 3, 8) + terminal.text(70, 3, 8);
            if (mirror != last && mirror.find_first_not_of("\x01\xFA") == std::string::npos) {
                last = mirror;
                ++seen;
                lit += static_cast<int>(std::count(mirror.begin(), mirror.end(), '\x01'));
            }
            return seen >= pictures;
        });
        EXPECT_TRUE(enough) << "the random lamps did not change\n" << terminal.screenDump();
        return seen ? lit / (16.0 * seen) : 0.0;
    };
    double atThree = litShare(30);
    EXPECT_LT(atThree, 0.55) << "coefficient 3 lights about 30 %";
    EXPECT_GT(atThree, 0.1);
    terminal.send("9");
    double atNine = litShare(40);  // the first few may still be from before the key
    EXPECT_GT(atNine, 0.7) << "coefficient 9 lights about 90 %";
    quit();
}

// The speed key's wait reads its key and draws nothing, though a step in it asks the
// foreground for the next draw: once the wait is over, random mode goes on drawing by itself.
TEST_F(LiveSession, RandomModeGoesOnAfterAWaitThatDrawsNothing) {
    ASSERT_NO_FATAL_FAILURE(playRandomAtEveryTick());
    terminal.send(keys::alt('s'));
    terminal.pump(std::chrono::milliseconds(300));  // some 20 steps while the key is awaited
    terminal.send("4");                             // the rate it has
    std::string last;
    int pictures = 0;
    EXPECT_TRUE(terminal.waitFor([&] {
        std::string mirror = terminal.text(61, 3, 8) + terminal.text(70, 3, 8);
        if (mirror != last) {
            last = mirror;
            ++pictures;
        }
        return pictures >= 20;
    })) << "random mode stood still after the wait\n"
        << terminal.screenDump();
    quit();
}

TEST_F(LiveSession, ManualModeTogglesLampsUntilDownLeavesIt) {
    terminal.pressArrow(Arrow::up);
    ASSERT_TRUE(selected(20));
    terminal.send(keys::enter);
    ASSERT_TRUE(terminal.waitForText(40, 3, "Manual  ")) << terminal.screenDump();
    EXPECT_TRUE(viewRowIs(8, viewRow(1, 0, 0)));
    EXPECT_TRUE(mirrorShows(0, 0));

    struct Press {
        const char* key;
        uint8_t left, right;
    };
    const Press presses[] = {
        {"q", 0x01, 0x00},  // left lamp 0
        {"K", 0x01, 0x80},  // right lamp 7
        {"y", 0x00, 0x80},  // lamp 0 of both, off because the left one was on
        {",", 0x80, 0x80},  // lamp 7 of both, on because the left one was off
        {"s", 0x80, 0x82},  // a lamp key here, not Save
    };
    for (const auto& press : presses) {
        terminal.send(press.key);
        EXPECT_TRUE(viewRowIs(8, viewRow(1, press.left, press.right)))
            << "after " << press.key << "\n"
            << terminal.screenDump();
        EXPECT_TRUE(mirrorShows(press.left, press.right)) << terminal.screenDump();
    }
    EXPECT_TRUE(terminal.fileNames() ==
                (std::vector<std::string>{"CHASE.VLX", "DEFAULT.VSQ", "wire.trace"}));

    terminal.send(keys::alt('q'));  // no way out in manual mode
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(selected(1)) << "Alt+Q ended manual mode's program\n" << terminal.screenDump();
    EXPECT_TRUE(terminal.running());
    EXPECT_EQ(terminal.text(40, 3, 8), "Manual  ");
    EXPECT_TRUE(mirrorShows(0x80, 0x82)) << "the last manual step goes on playing";
    quit();
}

TEST_F(LiveSession, EditorBuildsAThreeStepPatternThatSaveWrites) {
    terminal.pressArrow(Arrow::down);
    ASSERT_TRUE(selected(2));
    terminal.send("e");
    ASSERT_TRUE(terminal.waitFor([&] {
        return terminal.trimmedRow(25) == "Edit Pattern" + std::string(64, ' ') + "Esc";
    })) << terminal.screenDump();
    for (int column = 77; column <= 79; ++column) EXPECT_EQ(terminal.cellDosColour(column, 25), 14);
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(38, 8) == 15; }));

    terminal.send("q");  // step 1: left lamp 0
    terminal.send(keys::enter);
    terminal.send("w");  // step 2: left lamp 1
    terminal.send(keys::enter);
    terminal.send("e");  // step 3: left lamp 2 ("e" is a lamp key in the editor)
    EXPECT_TRUE(viewRowIs(10, viewRow(3, 0x04, 0))) << terminal.screenDump();
    EXPECT_TRUE(viewRowIs(8, viewRow(1, 0x01, 0)));
    EXPECT_TRUE(viewRowIs(9, viewRow(2, 0x02, 0)));
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(38, 10) == 15; }))
        << "the cursor's step number is white";
    EXPECT_EQ(terminal.cellDosColour(38, 8), 8);

    terminal.send(keys::esc);
    ASSERT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit")) << terminal.screenDump();
    EXPECT_TRUE(terminal.waitFor([&] { return terminal.cellDosColour(38, 10) == 8; }));
    EXPECT_EQ(terminal.text(40, 3, 8), "chase   ") << "editing starts nothing";

    terminal.send("s");
    ASSERT_TRUE(terminal.waitFor([&] { return terminal.trimmedRow(24) == "Pattern name:"; }))
        << terminal.screenDump();
    terminal.type("steps\r");
    EXPECT_TRUE(terminal.waitFor([&] {
        return terminal.readFile("STEPS.VLX") == "3 1 0 2 0 4 0 ";
    })) << terminal.readFile("STEPS.VLX").value_or("(none)");
    quit();
}
}  // namespace
