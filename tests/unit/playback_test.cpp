// The tick rule, the advance rule, the delay keys, the timer bytes and the handler's install.
#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "patterns/slots.h"
#include "platform/device/device.h"
#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/textmem.h"
#include "platform/timer.h"
#include "platform/vectors.h"
#include "test_support.h"

namespace {
// Drives playback on a fake machine: a test fills the tracks, installs the tick handler, delivers
// ticks by hand and reads back what reached the lamps, the ports or the screen. The tracks and
// settings are globals that outlive a test, so SetUp puts them back and TearDown takes the handler
// out. Installing sets stepDelay to 10, so a test that wants another delay assigns it after
// installTickHandler().
class Playback : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        resetConsole();
        resetBuiltInTracks();
        // The check matters: removing a handler that is not installed prints a message and reads
        // Enter, as the install-twice test shows.
        if (handlerInstalled) removeTickHandler();
        devicePort = monoPort;
        attachDevice(monoPort);
        delayIndex = 9;
        speedFactor = 4;
    }
    void TearDown() override {
        if (handlerInstalled) removeTickHandler();
    }

    // Steps are stored from index 1, so the first byte goes to track.steps[1]. Direction 1 plays
    // upwards and 0 downwards. Entries above the new count are left as they were.
    void loadTrack(Track& track, std::vector<uint8_t> steps, uint8_t direction = 1) {
        track.count = static_cast<uint16_t>(steps.size());
        track.position = 1;
        track.direction = direction;
        for (size_t i = 0; i < steps.size(); ++i) track.steps[i + 1] = steps[i];
    }

    // Lamp bytes the chain latched on each of the next `steps` playback steps of one unit.
    std::vector<uint8_t> playedBytes(int unit, int steps) {
        std::vector<uint8_t> bytes;
        // With a delay of 1 the next tick steps however many ticks were counted before, so one
        // tick is one step. The delay stays at 1 after the call.
        stepDelay = 1;
        for (int i = 0; i < steps; ++i) {
            deliverTicks(1);
            bytes.push_back(fakeChain().lamps[unit]);
        }
        return bytes;
    }
};
}  // namespace

TEST_F(Playback, FirstStepComesStepDelayTicksAfterInstall) {
    installTickHandler();
    EXPECT_EQ(stepDelay, 10);
    EXPECT_EQ(ticksToNextStep(50), 10);
    EXPECT_EQ(ticksToNextStep(50), 10);
}

TEST_F(Playback, DelaysZeroAndOneStepEveryTickTwoEverySecond) {
    installTickHandler();
    // A step is due once the counted ticks reach the delay, and the first tick already reaches
    // both 0 and 1, so a delay of 0 does not stop playback.
    for (uint16_t delay : {0, 1}) {
        stepDelay = delay;
        EXPECT_EQ(ticksToNextStep(5), 1) << delay;
        EXPECT_EQ(ticksToNextStep(5), 1) << delay;
    }
    stepDelay = 2;
    EXPECT_EQ(ticksToNextStep(5), 2);
    EXPECT_EQ(ticksToNextStep(5), 2);
}

TEST_F(Playback, ChangingTheDelayBetweenSteps) {
    installTickHandler();
    stepDelay = 10;
    deliverTicks(6);
    stepDelay = 3;  // below the ticks already counted: the very next tick steps
    EXPECT_EQ(ticksToNextStep(5), 1);
    stepDelay = 5;
    deliverTicks(2);
    stepDelay = 8;  // raised: the counter runs on to the new value
    EXPECT_EQ(ticksToNextStep(20), 6);
}

TEST_F(Playback, EachStepIsClearThenLeftFrameThenRightFrame) {
    installTickHandler();
    stepDelay = 1;
    clearPortWrites();
    deliverTicks(1);
    std::vector<uint8_t> writes = deviceBytes();
    ASSERT_EQ(writes.size(), 159u);
    LampChain chain;
    resetChain(chain);
    std::vector<ChainFrame> frames;
    // Decodes the raw bytes into frames. feedChain returns true on the byte that completes a
    // frame, so the order in frames is the order on the wire.
    for (uint8_t b : writes) {
        ChainFrame frame;
        if (feedChain(chain, b, &frame)) frames.push_back(frame);
    }
    EXPECT_EQ(chain.clears, 1u);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].address, 1);
    EXPECT_EQ(frames[0].lampByte, 0x01);
    EXPECT_EQ(frames[1].address, 2);
    EXPECT_EQ(frames[1].lampByte, 0x80);
    // The lowest bit is drawn leftmost: 0x01 lights the first cell of the left group, 0x80 the
    // last cell of the right one.
    EXPECT_EQ(screenText(61, 3, 8), "\x01\xFA\xFA\xFA\xFA\xFA\xFA\xFA");
    EXPECT_EQ(screenText(70, 3, 8), "\xFA\xFA\xFA\xFA\xFA\xFA\xFA\x01");
}

TEST_F(Playback, BuiltInChasersRunOppositeWays) {
    installTickHandler();
    std::vector<uint8_t> left = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x01};
    std::vector<uint8_t> right = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x80};
    stepDelay = 1;
    std::vector<uint8_t> playedLeft, playedRight;
    // Nine steps are one more than the chaser has, so the last value also shows the wrap to step
    // 1.
    for (int i = 0; i < 9; ++i) {
        deliverTicks(1);
        playedLeft.push_back(fakeChain().lamps[1]);
        playedRight.push_back(fakeChain().lamps[2]);
    }
    EXPECT_EQ(playedLeft, left);
    EXPECT_EQ(playedRight, right);
}

TEST_F(Playback, AdvanceRuleLoopsBothWays) {
    installTickHandler();
    loadTrack(leftTrack, {10, 20, 30});
    EXPECT_EQ(playedBytes(1, 7), (std::vector<uint8_t>{10, 20, 30, 10, 20, 30, 10}));
    loadTrack(leftTrack, {10, 20, 30}, 0);
    // Position starts at 1, so the downward run still sends 10 first; below 1 it jumps to the
    // count, 3, and sends 30.
    EXPECT_EQ(playedBytes(1, 7), (std::vector<uint8_t>{10, 30, 20, 10, 30, 20, 10}));
    for (uint8_t direction : {0, 1}) {
        loadTrack(leftTrack, {42}, direction);
        EXPECT_EQ(playedBytes(1, 3), (std::vector<uint8_t>{42, 42, 42}));
    }
}

TEST_F(Playback, PositionAboveCountIsSentOnceThenWraps) {
    installTickHandler();
    loadTrack(leftTrack, {1, 2, 3});
    // Step 5 lies above the count of 3. Upwards it is sent and the advance returns to 1; downwards
    // the position simply falls through 4 back into the count.
    leftTrack.steps[5] = 5;
    leftTrack.position = 5;
    EXPECT_EQ(playedBytes(1, 3), (std::vector<uint8_t>{5, 1, 2}));
    leftTrack.steps[4] = 4;
    leftTrack.position = 5;
    leftTrack.direction = 0;
    EXPECT_EQ(playedBytes(1, 4), (std::vector<uint8_t>{5, 4, 3, 2}));
}

TEST_F(Playback, AnEmptyTrackPlaysDarkAndNeverLeavesItsSteps) {
    installTickHandler();
    // A lit byte in step 1 tells a dark empty track from one that still sends its first step.
    leftTrack.steps[1] = 0xFF;
    // Downwards the wrap from 1 goes to the count, which is 0 here and no step at all, yet
    // position has to stay 1.
    for (uint8_t direction : {1, 0}) {
        leftTrack.count = 0;
        leftTrack.position = 1;
        leftTrack.direction = direction;
        EXPECT_EQ(playedBytes(1, 3), (std::vector<uint8_t>{0, 0, 0}));
        EXPECT_EQ(leftTrack.position, 1);
    }
}

TEST_F(Playback, DirectionChangeTakesEffectAfterTheCurrentStep) {
    installTickHandler();
    loadTrack(leftTrack, {1, 2, 3, 4, 5, 6, 7, 8});
    loadTrack(rightTrack, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(playedBytes(1, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // Position names the step to be sent next, so after four steps it is already 5, and the turned
    // track sends 5 before 4.
    EXPECT_EQ(leftTrack.position, 5);
    leftTrack.direction = 0;
    std::vector<uint8_t> left, right;
    for (int i = 0; i < 7; ++i) {
        deliverTicks(1);
        left.push_back(fakeChain().lamps[1]);
        right.push_back(fakeChain().lamps[2]);
    }
    EXPECT_EQ(left, (std::vector<uint8_t>{5, 4, 3, 2, 1, 8, 7}));
    EXPECT_EQ(right, (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3}));
}

TEST_F(Playback, DelayKeysWalkTheTableAndStopAtOneAndNinetyNine) {
    delayIndex = 20;
    delayUp();
    EXPECT_EQ(delayIndex, 21);
    EXPECT_EQ(stepDelay, 99);
    uint32_t changes = textChangeCount();
    delayUp();
    EXPECT_EQ(delayIndex, 21);
    EXPECT_EQ(textChangeCount(), changes) << "no redraw at the top";

    delayIndex = 2;
    delayDown();
    EXPECT_EQ(delayIndex, 1);
    EXPECT_EQ(stepDelay, 1);
    changes = textChangeCount();
    delayDown();
    EXPECT_EQ(delayIndex, 1);
    EXPECT_EQ(stepDelay, 1);
    EXPECT_EQ(textChangeCount(), changes) << "no redraw at the bottom";

    std::vector<uint16_t> walked;
    // From index 1, twenty presses reach the last entry, 99 at index 21, and the five after that
    // leave it there.
    for (int i = 0; i < 25; ++i) {
        delayUp();
        walked.push_back(stepDelay);
    }
    std::vector<uint16_t> expected = {2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 15, 20, 30,
                                      40, 50, 60, 70, 80, 90, 99, 99, 99, 99, 99, 99};
    EXPECT_EQ(walked, expected);
}

TEST_F(Playback, TimerRateBytesGoLowThenHighToPortForty) {
    // The divisor is 65536 / factor with the fraction dropped: factor 9 gives 7281, or 0x1C71,
    // sent as 0x71 and then 0x1C. Factor 1 gives 65536, which does not fit in two bytes and goes
    // out as 0, 0, which the timer takes as 65536.
    struct Case {
        uint8_t factor, low, high;
        uint32_t divisor;
    } cases[] = {{1, 0x00, 0x00, 65536},
                 {3, 0x55, 0x55, 21845},
                 {4, 0x00, 0x40, 16384},
                 {9, 0x71, 0x1C, 7281},
                 {52, 0xEC, 0x04, 1260}};
    for (const Case& c : cases) {
        clearPortWrites();
        speedFactor = c.factor;
        setTimerRate();
        EXPECT_EQ(portWrites(),
                  (std::vector<PortWrite>{{timerDataPort, c.low}, {timerDataPort, c.high}}))
            << int(c.factor);
        EXPECT_EQ(timerDivisor(), c.divisor);
    }
}

TEST_F(Playback, InstallTwiceAndRemoveTwiceShowTheirMessages) {
    InterruptRoutine before = getInterruptVector(timerTickInterrupt);
    installTickHandler();
    EXPECT_EQ(getInterruptVector(timerTickInterrupt), &tickHandler);

    stepDelay = 4;
    typeText("\r");
    installTickHandler();
    EXPECT_EQ(screenText(1, 1, 27), "Interrupt already installed");
    EXPECT_EQ(stepDelay, 4) << "the first installation stays intact";
    EXPECT_EQ(getInterruptVector(timerTickInterrupt), &tickHandler);
    EXPECT_TRUE(keyBufferEmpty()) << "Enter was read";

    removeTickHandler();
    // Had the second install saved tickHandler as the routine to restore, this removal would put
    // the handler back instead of the old routine.
    EXPECT_EQ(getInterruptVector(timerTickInterrupt), before);
    typeText("\r");
    removeTickHandler();
    EXPECT_EQ(screenText(1, 3, 23), "Interrupt not installed");
    EXPECT_EQ(getInterruptVector(timerTickInterrupt), before);
}

TEST_F(Playback, RemovedHandlerSendsNothingMore) {
    installTickHandler();
    removeTickHandler();
    clearPortWrites();
    // Thirty ticks are three times the delay that installing sets, so a handler still in place
    // would have sent three steps.
    deliverTicks(30);
    EXPECT_TRUE(deviceBytes().empty());
}

// A tick that comes while a slot is being loaded (raised inside the load) plays nothing from the
// half-written tracks: its step waits a tick, and then it is the new slot's first, on both tracks.
TEST_F(Playback, ASlotLoadsWholeAsATickInsideTheLoadSeesIt) {
    installTickHandler();
    stepDelay = 3;
    deliverTicks(3 * 3 + 2);  // three steps of the chasers; the next tick steps
    ASSERT_EQ(leftTrack.position, 4);
    PatternSlot& slot = slotTable[3];
    slot.count = 4;
    // Step i gets 0x11 * i on the left and 0xA0 + i on the right, so a lamp byte tells both its
    // step and its track.
    for (int i = 1; i <= 4; ++i)
        slot.steps[i] = {static_cast<uint8_t>(0x10 * i + i), static_cast<uint8_t>(0xA0 + i)};
    size_t before = portWrites().size();
    // This only arranges the tick. It arrives when the load waits for one, and as the twelfth tick
    // at a delay of 3 it is one on which a step is due.
    duringNextTickWait([] { deliverTicks(1); });
    loadSlotIntoTracks(slot, leftTrack, rightTrack);
    EXPECT_EQ(portWrites().size(), before) << "no step from the tracks while they were written";
    EXPECT_EQ(leftTrack.position, 1);
    EXPECT_EQ(rightTrack.position, 1);
    deliverTicks(1);
    EXPECT_EQ(fakeChain().lamps[1], 0x11) << "the held step is the new slot's first";
    EXPECT_EQ(fakeChain().lamps[2], 0xA1);
    deliverTicks(3);
    EXPECT_EQ(fakeChain().lamps[1], 0x22);
    EXPECT_EQ(fakeChain().lamps[2], 0xA2);
}
