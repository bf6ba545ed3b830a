// Random mode, manual mode and the 24 lamp keys.
#include "console/live_modes.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <vector>

#include "engine/lamp_chain.h"
#include "live_support.h"
#include "platform/device/device.h"
#include "platform/remote/remote_commands.h"

using namespace live;

namespace {
class LiveModes : public ::testing::Test {
  protected:
    void SetUp() override { resetStartedMachine(); }
    void TearDown() override {
        if (handlerInstalled) removeTickHandler();
    }
    ScratchDirectory directory;  // no DEFAULT.VSQ: the loop starts on "Program not found"
};

// The sixteen draws 0 .. 9, 0 .. 5: left bits take draws 0 .. 7, right bits draws 8 .. 15.
const std::vector<uint16_t> rampDraws = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5};

PatternStep& manualStep() {
    return slotTable[manualSlot].steps[1];
}
PatternStep& randomStepBytes() {
    return slotTable[randomSlot].steps[1];
}
PatternStep trackStepOne() {
    return {leftTrack.steps[1], rightTrack.steps[1]};
}
}  // namespace

TEST_F(LiveModes, LampKeysSwitchTheirLampAndTheBothGroupKeysFollowTheLeftGroup) {
    struct Case {
        uint8_t character;
        PatternStep before, after;
    };
    const std::vector<Case> cases = {
        {'Q', {0x00, 0x00}, {0x01, 0x00}},
        {'W', {0x00, 0x00}, {0x02, 0x00}},
        {'E', {0x00, 0x00}, {0x04, 0x00}},
        {'R', {0x00, 0x00}, {0x08, 0x00}},
        {'T', {0x00, 0x00}, {0x10, 0x00}},
        {'Z', {0x00, 0x00}, {0x20, 0x00}},
        {'U', {0x00, 0x00}, {0x40, 0x00}},
        {'I', {0x00, 0x00}, {0x80, 0x00}},
        {'A', {0x00, 0x00}, {0x00, 0x01}},
        {'S', {0x00, 0x00}, {0x00, 0x02}},
        {'D', {0x00, 0x00}, {0x00, 0x04}},
        {'F', {0x00, 0x00}, {0x00, 0x08}},
        {'G', {0x00, 0x00}, {0x00, 0x10}},
        {'H', {0x00, 0x00}, {0x00, 0x20}},
        {'J', {0x00, 0x00}, {0x00, 0x40}},
        {'K', {0x00, 0x00}, {0x00, 0x80}},
        {'Y', {0x00, 0x00}, {0x01, 0x01}},
        {'X', {0x00, 0x00}, {0x02, 0x02}},
        {'C', {0x00, 0x00}, {0x04, 0x04}},
        {'V', {0x00, 0x00}, {0x08, 0x08}},
        {'B', {0x00, 0x00}, {0x10, 0x10}},
        {'N', {0x00, 0x00}, {0x20, 0x20}},
        {'M', {0x00, 0x00}, {0x40, 0x40}},
        {',', {0x00, 0x00}, {0x80, 0x80}},
        // Toggling back, other lamps untouched.
        {'Q', {0xFF, 0xFF}, {0xFE, 0xFF}},
        {'K', {0xFF, 0xFF}, {0xFF, 0x7F}},
        // Both groups: the left bit decides, whatever the right one says.
        {'Y', {0x01, 0x00}, {0x00, 0x00}},
        {'Y', {0x00, 0x01}, {0x01, 0x01}},
        {'Y', {0x01, 0x01}, {0x00, 0x00}},
        {',', {0x80, 0x7F}, {0x00, 0x7F}},
        {',', {0x7F, 0x80}, {0xFF, 0x80}},
        {'M', {0xBF, 0xFF}, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        PatternStep step = c.before;
        EXPECT_TRUE(applyLampKey(c.character, step)) << c.character;
        EXPECT_EQ(step, c.after) << c.character << " on " << c.before;
    }
    for (int other : std::vector<int>{'O', 'P', 'L', '0', '9', '.', 'q', 13, 27, 0, 245, 255}) {
        PatternStep step = {0x5A, 0xA5};
        EXPECT_FALSE(applyLampKey(static_cast<uint8_t>(other), step)) << other;
        EXPECT_EQ(step, (PatternStep{0x5A, 0xA5})) << other;
    }
}

// A remote's "lamp N" is the key that toggles lamp N: 1-8 the left group, 9-16 the right.
TEST_F(LiveModes, TheRemoteLampsAreTheLampKeysOfTheirLamp) {
    for (uint8_t lamp = 1; lamp <= 16; ++lamp) {
        PatternStep step = {0, 0};
        ASSERT_TRUE(applyLampKey(manualLampKey(lamp), step)) << int(lamp);
        uint16_t lit = static_cast<uint16_t>(step.left | step.right << 8);
        EXPECT_EQ(lit, 1u << (lamp - 1)) << int(lamp);
    }
    EXPECT_EQ(manualLampKey(0), 0);
    EXPECT_EQ(manualLampKey(17), 0);
}

TEST_F(LiveModes, UpCaseChangesOnlyTheSmallLetters) {
    const std::vector<std::pair<uint8_t, uint8_t>> cases = {
        {'a', 'A'}, {'q', 'Q'}, {'z', 'Z'}, {'A', 'A'},   {'`', '`'},
        {'{', '{'}, {',', ','}, {0, 0},     {0x84, 0x84}, {255, 255},
    };
    for (auto [in, out] : cases) EXPECT_EQ(upCase(in), out) << int(in);
}

TEST_F(LiveModes, StartingRandomModeReseedsFromTheClockAndSetsCoefficientThree) {
    manualMode = 1;
    selectedSlot = randomSlot;
    randomCoefficient = 9;
    setTimeOfDay(4321987);
    startRandomMode();
    EXPECT_EQ(lastRandomSeed(), 4321987u);
    EXPECT_EQ(randomMode, 1);
    EXPECT_EQ(manualMode, 0);
    EXPECT_EQ(randomCoefficient, 3);
    EXPECT_EQ(activeSlot, randomSlot);
}

TEST_F(LiveModes, RandomStepLightsExactlyTheDrawsTheCoefficientReaches) {
    struct Pass {
        uint8_t key;
        uint8_t coefficient;
        PatternStep lamps;
    };
    // Coefficient 3 lights draws 7 to 9, 1 draw 9 only, 9 every draw but 0.
    const std::vector<Pass> passes = {
        {noKey, 3, {0x80, 0x03}}, {'1', 1, {0x00, 0x02}}, {'9', 9, {0xFE, 0xFB}},
        {'0', 9, {0xFE, 0xFB}},   {'x', 9, {0xFE, 0xFB}}, {'3', 3, {0x80, 0x03}},
    };
    selectedSlot = randomSlot;
    startRandomMode();
    slotTable[randomSlot].count = 1;
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.key);
        scriptRandom(rampDraws);
        leftTrack.direction = 0;
        leftTrack.position = 4;
        randomStep(pass.key);
        EXPECT_EQ(randomCoefficient, pass.coefficient);
        EXPECT_EQ(randomStepBytes(), pass.lamps);
        EXPECT_EQ(trackStepOne(), pass.lamps) << "slot 19 is reloaded";
        EXPECT_EQ(leftTrack.count, 1);
        EXPECT_EQ(leftTrack.position, 1);
        EXPECT_EQ(leftTrack.direction, 1);
    }
}

TEST_F(LiveModes, WithRandomModeOffTheStepDoesNothingAndDrawsNothing) {
    randomStepBytes() = {0x12, 0x34};
    scriptRandom(rampDraws);
    randomStep('9');
    EXPECT_EQ(randomCoefficient, 3);
    EXPECT_EQ(randomStepBytes(), (PatternStep{0x12, 0x34}));
    EXPECT_EQ(leftTrack.count, 8) << "the built-in chaser stays loaded";

    selectedSlot = randomSlot;
    startRandomMode();
    randomStep(noKey);
    EXPECT_EQ(randomStepBytes(), (PatternStep{0x80, 0x03})) << "the scripted draws were all left";
}

// Over many playback steps the lamps are lit in the share the coefficient gives.
TEST_F(LiveModes, TheShareOfLitLampsFollowsTheCoefficientOverManyPasses) {
    devicePort = monoPort;
    attachDevice(monoPort);
    installTickHandler();
    stepDelay = 1;
    typeKey(escape);
    typeExtended(upArrow);
    typeExtended(upArrow);
    typeKey(enter);  // slot 19

    const int passesPerPhase = 2000;
    const std::vector<uint8_t> phaseKeys = {'9', '1'};
    std::vector<double> shares;
    int passes = 0, lit = 0;
    setIdleHook([&] {
        if (shares.size() > phaseKeys.size()) return;
        deliverTicks(1);  // one playback step of the random step loaded last
        lit += std::popcount(static_cast<unsigned>(fakeChain().lamps[1])) +
               std::popcount(static_cast<unsigned>(fakeChain().lamps[2]));
        if (++passes < passesPerPhase) return;
        shares.push_back(lit / (16.0 * passes));
        passes = lit = 0;
        if (shares.size() <= phaseKeys.size())
            typeKey(phaseKeys[shares.size() - 1]);
        else
            typeExtended(altQ);
    });
    runMainLoop();
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_NEAR(shares[0], 0.3, 0.05);
    EXPECT_NEAR(shares[1], 0.9, 0.05);
    EXPECT_NEAR(shares[2], 0.1, 0.05);
    EXPECT_EQ(randomMode, 1);
    EXPECT_EQ(activeSlot, randomSlot);
}

// Random mode at the fastest rate, a step on every tick of about 1 ms, with the lamp states
// read from the chain after each tick.
class RandomModeAtSpeed : public LiveModes {
  protected:
    void SetUp() override {
        LiveModes::SetUp();
        devicePort = monoPort;
        attachDevice(monoPort);
        installTickHandler();
        speedFactor = 52;
        setTimerRate();
        stepDelay = 1;
        selectedSlot = randomSlot;
        startRandomMode();
        loadSlotIntoTracks(slotTable[randomSlot], leftTrack, rightTrack);  // as Enter does
    }
    // One playback step; what the lamps show afterwards.
    uint16_t stepAndRead() {
        deliverTicks(1);
        return static_cast<uint16_t>(fakeChain().lamps[2] << 8 | fakeChain().lamps[1]);
    }
};

// The sixteen draws that make a step of these lamps at coefficient 9 (a draw of 1 or more
// lights its lamp): left bit 0 first, the right byte in the high half.
std::vector<uint16_t> drawsFor(uint16_t lamps) {
    std::vector<uint16_t> draws;
    for (int bit = 0; bit < 16; ++bit) draws.push_back(lamps >> bit & 1 ? 9 : 0);
    return draws;
}

// A foreground that misses passes (busy drawing, not scheduled) still leaves every step a
// fresh draw: the steps it drew ahead stand in. Every draw is a different step here, so a step
// sent twice shows as a value seen twice.
TEST_F(RandomModeAtSpeed, NoStepIsSentTwiceWhenTheForegroundMissesPasses) {
    randomCoefficient = 9;
    const int drawnSteps = 4000;
    std::vector<uint16_t> draws;
    for (int value = 1; value <= drawnSteps; ++value) {
        std::vector<uint16_t> step = drawsFor(static_cast<uint16_t>(value));
        draws.insert(draws.end(), step.begin(), step.end());
    }
    scriptRandom(draws);
    // Steps between two passes, up to one loaded step and a full reserve (about 16 ms).
    const std::vector<int> ticksPerPass = {1, 2, 1, 3, 16, 1, 5, 8, 1, 1, 15, 2, 4, 16, 7};
    std::set<uint16_t> sent;
    int steps = 0;
    for (int round = 0; round < 20; ++round)
        for (int ticks : ticksPerPass) {
            randomStep(noKey);
            for (int i = 0; i < ticks; ++i) {
                uint16_t lamps = stepAndRead();
                ++steps;
                ASSERT_GE(lamps, 1);
                ASSERT_LE(lamps, drawnSteps) << "the scripted draws ran out";
                ASSERT_TRUE(sent.insert(lamps).second)
                    << "step " << steps << " sent " << lamps << " again, " << ticks
                    << " steps after the pass";
            }
        }
    EXPECT_EQ(static_cast<int>(sent.size()), steps);
}

// The tick asks for the foreground when the step it sends was the loaded one (the next draw is
// due), never for a step of another slot, and not again while the foreground does not draw (in
// a name prompt, say): an idle foreground is not woken by the ticks.
TEST_F(RandomModeAtSpeed, TheTickAsksForTheForegroundOnlyForTheNextDraw) {
    struct Case {
        const char* what;
        bool random;
        int ticksPerPass;  // 0: no pass at all
        int expectedWakes;
    };
    const int ticks = 480;
    const std::vector<Case> cases = {
        {"random, a pass after every step", true, 1, ticks},
        {"random, a pass after every third step", true, 3, ticks / 3},
        {"random, no passes", true, 0, 1},
        {"another slot playing", false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        randomMode = c.random ? 1 : 0;
        if (c.random) randomStep(noKey);
        int before = keyTestWakes();
        for (int i = 0; i < ticks; ++i) {
            if (c.ticksPerPass > 0 && i > 0 && i % c.ticksPerPass == 0) randomStep(noKey);
            deliverTicks(1);
        }
        EXPECT_EQ(keyTestWakes() - before, c.expectedWakes);
    }
}

// What the key test is told before it sleeps: random mode owes a draw from the step that sent
// the loaded random step until the next pass draws, however many steps come in between (a pass
// of a wait that took the tick's wake-up without drawing must not leave the draw to a key).
TEST_F(RandomModeAtSpeed, TheKeyTestDoesNotSleepWhileADrawIsOwed) {
    randomStep(noKey);
    EXPECT_FALSE(keyTestWorkPending()) << "drawn, not sent";
    deliverTicks(1);
    EXPECT_TRUE(keyTestWorkPending()) << "sent: the next draw is owed";
    deliverTicks(40);
    EXPECT_TRUE(keyTestWorkPending()) << "still owed after the reserve ran out";
    randomStep(noKey);
    EXPECT_FALSE(keyTestWorkPending());
    deliverTicks(1);
    randomMode = 0;
    EXPECT_FALSE(keyTestWorkPending()) << "nothing is owed outside random mode";
}

// Steps are drawn ahead for about 16 ms of steps at the rate in force; at ordinary rates none,
// so a pass makes the 16 draws of the random step and no more.
TEST_F(RandomModeAtSpeed, TheReserveCoversAboutAFrameOfSteps) {
    struct Case {
        uint8_t factor;
        uint16_t delay;
        int reserved;
    };
    const std::vector<Case> cases = {{52, 1, 15}, {52, 0, 15}, {52, 2, 7}, {52, 20, 0},
                                     {9, 1, 2},   {4, 1, 1},   {4, 9, 0},  {1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "factor " << int(c.factor) << ", delay " << c.delay);
        speedFactor = c.factor;
        setTimerRate();
        stepDelay = c.delay;
        randomStep(noKey);
        EXPECT_EQ(randomReserveCount(), c.reserved);
    }
    // At the start rate the draws of a pass are the random step's alone.
    speedFactor = 4;
    setTimerRate();
    stepDelay = 9;
    randomStep(noKey);
    scriptRandom(rampDraws);
    scriptRandom(drawsFor(0x0102));
    randomStep(noKey);
    EXPECT_EQ(randomStepBytes(), (PatternStep{0x80, 0x03}));
    randomStep('9');
    EXPECT_EQ(randomStepBytes(), (PatternStep{0x02, 0x01}));
}

// A digit changes the share from the very next step, reserved steps included; and once another slot
// is started, its steps play, not what was drawn ahead.
TEST_F(RandomModeAtSpeed, TheReserveFollowsTheCoefficientAndEndsWithRandomMode) {
    std::vector<uint16_t> fives(16 * 64, 5);  // lit at coefficient 9, dark at 3
    scriptRandom(fives);
    randomStep(noKey);
    ASSERT_EQ(randomReserveCount(), 15);
    randomStep('9');
    EXPECT_EQ(stepAndRead(), 0xFFFF) << "the loaded step";
    for (int i = 0; i < 15; ++i) EXPECT_EQ(stepAndRead(), 0xFFFF) << "reserved step " << i;

    randomStep(noKey);
    setPattern(3, {{0x11, 0x22}, {0x33, 0x44}});
    slotTable[3].name = "TWO";
    typeKey(escape);          // "Program not found"
    typeExtended(downArrow);  // the loop starts on slot 1
    typeExtended(downArrow);
    typeKey(enter);
    std::vector<uint16_t> played;
    setIdleHook([&] {
        if (played.size() < 6) {
            for (int i = 0; i < 3; ++i) played.push_back(stepAndRead());  // passes missed
        } else {
            typeExtended(altQ);
        }
    });
    runMainLoop();
    EXPECT_EQ(randomMode, 0);
    EXPECT_EQ(played, (std::vector<uint16_t>{0x2211, 0x4433, 0x2211, 0x4433, 0x2211, 0x4433}));
}

TEST_F(LiveModes, StartingManualModeDarkensTheManualStepAndShowsIt) {
    selectedSlot = manualSlot;
    manualStep() = {0xFF, 0x81};
    randomMode = 1;
    writeTextCell(40, 8, {'X', 7});
    startManualMode();
    EXPECT_EQ(manualMode, 1);
    EXPECT_EQ(randomMode, 0);
    EXPECT_EQ(activeSlot, manualSlot);
    EXPECT_EQ(manualStep(), (PatternStep{0, 0}));
    EXPECT_EQ(screenText(36, 8, 3), "  1");
    EXPECT_EQ(readTextCell(40, 8).character, unlitGlyph);
}

// Keys one at a time through the main loop: after each, the manual step, the tracks (reloaded
// in every pass) and the view (redrawn after every key, also one that changes nothing).
TEST_F(LiveModes, ManualModeTakesEveryKeyUntilUpOrDown) {
    struct Row {
        Key key;
        PatternStep step;
        uint8_t manual;
    };
    for (uint8_t leaveKey : {upArrow, downArrow}) {
        SCOPED_TRACE(leaveKey == upArrow ? "Up" : "Down");
        resetStartedMachine();
        manualStep() = {0xF0, 0x0F};  // lamps from an earlier time in manual mode
        const std::vector<Row> rows = {
            {ext(upArrow), {0xF0, 0x0F}, 0},  // slot 20 selected, not started
            {enter, {0x00, 0x00}, 1},         // manual mode, every lamp off
            {'q', {0x01, 0x00}, 1},          {'Q', {0x00, 0x00}, 1},
            {'a', {0x00, 0x01}, 1},          {'Y', {0x01, 0x01}, 1},
            {'A', {0x01, 0x00}, 1},          {'y', {0x00, 0x00}, 1},
            {'e', {0x04, 0x00}, 1},          {'D', {0x04, 0x04}, 1},
            {',', {0x84, 0x84}, 1},          {ext(f1), {0x84, 0x84}, 1},
            {enter, {0x84, 0x84}, 1},        {'P', {0x84, 0x84}, 1},
            {ext(altQ), {0x84, 0x84}, 1},    {ext(pageDown), {0x84, 0x84}, 1},
            {'5', {0x84, 0x84}, 1},          {ext(leaveKey), {0x84, 0x84}, 0},
        };
        std::vector<Key> keys;
        for (const Row& row : rows) keys.push_back(row.key);
        uint8_t delayBefore = delayIndex;
        typeKey(escape);
        typeOneByOne(
            keys,
            [&](size_t i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(manualStep(), rows[i].step);
                EXPECT_EQ(manualMode, rows[i].manual);
                if (i >= 1) {
                    EXPECT_EQ(trackStepOne(), rows[i].step) << "slot 20 plays";
                    EXPECT_EQ(screenText(36, 8, 3), "  1") << "view redrawn";
                }
                writeTextCell(38, 8, {'X', 7});  // the next key must redraw it
            },
            ext(altQ));
        runMainLoop();
        EXPECT_EQ(keys.size(), rows.size());
        EXPECT_EQ(selectedSlot, leaveKey == upArrow ? randomSlot : 1);
        EXPECT_EQ(viewPage, 0);
        EXPECT_EQ(randomMode, 0) << "slot 19 is selected, not started";
        EXPECT_EQ(activeSlot, manualSlot);
        EXPECT_EQ(trackStepOne(), (PatternStep{0x84, 0x84})) << "the last manual step plays on";
        EXPECT_EQ(delayIndex, delayBefore) << "PgDn does nothing in manual mode";
        EXPECT_EQ(slotTable[2].name.view(), "") << "no command ran";
    }
}

TEST_F(LiveModes, ManualModeReloadsInEveryPassButDrawsOnlyAfterAKey) {
    typeKey(escape);
    typeExtended(upArrow);
    typeKey(enter);
    typeKey('w');
    int idle = 0;
    setIdleHook([&] {
        ++idle;
        if (idle == 1) {
            leftTrack.steps[1] = 0x77;  // as if something else had been loaded
            leftTrack.position = 3;
            writeTextCell(38, 8, {'X', 7});
        } else if (idle == 2) {
            EXPECT_EQ(leftTrack.steps[1], 0x02);
            EXPECT_EQ(leftTrack.position, 1);
            EXPECT_EQ(readTextCell(38, 8).character, 'X') << "a pass without a key draws nothing";
            typeExtended(downArrow);
            typeExtended(altQ);
        }
    });
    runMainLoop();
    EXPECT_EQ(idle, 2);
    EXPECT_EQ(manualMode, 0);
}
