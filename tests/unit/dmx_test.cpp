// The DMX channel map, the publication of whole playback steps, and the hand-off of the lamp
// state from the tick thread to a reader on another thread.
#include "platform/device/dmx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "platform/device/device.h"
#include "platform/fake/fake.h"
#include "platform/remote/show_status.h"
#include "platform/step_count.h"

namespace {
std::vector<int> litChannels(const uint8_t (&units)[dmxUnitCount], int startChannel = 1) {
    uint8_t channels[dmxChannelCount];
    dmxFromLampState(units, startChannel, channels);
    std::vector<int> lit;
    for (int k = 0; k < dmxChannelCount; ++k) {
        EXPECT_TRUE(channels[k] == 0 || channels[k] == 255) << "channel " << k + 1;
        if (channels[k]) lit.push_back(k + 1);  // DMX channels are numbered from 1
    }
    return lit;
}

void setUnits(Relaxed<uint8_t> (&units)[dmxUnitCount], uint8_t value) {
    for (Relaxed<uint8_t>& unit : units) unit = value;
}

class Dmx : public ::testing::Test {
  protected:
    void SetUp() override {
        resetFakeMachine();
        resetBuiltInTracks();
        if (handlerInstalled) removeTickHandler();
        devicePort = monoPort;
        attachDevice(monoPort);
        resetLampState(fakeChain());
    }
    void TearDown() override {
        if (handlerInstalled) removeTickHandler();
    }
};
}  // namespace

TEST(DmxChannelMap, LampIOfUnitAIsChannelAMinusOneTimesEightPlusIPlusOne) {
    struct Case {
        int address;
        uint8_t lamps;
        std::vector<int> lit;
    } cases[] = {
        {1, 0x01, {1}},              // left group, lamp 0
        {1, 0x80, {8}},              // left group, lamp 7
        {2, 0x01, {9}},              // right group starts at 9
        {2, 0xA5, {9, 11, 14, 16}},  // bit k is lamp k
        {3, 0xFF, {17, 18, 19, 20, 21, 22, 23, 24}},
        {31, 0x80, {248}},  // the last unit's last lamp is the last channel
        {0, 0xFF, {}},      // unit 0 has no channel
    };
    for (const Case& c : cases) {
        uint8_t units[dmxUnitCount] = {};
        units[c.address] = c.lamps;
        EXPECT_EQ(litChannels(units), c.lit) << "unit " << c.address << " lamps " << int(c.lamps);
    }
}

// From start channel S, lamp i of unit a is channel S + (a - 1) * 8 + i; past 512 there is none.
TEST(DmxChannelMap, TheStartChannelMovesEveryLamp) {
    struct Case {
        const char* what;
        int start;
        int address;
        uint8_t lamps;
        std::vector<int> lit;
    } cases[] = {
        {"start 1, left group", 1, 1, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"start 17, left group", 17, 1, 0x81, {17, 24}},
        {"start 17, right group", 17, 2, 0x01, {25}},
        {"start 512: lamp 0 of unit 1 is the last channel", 512, 1, 0xFF, {512}},
        {"start 512: unit 2 has no channel", 512, 2, 0xFF, {}},
        {"start 505: unit 1 just fits", 505, 1, 0xFF, {505, 506, 507, 508, 509, 510, 511, 512}},
        {"start 507: unit 1 passes 512, its last lamps dropped",
         507,
         1,
         0xFF,
         {507, 508, 509, 510, 511, 512}},
        {"start 265: unit 31 ends on 512", 265, 31, 0x80, {512}},
        {"start 266: unit 31's last lamp would be 513", 266, 31, 0x80, {}},
    };
    for (const Case& c : cases) {
        uint8_t units[dmxUnitCount] = {};
        units[c.address] = c.lamps;
        EXPECT_EQ(litChannels(units, c.start), c.lit) << c.what;
    }
}

// Every channel that no lit lamp has is 0, also below the start and past the last unit.
TEST(DmxChannelMap, TheRestOfTheUniverseIsDark) {
    uint8_t units[dmxUnitCount];
    for (uint8_t& unit : units) unit = 0xFF;
    uint8_t channels[dmxChannelCount];
    for (uint8_t& channel : channels) channel = 0x55;  // whatever was there before
    dmxFromLampState(units, 101, channels);
    for (int k = 1; k <= dmxChannelCount; ++k)
        EXPECT_EQ(channels[k - 1], k >= 101 && k < 101 + 248 ? 255 : 0) << "channel " << k;
}

TEST(DmxChannelMap, UnitsDoNotSpillIntoEachOther) {
    uint8_t units[dmxUnitCount] = {};
    units[1] = 0xFF;
    units[2] = 0x00;
    units[3] = 0xFF;
    std::vector<int> expected;
    for (int k = 1; k <= 8; ++k) expected.push_back(k);
    for (int k = 17; k <= 24; ++k) expected.push_back(k);
    EXPECT_EQ(litChannels(units), expected);
}

// The state is published only once the tick has sent both frames of a step, never mid-step and
// never on ticks without a step.
TEST_F(Dmx, EachPlaybackStepPublishesBothGroupsOnce) {
    installTickHandler();
    stepDelay = 3;
    uint32_t last = readLampState().sequence;
    std::vector<std::vector<int>> steps;
    for (int tick = 0; tick < 9; ++tick) {
        deliverTicks(1);
        publishAfterTick(fakeChain());
        LampState state = readLampState();
        if (state.sequence == last) continue;
        EXPECT_EQ(state.sequence, last + 2);
        last = state.sequence;
        steps.push_back(litChannels(state.units));
    }
    // The built-in chasers run opposite ways: left from lamp 0, right from lamp 7.
    std::vector<std::vector<int>> expected = {{1, 16}, {2, 15}, {3, 14}};
    EXPECT_EQ(steps, expected);
}

TEST_F(Dmx, ATickWithoutFramesPublishesNothing) {
    publishAfterTick(fakeChain());
    EXPECT_EQ(readLampState().sequence, 0u);
    clearChain();  // a clear completes no frame
    publishAfterTick(fakeChain());
    EXPECT_EQ(readLampState().sequence, 0u);
    sendFrame(1, 0x42);
    publishAfterTick(fakeChain());
    LampState state = readLampState();
    EXPECT_EQ(state.sequence, 2u);
    EXPECT_EQ(state.units[1], 0x42);
}

TEST_F(Dmx, TheNewestStateIsWhatAReaderGets) {
    Relaxed<uint8_t> units[dmxUnitCount];
    setUnits(units, 0x11);
    publishLampState(units);
    setUnits(units, 0x22);
    publishLampState(units);
    LampState state = readLampState();
    EXPECT_EQ(state.sequence, 4u);
    for (uint8_t unit : state.units) EXPECT_EQ(unit, 0x22);
}

// A reader never sees half of one state and half of another, however the writes interleave.
TEST_F(Dmx, ReadersNeverSeeATornState) {
    constexpr int publications = 20000;
    std::atomic<bool> done{false};
    std::thread tick([&] {
        Relaxed<uint8_t> units[dmxUnitCount];
        for (int i = 1; i <= publications; ++i) {
            setUnits(units, static_cast<uint8_t>(i));
            publishLampState(units);
        }
        done = true;
    });
    uint32_t previous = 0;
    int torn = 0, backwards = 0;
    while (!done.load()) {
        LampState state = readLampState();
        for (uint8_t unit : state.units) torn += unit != state.units[0];
        backwards += state.sequence < previous;
        EXPECT_EQ(state.sequence % 2, 0u);
        previous = state.sequence;
    }
    tick.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    LampState last = readLampState();
    EXPECT_EQ(last.sequence, 2u * publications);
    EXPECT_EQ(last.units[31], static_cast<uint8_t>(publications));
}

// The page's beat mark counts the steps the tick plays: blackout switched between steps
// publishes the dark lamps (and the lamps back) at once, and moves the mark by nothing.
TEST_F(Dmx, ThePagesBeatMarkMovesOnEveryStepAndNeverOnABlackoutSwitch) {
    installTickHandler();
    stepDelay = 10;
    auto ticks = [](int count) {
        for (int i = 0; i < count; ++i) {
            deliverTicks(1);
            publishAfterTick(fakeChain());
        }
    };
    auto beatMark = [] { return readShowSnapshot(DmxConnection::off, 0).steps; };
    ticks(10);  // the first step
    ASSERT_EQ(beatMark(), 1u);
    uint32_t published = readLampState().sequence;
    for (uint8_t on : {1, 0, 1, 0}) {  // four switches, each on a tick of its own between steps
        setBlackout(on);
        ticks(1);
    }
    EXPECT_EQ(readLampState().sequence, published + 8) << "each switch was published";
    EXPECT_EQ(beatMark(), 1u);
    EXPECT_EQ(fakeChain().lamps[1], 0x01) << "the lamps are the first step's again";
    ticks(6);
    EXPECT_EQ(beatMark(), 2u);
    EXPECT_EQ(stepsPlayed(), 2u);
}
