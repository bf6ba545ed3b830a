// F1 to F10: the direction keys on the playing tracks and the six step transformations.
#include "console/transformations.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/lamp_chain.h"
#include "live_support.h"
#include "platform/device/device.h"

using namespace live;

namespace {
// Each test starts from the state resetStartedMachine leaves, and several lean on it without
// saying so: the scroll and negative tests below need slot 1 to be selected, and the direction
// test needs a left track of 8 steps.
class Transformations : public ::testing::Test {
  protected:
    void SetUp() override { resetStartedMachine(); }
    void TearDown() override {
        // A tick handler is installed only where something has to play, so its removal depends on
        // the flag.
        if (handlerInstalled) removeTickHandler();
    }
};

// The worked values: old byte, after a mirror, after a rotation, after the complement.
struct Worked {
    // The rotation moves each bit one place up and carries bit 7 round to bit 0: 0x80 becomes 0x01
    // and 0xF0 becomes 0xE1. The mirror exchanges bit 0 with bit 7, bit 1 with bit 6 and so on.
    // 0x00 and 0xFF survive both unchanged, so only the complement shows on them.
    uint8_t old, mirrored, rotated, complemented;
};
const std::vector<Worked> worked = {
    {0x01, 0x80, 0x02, 0xFE}, {0x03, 0xC0, 0x06, 0xFC}, {0x80, 0x01, 0x01, 0x7F},
    {0x41, 0x82, 0x82, 0xBE}, {0xF0, 0x0F, 0xE1, 0x0F}, {0x00, 0x00, 0x00, 0xFF},
    {0xFF, 0xFF, 0xFF, 0x00},
};

// What becomes of one group's byte. The first four name a column of Worked; otherGroup stands for
// the old byte of the opposite group in the same step.
enum Column { unchanged, mirror, rotate, complement, otherGroup };

// otherOld counts for otherGroup alone, so the caller can pass it for every operation. unchanged
// has no case of its own and falls to the default.
uint8_t expected(const Worked& w, Column column, uint8_t otherOld) {
    switch (column) {
        case mirror:
            return w.mirrored;
        case rotate:
            return w.rotated;
        case complement:
            return w.complemented;
        case otherGroup:
            return otherOld;
        default:
            return w.old;
    }
}

struct Operation {
    const char* name;
    void (*run)();
    // The change expected of each group, looked up separately, so an operation on one group must
    // also prove that it left the other alone.
    Column left, right;
};
// swapLeft and swapRight mirror the lamps inside one group; only swapLeftRight exchanges the two
// groups.
const std::vector<Operation> operations = {
    {"swapLeft", swapLeft, mirror, unchanged},
    {"swapRight", swapRight, unchanged, mirror},
    {"swapLeftRight", swapLeftRight, otherGroup, otherGroup},
    {"makeNegative", makeNegative, complement, complement},
    {"scrollLeft", scrollLeft, rotate, unchanged},
    {"scrollRight", scrollRight, unchanged, rotate},
};
}  // namespace

TEST_F(Transformations, EveryOperationGivesTheWorkedValuesAndTouchesNothingElse) {
    const int n = static_cast<int>(worked.size());
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // SetUp runs once per test, not once per operation, so the machine is reset here or the
        // second operation would work on what the first one left.
        resetStartedMachine();
        // Step i holds the worked byte i on the left and byte i + 3 on the right.
        std::vector<PatternStep> steps;
        // The seven worked bytes are all different, so the shift by 3 puts unequal bytes on the
        // two sides of every step. Step 0 becomes {0x01, 0x41}; with equal bytes an exchange of
        // the groups could not be seen.
        for (int i = 0; i < n; ++i) steps.push_back({worked[i].old, worked[(i + 3) % n].old});
        selectedSlot = 4;
        setPattern(4, steps);
        // Steps are stored from index 1, so the pattern fills 1 to n and n + 1 is the first place
        // beyond count.
        slotTable[4].steps[n + 1] = {0x5A, 0xA5};  // beyond count: never touched
        // Cleared after setPattern, so that an operation raising the flag would show.
        slotTable[4].modified = 0;
        // The tracks come from slot 2 while slot 4 is selected, which keeps what plays apart from
        // what is edited.
        loadSlotIntoTracks(slotTable[2], leftTrack, rightTrack);
        activeSlot = 2;
        uint16_t trackBefore = leftTrack.steps[1];

        op.run();

        for (int i = 0; i < n; ++i) {
            const Worked& l = worked[i];
            const Worked& r = worked[(i + 3) % n];
            // For swapLeftRight the first stored step goes from {0x01, 0x41} to {0x41, 0x01}: each
            // side is compared with the other side's old byte.
            EXPECT_EQ(slotTable[4].steps[i + 1].left, expected(l, op.left, r.old)) << "step " << i;
            EXPECT_EQ(slotTable[4].steps[i + 1].right, expected(r, op.right, l.old))
                << "step " << i;
        }
        EXPECT_EQ(slotTable[4].steps[n + 1], (PatternStep{0x5A, 0xA5}));
        EXPECT_EQ(slotTable[4].count, n);
        EXPECT_EQ(slotTable[4].modified, 0);
        EXPECT_EQ(activeSlot, 2);
        EXPECT_EQ(leftTrack.steps[1], trackBefore) << "the tracks are not reloaded";
    }
}

TEST_F(Transformations, RepeatingAnOperationComesBackToEveryStep) {
    struct Cycle {
        const char* name;
        void (*run)();
        // Runs needed to return to the start: 2 for an operation that is its own inverse, 8 for a
        // rotation of eight bits by one.
        int length;
    };
    const std::vector<Cycle> cycles = {
        {"F5", swapLeft, 2},     {"F6", swapRight, 2},  {"F7", swapLeftRight, 2},
        {"F8", makeNegative, 2}, {"F9", scrollLeft, 8}, {"F10", scrollRight, 8},
    };
    const std::vector<PatternStep> original = numberedSteps(255);
    for (const Cycle& cycle : cycles) {
        SCOPED_TRACE(cycle.name);
        setPattern(7, original);
        selectedSlot = 7;
        // One run short of the full cycle, the pattern must differ each time; for F9 that is seven
        // checks before the eighth run restores it.
        for (int i = 1; i < cycle.length; ++i) {
            cycle.run();
            EXPECT_NE(patternOf(7), original) << "after " << i;
        }
        cycle.run();
        EXPECT_EQ(patternOf(7), original);
    }
}

TEST_F(Transformations, ScrollLeftMovesAChaserOnePlaceAndWrapsLampSeven) {
    std::vector<PatternStep> chaser, moved;
    for (int bit = 0; bit < 8; ++bit) {
        chaser.push_back({static_cast<uint8_t>(1 << bit), 0x11});
        // The modulo is the wrap: lamp 7 (0x80) moves to lamp 0 (0x01). The right byte stays 0x11
        // throughout.
        moved.push_back({static_cast<uint8_t>(1 << ((bit + 1) % 8)), 0x11});
    }
    setPattern(1, chaser);
    scrollLeft();
    EXPECT_EQ(patternOf(1), moved);
}

TEST_F(Transformations, NegativeOfDarkAndFullSwapsThem) {
    setPattern(1, {{0x00, 0xFF}});
    makeNegative();
    EXPECT_EQ(patternOf(1), (std::vector<PatternStep>{{0xFF, 0x00}}));
}

TEST_F(Transformations, AnEmptySlotKeepsItsStoredStepAndTheLiveSlotsWorkLikeAnyOther) {
    setPattern(5, {{0x01, 0x02}});
    // The count is cleared only after setPattern has stored the step, so step 1 still holds bytes
    // that now lie beyond count.
    slotTable[5].count = 0;
    selectedSlot = 5;
    for (const Operation& op : operations) op.run();
    EXPECT_EQ(slotTable[5].steps[1], (PatternStep{0x01, 0x02}));
    EXPECT_EQ(slotTable[5].count, 0);

    for (uint8_t slot : {randomSlot, manualSlot}) {
        selectedSlot = slot;
        // The count is not set here, so a live slot must already count at least one step for the
        // two mirrors to reach this one.
        slotTable[slot].steps[1] = {0x01, 0x80};
        swapLeft();
        swapRight();
        EXPECT_EQ(slotTable[slot].steps[1], (PatternStep{0x80, 0x01})) << int(slot);
    }
}

// The view is drawn over whatever stood in the boxes: rows beyond count come out blank.
TEST_F(Transformations, StepTransformationsRedrawTheViewAlsoForAnEmptySlot) {
    setPattern(6, {{0x01, 0x00}});
    slotTable[6].count = 0;
    selectedSlot = 6;
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        // Column 40 lies inside the 21 columns read back from column 36, so a row the redraw
        // skipped would still show its X.
        for (int row = 8; row <= 22; ++row) writeTextCell(40, row, {'X', 8});
        op.run();
        for (int row = 8; row <= 22; ++row)
            EXPECT_EQ(screenText(36, row, 21), std::string(21, ' '));
    }

    setPattern(randomSlot, {{0x01, 0x00}});
    selectedSlot = randomSlot;
    writeTextCell(40, 8, {'X', 8});
    // The mirror turns 0x01 into 0x80. Lamps 0 to 7 stand in columns 40 to 47, so the lit glyph
    // moves from column 40 to column 47.
    swapLeft();
    EXPECT_EQ(screenText(36, 8, 3), "  1");
    EXPECT_EQ(readTextCell(47, 8).character, litGlyph) << "lamp 7 of the left group, now lit";
    EXPECT_EQ(readTextCell(40, 8).character, unlitGlyph);
}

TEST_F(Transformations, DirectionKeysSetAndReverseTheFlagsAndShowTheSigns) {
    struct Case {
        const char* keys;
        // Run in the order listed. F2 then F1 takes both flags from 1 to 0 and back to 1.
        std::vector<void (*)()> run;
        uint8_t startLeft, startRight, left, right;
    };
    const std::vector<Case> cases = {
        {"F1 from both back", {bothUp}, 0, 0, 1, 1},
        {"F1 from mixed", {bothUp}, 0, 1, 1, 1},
        {"F2", {invertDirections}, 1, 0, 0, 1},
        {"F2 twice", {invertDirections, invertDirections}, 1, 0, 1, 0},
        {"F3", {invertLeftDirection}, 1, 1, 0, 1},
        {"F4", {invertRightDirection}, 1, 1, 1, 0},
        {"F3 then F4", {invertLeftDirection, invertRightDirection}, 0, 1, 1, 0},
        {"F2 then F1", {invertDirections, bothUp}, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        leftTrack.direction = c.startLeft;
        rightTrack.direction = c.startRight;
        // Two different positions, so that a restart or an exchange of the tracks would be
        // noticed.
        leftTrack.position = 3;
        rightTrack.position = 6;
        for (auto run : c.run) run();
        EXPECT_EQ(leftTrack.direction, c.left);
        EXPECT_EQ(rightTrack.direction, c.right);
        EXPECT_EQ(leftTrack.position, 3);
        EXPECT_EQ(rightTrack.position, 6);
        EXPECT_EQ(leftTrack.count, 8);
        EXPECT_EQ(screenText(60, 3, 1), c.left ? "+" : "-");
        EXPECT_EQ(screenText(78, 3, 1), c.right ? "+" : "-");
    }
}

// Each step holds its own number in both groups, so the lamp bytes tell which step each track has
// just sent.
TEST_F(Transformations, F3OnAPlayingTrackReversesTheLeftGroupWhereItStands) {
    std::vector<PatternStep> steps;
    for (int i = 1; i <= 8; ++i)
        steps.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    setPattern(1, steps);
    loadSlotIntoTracks(slotTable[1], leftTrack, rightTrack);
    devicePort = monoPort;
    attachDevice(monoPort);
    installTickHandler();
    stepDelay = 1;

    // With stepDelay at 1 every tick sends one step, and the lamps are read after each.
    auto play = [](int playbackSteps) {
        std::vector<std::pair<int, int>> lamps;
        for (int i = 0; i < playbackSteps; ++i) {
            deliverTicks(1);
            lamps.push_back({fakeChain().lamps[1], fakeChain().lamps[2]});
        }
        return lamps;
    };
    play(4);  // steps 1 to 4 sent
    // position names the step to be sent next, not the last one sent.
    ASSERT_EQ(leftTrack.position, 5);

    invertLeftDirection();
    // The reversal skips and repeats nothing: the left track still sends step 5, then goes down to
    // 1 and wraps to 8, while the right track goes on up and wraps from 8 to 1.
    EXPECT_EQ(play(7), (std::vector<std::pair<int, int>>{
                           {5, 5}, {4, 6}, {3, 7}, {2, 8}, {1, 1}, {8, 2}, {7, 3}}));
}

// Through the main loop: the keys act on the selected slot, never on what plays.
TEST_F(Transformations, FunctionKeysInTheMainLoopChangeTheSelectedSlotOnly) {
    ScratchDirectory directory;
    setPattern(1, {{0x01, 0x10}});
    setPattern(2, {{0x03, 0x30}, {0x0F, 0xF0}});
    slotTable[1].name = "PLAYS";
    // All keys are queued before the loop starts and are taken in this order; Alt+Q has to come
    // last, since it ends the loop.
    typeKey(escape);  // "Program not found"
    typeKey(enter);   // slot 1 plays
    typeExtended(downArrow);
    typeExtended(f8);
    typeExtended(f7);
    typeExtended(f1);
    typeExtended(altQ);
    runMainLoop();
    // F8 makes {0x03, 0x30} into {0xFC, 0xCF} and F7 exchanges the sides. The second step, {0x0F,
    // 0xF0}, comes back to itself because its two bytes are each other's complement.
    EXPECT_EQ(patternOf(2), (std::vector<PatternStep>{{0xCF, 0xFC}, {0x0F, 0xF0}}));
    EXPECT_EQ(patternOf(1), (std::vector<PatternStep>{{0x01, 0x10}}));
    EXPECT_EQ(activeSlot, 1);
    EXPECT_EQ(leftTrack.steps[1], 0x01);
    EXPECT_EQ(rightTrack.steps[1], 0x10);
    EXPECT_EQ(leftTrack.count, 1);
}
