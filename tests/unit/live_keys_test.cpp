// The keys that play to the music: tap tempo, halve and double, blackout, and the remotes'
// vocabulary, through the main loop as a user (or a remote) would use them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "engine/lamp_chain.h"
#include "engine/tempo.h"
#include "live_support.h"
#include "platform/device/device.h"
#include "platform/remote/remote.h"
#include "platform/remote/remote_commands.h"
#include "platform/remote/show_status.h"
#include "platform/remote/web_protocol.h"
#include "platform/timer.h"

using namespace live;

namespace {
// The fake clock counts nanoseconds, so `500 * ms` reads as half a second.
constexpr int64_t ms = 1'000'000;

// Each test starts on a reset machine with a fake device attached to monoPort and a drawn screen,
// so lamps, text cells and shared status can all be read back.
class LiveKeys : public ::testing::Test {
  protected:
    // Must stay repeatable: the test over the foreground waits calls it again by hand for each of
    // its rows.
    void SetUp() override {
        resetStartedMachine();
        resetShowStatus();
        devicePort = monoPort;
        attachDevice(monoPort);
        drawScreen();
    }
    // Idle hooks in these tests capture locals of the test body by reference. Clearing the hook
    // here keeps it from being called once those locals are gone.
    void TearDown() override {
        setIdleHook(nullptr);
        if (handlerInstalled) removeTickHandler();
    }

    // Keys one by one through the main loop; before key i the clock reads clock[i] (if given).
    void play(const std::vector<Key>& keys, std::function<void(size_t)> after,
              std::vector<int64_t> clock = {}) {
        // Escape goes in ahead of the listed keys to end the message the loop starts on; `after`
        // is not called for it.
        typeKey(escape);
        // The callback captures by value and is not mutable, so the counter sits behind a shared
        // pointer that every copy of the callback shares.
        auto index = std::make_shared<size_t>(0);
        typeOneByOne(
            keys,
            [=](size_t i) {
                // The check runs before the clock moves on, so it sees the state key i left at its
                // own time.
                after(i);
                *index = i + 1;
                // Once the list runs out the clock simply stands still for the remaining keys.
                if (*index < clock.size()) setClockNanoseconds(clock[*index]);
            },
            ext(altQ));
        // The callback only sets times for key 1 onwards; key 0 needs its time before the loop
        // starts.
        if (!clock.empty()) setClockNanoseconds(clock[0]);
        runMainLoop();
    }
};

// Bytes latched per playback step on both units, for `steps` steps at one tick each.
std::vector<PatternStep> playSteps(int steps) {
    std::vector<PatternStep> played;
    for (int i = 0; i < steps; ++i) {
        // One tick equals one step only while stepDelay is 1, which callers must set first.
        deliverTicks(1);
        played.push_back({fakeChain().lamps[1], fakeChain().lamps[2]});
    }
    return played;
}

bool mirrorsDark() {
    for (int i = 0; i < 8; ++i)
        if (readTextCell(61 + i, 3).character != unlitGlyph ||
            readTextCell(70 + i, 3).character != unlitGlyph)
            return false;
    return true;
}

// Slot 1's six numbered steps on the tracks of a mono chain, a step every tick, no remote keys
// waiting.
class Blackout : public ::testing::Test {
  protected:
    void SetUp() override {
        resetStartedMachine();
        clearRemoteKeys();
        devicePort = monoPort;
        attachDevice(monoPort);
        installTickHandler();
        setPattern(1, numberedSteps(6));
        loadSlotIntoTracks(slotTable[1], leftTrack, rightTrack);
        stepDelay = 1;
    }
    void TearDown() override {
        removeTickHandler();
        clearRemoteKeys();
    }
};
}  // namespace

// Three taps 500 ms apart set a tempo with its own timer divisor; Alt+S and then 4 drop that tempo
// and return to the fixed rate, 65536 / 4 = 16384 counts.
TEST_F(LiveKeys, SpaceTapsTheTempoAndTheSpeedKeyPutsTheRateBack) {
    play({' ', ' ', ' ', ext(altS), '4'},
         [](size_t i) {
             // A tempo needs an interval, and one tap has none, so the timer still runs at the
             // start rate.
             if (i == 0) {
                 EXPECT_EQ(tappedTempo, 0) << "one tap is no tempo yet";
                 EXPECT_EQ(timerDivisor(), 16384u);
             }
             // 59659 counts of the 1.193182 MHz timer input last 50 ms, and ten such ticks make
             // the 500 ms between taps.
             if (i == 2) {
                 EXPECT_EQ(tappedTempo, 1);
                 EXPECT_EQ(timerDivisor(), 59659u);
                 EXPECT_EQ(stepDelay, 10);
                 EXPECT_EQ(screenText(52, 3, 4), " 500") << "the real step time";
             }
         },
         {0, 500 * ms, 1'000 * ms, 1'100 * ms, 1'100 * ms});
    EXPECT_EQ(tappedTempo, 0);
    EXPECT_EQ(timerDivisor(), 16384u) << "factor 4 again";
    EXPECT_EQ(stepDelay, 10) << "the delay the tempo chose stays";
    EXPECT_EQ(screenText(52, 3, 4), " 138") << "the panel's own formula again";
    EXPECT_EQ(readShowStatus().tempoCentiBpm, 0u);
}

// Halving and doubling act on the step time, so the tempo goes the other way: '/' takes 100 BPM to
// 200, and each '*' halves it again, down to 50.
TEST_F(LiveKeys, TheTappedTempoIsPublishedAndHalvedAndDoubled) {
    std::vector<uint32_t> tempi;
    play({' ', ' ', '/', '*', '*'},
         [&](size_t) { tempi.push_back(readShowStatus().tempoCentiBpm); },
         {0, 600 * ms, 600 * ms, 600 * ms, 600 * ms});
    // Published by the pass after each key: one tap, 100 BPM, halved, doubled twice.
    EXPECT_EQ(tempi, (std::vector<uint32_t>{0, 10000, 20000, 10000, 5000}));
    // 50 BPM is 60 / 50 = 1.2 seconds a step. The tolerance leaves room for a step time made of
    // whole timer counts.
    EXPECT_NEAR(readShowStatus().stepMicroseconds, 1'200'000u, 50);
}

// A remote's tap counts from when it arrived: four taps at 120 BPM that the foreground takes 0,
// 27, 54 and 81 ms late play 120 BPM, as OSC stamps them with their datagram's arrival and the
// page with the press.
TEST_F(LiveKeys, ARemoteTapsTempoIsTheTempoOfItsArrivals) {
    const struct {
        const char* name;
        std::function<bool(int64_t)> post;  // a tap that arrives at this time
    } ways[] = {
        {"OSC",
         [](int64_t at) { return postCommand("tap", noNumber, at) == RemoteOutcome::posted; }},
        {"the page",
         [](int64_t at) {
             uint64_t pressedMs = static_cast<uint64_t>(at / ms);
             return postWebCommand("@" + std::to_string(pressedMs) + " tap", pressedMs + 3);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        SetUp();
        int tap = 0;
        setIdleHook([&] {
            if (tap == 4) {
                type(ext(altQ));
                return;
            }
            int64_t arrival = 10'000 * ms + tap * 500 * ms;
            EXPECT_TRUE(way.post(arrival));
            setClockNanoseconds(arrival + tap * 27 * ms);  // the foreground takes it this late
            ++tap;
        });
        typeKey(escape);
        runMainLoop();
        EXPECT_NEAR(readShowStatus().tempoCentiBpm, 12000, 1);
        TearDown();
    }
}

// F12 is the same key, for terminals where Alt cannot be told from a letter.
TEST_F(LiveKeys, AltBOrF12TogglesBlackoutInEitherStateOfTheLoop) {
    std::vector<bool> states;
    std::vector<uint8_t> manual;
    play({ext(altB), ext(f12), ext(upArrow), enter, ext(altB), 'q', ext(downArrow)}, [&](size_t) {
        states.push_back(blackout != 0);
        manual.push_back(manualMode);
    });
    EXPECT_EQ(states, (std::vector<bool>{true, false, false, false, true, true, true}));
    EXPECT_EQ(manual, (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 0}));
    EXPECT_EQ(slotTable[manualSlot].steps[1], (PatternStep{0x01, 0x00}))
        << "manual mode took the next key as ever";
    EXPECT_TRUE(readShowStatus().blackout);
}

TEST_F(Blackout, EveryFrameIsDarkWhileTheTracksStepOnAndTheShowComesBackInPhase) {
    std::vector<PatternStep> expected = numberedSteps(6);
    EXPECT_EQ(playSteps(2), (std::vector<PatternStep>{expected[0], expected[1]}));

    stepDelay = 3;
    deliverTicks(1);  // one tick into the step: nothing sent yet
    setBlackout(1);
    deliverTicks(1);  // the next tick darkens the lamps at once, without a step
    EXPECT_EQ(fakeChain().lamps[1], 0);
    EXPECT_EQ(fakeChain().lamps[2], 0);
    EXPECT_TRUE(mirrorsDark());
    EXPECT_EQ(leftTrack.position, 3) << "no step was played for it";
    uint32_t frames = fakeChain().framesDecoded;
    stepDelay = 1;
    for (PatternStep step : playSteps(2)) EXPECT_EQ(step, (PatternStep{0, 0}));
    EXPECT_EQ(fakeChain().framesDecoded, frames + 4) << "the frames go on, dark";
    EXPECT_TRUE(mirrorsDark());
    EXPECT_EQ(leftTrack.position, 5) << "the tracks stepped on";

    stepDelay = 3;
    setBlackout(0);
    deliverTicks(1);  // the lamps of the last step come back at once
    EXPECT_EQ(fakeChain().lamps[1], expected[3].left);
    EXPECT_EQ(fakeChain().lamps[2], expected[3].right);
    stepDelay = 1;
    EXPECT_EQ(playSteps(3), (std::vector<PatternStep>{expected[4], expected[5], expected[0]}))
        << "in phase, as if nothing had been dark";
}

// A remote's blackout is the panic path: the next tick is dark before the foreground has taken
// the key (a foreground held up anywhere cannot hold it back), and the remote's "off" lights the
// show again just as early.
TEST_F(Blackout, ARemotesBlackoutDarkensTheNextTickBeforeTheForegroundTakesIt) {
    std::vector<PatternStep> expected = numberedSteps(6);
    EXPECT_EQ(playSteps(1), (std::vector<PatternStep>{expected[0]}));

    const uint8_t on[] = {0, remoteBlackoutOn};
    ASSERT_TRUE(postRemoteKeys(on, 2));
    for (PatternStep step : playSteps(2)) EXPECT_EQ(step, (PatternStep{0, 0}));
    EXPECT_EQ(blackout, 0) << "the foreground has not taken the key";

    const uint8_t off[] = {0, remoteBlackoutOff};
    ASSERT_TRUE(postRemoteKeys(off, 2));
    EXPECT_EQ(playSteps(1), (std::vector<PatternStep>{expected[3]}));
}

TEST(RemoteVocabulary, KeyNames) {
    struct Row {
        const char* name;
        std::vector<uint8_t> codes;  // empty: no such key
    };
    const Row rows[] = {
        {"F1", {0, 59}},   {"f10", {0, 68}},  {"F12", {0, 134}},  {"Up", {0, 72}},
        {"DOWN", {0, 80}}, {"Left", {0, 75}}, {"Right", {0, 77}}, {"PgUp", {0, 73}},
        {"PgDn", {0, 81}}, {"Home", {0, 71}}, {"End", {0, 79}},   {"Ins", {0, 82}},
        {"Del", {0, 83}},  {"Enter", {13}},   {"Esc", {27}},      {"Backspace", {8}},
        {"Tab", {9}},      {"Space", {32}},   {"Alt+S", {0, 31}}, {"alt+b", {0, 48}},
        {"a", {'a'}},      {"A", {'A'}},      {",", {','}},       {" ", {' '}},
        {"~", {'~'}},      {"Alt+Q", {}},     {"F13", {}},        {"", {}},
        {"\x7f", {}},      {"\xff", {}},      {"ab", {}},         {"F1 ", {}},
    };
    for (const Row& row : rows) {
        RemoteCodes codes{};
        RemoteOutcome outcome = keyNameCodes(row.name, codes);
        EXPECT_EQ(outcome == RemoteOutcome::posted, !row.codes.empty()) << row.name;
        EXPECT_EQ(std::vector<uint8_t>(codes.codes, codes.codes + codes.count), row.codes)
            << row.name;
    }
}

TEST(RemoteVocabulary, Commands) {
    struct Row {
        const char* command;
        int number;
        RemoteOutcome outcome;
        std::vector<uint8_t> codes;
    };
    using O = RemoteOutcome;
    // Numbered commands add the number to a base: slot 20 is 0xC0 + 20 = 0xD4, lamp 16 is 0xE0 +
    // 16 = 0xF0. A missing number is not zero: blackout with 0 switches off, without a number it
    // sends Alt+B's toggle. Command names are case-sensitive, so "Slot" is unknown.
    const Row rows[] = {
        {"slot", 1, O::posted, {0, 0xC1}},
        {"slot", 20, O::posted, {0, 0xD4}},
        {"slot", 0, O::badNumber, {}},
        {"slot", 21, O::badNumber, {}},
        {"slot", noNumber, O::badNumber, {}},
        {"tap", noNumber, O::posted, {0, remoteTap}},
        {"tap", 1, O::badNumber, {}},
        {"halve", noNumber, O::posted, {'/'}},
        {"double", noNumber, O::posted, {'*'}},
        {"blackout", 1, O::posted, {0, 0xB1}},
        {"blackout", 0, O::posted, {0, 0xB0}},
        {"blackout", noNumber, O::posted, {0, 48}},
        {"blackout", 2, O::badNumber, {}},
        {"delay/up", noNumber, O::posted, {0, 73}},
        {"delay/down", noNumber, O::posted, {0, 81}},
        {"rate", 5, O::posted, {0, 31, '5'}},
        {"rate", 52, O::posted, {0, 31, 'd'}},
        {"rate", 0, O::badNumber, {}},
        {"rate", 10, O::badNumber, {}},
        {"random", 9, O::posted, {'9'}},
        {"random", 0, O::badNumber, {}},
        {"lamp", 1, O::posted, {0, 0xE1}},
        {"lamp", 16, O::posted, {0, 0xF0}},
        {"lamp", 17, O::badNumber, {}},
        {"fkey", 1, O::posted, {0, 59}},
        {"fkey", 10, O::posted, {0, 68}},
        {"fkey", 11, O::badNumber, {}},
        {"key/PgUp", noNumber, O::posted, {0, 73}},
        {"key/a", noNumber, O::posted, {'a'}},
        {"key/Alt+Q", noNumber, O::unknown, {}},
        {"key/a", 1, O::badNumber, {}},
        {"quit", noNumber, O::unknown, {}},
        {"Slot", 1, O::unknown, {}},
        {"", noNumber, O::unknown, {}},
    };
    for (const Row& row : rows) {
        RemoteCodes codes{};
        EXPECT_EQ(commandCodes(row.command, row.number, codes), row.outcome)
            << row.command << " " << row.number;
        EXPECT_EQ(std::vector<uint8_t>(codes.codes, codes.codes + codes.count), row.codes)
            << row.command << " " << row.number;
    }
    // Lamps 1 to 8 take the first eight letters, QWERTZUI, and 9 to 16 the rest; lamp 9 is index
    // 8, 'A'.
    for (uint8_t lamp = 1; lamp <= 16; ++lamp)
        EXPECT_EQ(manualLampKey(lamp), static_cast<uint8_t>("QWERTZUIASDFGHJK"[lamp - 1]));
}

TEST_F(LiveKeys, RemoteCommandsActAsTheirKeysInTheLoop) {
    setPattern(3, numberedSteps(5));
    slotTable[3].name = "three";
    struct Step {
        const char* command;
        int number;
    };
    // Blackout 1 is posted twice to show that it sets the state and does not toggle it. Lamp 2
    // comes after slot 3 has ended manual mode, so it must change nothing.
    const std::vector<Step> steps = {
        {"slot", 3}, {"blackout", 1}, {"blackout", 1}, {"blackout", 0}, {"slot", 20}, {"lamp", 1},
        {"lamp", 9}, {"slot", 3},     {"lamp", 2},     {"rate", 52},    {"fkey", 2},
    };
    typeKey(escape);
    size_t next = 0;
    std::vector<std::vector<int>> seen;
    // Each idle pass first records what the previous command did, then posts the next one. The
    // recording waits for both key queues to be empty, so a half-taken command is not mistaken for
    // its result.
    setIdleHook([&] {
        if (next > 0 && !remoteKeysWaiting() && keyBufferEmpty())
            seen.push_back({activeSlot, blackout, manualMode, slotTable[manualSlot].steps[1].left,
                            slotTable[manualSlot].steps[1].right, speedFactor});
        if (next < steps.size()) {
            ASSERT_EQ(postCommand(steps[next].command, steps[next].number), RemoteOutcome::posted);
            ++next;
        } else if (next == steps.size()) {
            ++next;
            typeExtended(altQ);
        }
    });
    runMainLoop();
    // Columns are active slot, blackout, manual mode, left and right byte of the manual step, and
    // speed factor. Lamp 1 sets the left byte to 1, lamp 9 the right one, and both stay after slot
    // 3 takes over.
    const std::vector<std::vector<int>> expected = {
        {3, 0, 0, 0, 0, 4},  {3, 1, 0, 0, 0, 4},  {3, 1, 0, 0, 0, 4},  {3, 0, 0, 0, 0, 4},
        {20, 0, 1, 0, 0, 4}, {20, 0, 1, 1, 0, 4}, {20, 0, 1, 1, 1, 4}, {3, 0, 0, 1, 1, 4},
        {3, 0, 0, 1, 1, 4},  {3, 0, 0, 1, 1, 52}, {3, 0, 0, 1, 1, 52},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(selectedSlot, 3);
    EXPECT_EQ(leftTrack.direction, 0) << "F2 turned both directions";
    EXPECT_EQ(slotTable[2].name.view(), "") << "a lamp outside manual mode ran no command";
}

TEST_F(LiveKeys, BlackoutWorksWhileAPatternIsEditedAndChangesNothingOfIt) {
    setPattern(1, numberedSteps(3));
    slotTable[1].name = "one";
    std::vector<PatternStep> before = patternOf(1);
    std::vector<bool> states;
    std::vector<uint8_t> cursor;
    play({'e', ext(altB), ext(downArrow), ext(altB), ext(remoteBlackoutOn), ext(remoteBlackoutOn),
          ext(remoteBlackoutOff), escape},
         [&](size_t) { states.push_back(blackout != 0); });
    // Alt+B toggles on, the arrow leaves it, and Alt+B toggles off. The remote's two "on" keys
    // both give true, its "off" gives false, and Escape changes nothing.
    EXPECT_EQ(states, (std::vector<bool>{false, true, true, false, true, true, false, false}));
    EXPECT_EQ(patternOf(1), before) << "the editor took none of them as an edit";
}

namespace {
// A wait of the foreground away from its loop: the keys that open it, whether it is open, and
// the keys that end it.
struct ForegroundWait {
    const char* name;
    std::vector<Key> open;
    std::function<bool()> isOpen;
    std::vector<Key> close;
    std::function<void()> closed;  // what the keys that ended it did
    bool spaceIsText;              // a typed line: Space is its blank, not a tap
};

// Compares only as many cells as the text has, from column 1 of row 24; anything after it on the
// line is ignored.
bool messageLineSays(const std::string& text) {
    return screenText(1, 24, static_cast<int>(text.size())) == text;
}
}  // namespace

// Blackout and tap act at once from the keyboard and from a remote wherever the foreground
// waits, while the wait stays open; another remote command is refused (counted, in the status)
// and never runs later; the shared status follows all the while.
TEST_F(LiveKeys, BlackoutAndTapActInEveryWaitAndOtherRemoteCommandsAreRefused) {
    ScratchDirectory directory;  // no pattern or program files: Open gets "not found"
    const std::vector<ForegroundWait> waits = {
        {"the Open prompt",
         {'o'},
         [] { return messageLineSays("Pattern name: "); },
         {8, enter},  // Backspace takes the typed blank back
         [] { EXPECT_EQ(slotTable[1].name.view(), "one"); },
         true},
        {"a held message",
         {'o', 'X', enter},
         [] { return messageLineSays("Program not found"); },
         {escape},
         [] { EXPECT_EQ(slotTable[1].name.view(), "one"); },
         false},
        {"the editor",
         {'e'},
         [] { return screenText(1, 25, 12) == "Edit Pattern"; },
         {escape},
         [] { EXPECT_EQ(patternOf(1), numberedSteps(3)) << "no edit"; },
         false},
        {"the speed key's wait",
         {ext(altS)},
         [] { return speedFactor == 4; },
         {'5'},
         [] { EXPECT_EQ(speedFactor, 5) << "the speed key still took its digit"; },
         false},
    };
    for (const ForegroundWait& wait : waits) {
        SCOPED_TRACE(wait.name);
        // A fresh machine for each wait: the checks below expect a tap count from zero and exactly
        // one refused command per round.
        SetUp();
        setPattern(1, numberedSteps(3));
        slotTable[1].name = "one";
        setPattern(3, numberedSteps(5));
        slotTable[3].name = "three";
        std::vector<std::function<void()>> steps;
        // Acting and checking are two separate steps, so the foreground gets a pass in between to
        // take the key and publish the status.
        auto check = [&](std::function<void()> act, std::function<void()> then) {
            steps.push_back(std::move(act));
            steps.push_back([&wait, then] {
                EXPECT_TRUE(wait.isOpen()) << "the wait is still open";
                then();
            });
        };
        for (Key k : wait.open) steps.push_back([k] { type(k); });
        check([] { type(ext(altB)); },
              [] {
                  EXPECT_EQ(blackout, 1);
                  EXPECT_TRUE(readShowStatus().blackout) << "published while waiting";
              });
        check([] { EXPECT_EQ(postCommand("blackout", 0), RemoteOutcome::posted); },
              [] {
                  EXPECT_EQ(blackout, 0);
                  EXPECT_FALSE(readShowStatus().blackout);
              });
        // Blackout stays on from here, which the last check of the round relies on.
        check([] { EXPECT_EQ(postCommand("blackout", 1), RemoteOutcome::posted); },
              [] { EXPECT_TRUE(readShowStatus().blackout); });
        // The clock is set before the key so the tap carries that time. In the Open prompt the
        // blank is typed into the name, and no tap is counted.
        check(
            [] {
                setClockNanoseconds(10'000 * ms);
                type(' ');
            },
            [&wait] {
                EXPECT_EQ(tapHistory.count, wait.spaceIsText ? 0 : 1) << "the keyboard's tap";
            });
        // This is the first tap in the Open prompt but the second in the other waits, hence "at
        // least 1".
        check(
            [] {
                setClockNanoseconds(10'500 * ms);
                EXPECT_EQ(postCommand("tap", noNumber), RemoteOutcome::posted);
            },
            [] { EXPECT_GE(tapHistory.count, 1) << "the remote's tap"; });
        // The tap comes 500 ms after the last one, which gives 120 BPM, 12000 in hundredths,
        // whether two or three taps were counted.
        check(
            [] {
                setClockNanoseconds(11'000 * ms);
                EXPECT_EQ(postCommand("tap", noNumber), RemoteOutcome::posted);
            },
            [] {
                EXPECT_EQ(tappedTempo, 1) << "the remote's tap";
                EXPECT_EQ(readShowStatus().tempoCentiBpm, tempoCentiBpm());
                EXPECT_NEAR(tempoCentiBpm(), 12000, 10);
            });
        // Slot 3 was given a pattern and a name, so a command that slipped through would show as
        // activeSlot 3 at the end of the round.
        check([] { EXPECT_EQ(postCommand("slot", 3), RemoteOutcome::refused); },
              [] {
                  EXPECT_EQ(remoteCommandsRefused(), 1u);
                  EXPECT_EQ(readShowStatus().remoteCommandsRefused, 1u);
              });
        for (Key k : wait.close) steps.push_back([k] { type(k); });
        steps.push_back(wait.closed);
        size_t next = 0;
        // One step runs per idle pass, and the pass after the last step types Alt+Q. The counter
        // goes on rising, so one past the step count also shows that the loop did not idle again.
        setIdleHook([&] {
            if (next < steps.size())
                steps[next++]();
            else if (next++ == steps.size())
                type(ext(altQ));
        });
        typeKey(escape);
        runMainLoop();
        EXPECT_EQ(next, steps.size() + 1) << "every step ran";
        EXPECT_NE(activeSlot, 3) << "the refused command never ran later";
        EXPECT_EQ(blackout, 1);
    }
}

// The shared status follows the delay keys while the editor is open, not only once it closes.
TEST_F(LiveKeys, TheStatusFollowsTheDelayKeysInTheEditor) {
    setPattern(1, numberedSteps(3));
    slotTable[1].name = "one";
    std::vector<uint32_t> shown;
    play({'e', ext(pageUp), ext(pageUp), escape},
         [&](size_t) { shown.push_back(readShowStatus().stepMicroseconds); });
    // Delay 9, then 10 and 12 ticks of 16384 counts (13.731 ms each), as the editor plays them.
    auto step = [](int delay) {
        // Whole microseconds from ticks: step(9) is 9 * 16384 counts, about 123.58 ms.
        return static_cast<uint32_t>(std::lround(delay * 16384 * 1e6 / timerInputHz));
    };
    // The last value repeats because Escape closes the editor without putting the delay back.
    EXPECT_EQ(shown, (std::vector<uint32_t>{step(9), step(10), step(12), step(12)}));
}

// A remote tap in a name prompt draws the Delay panel; the echo of the name goes on where it was.
TEST_F(LiveKeys, ATapInAPromptLeavesTheEchoWhereItWas) {
    // Two remote taps fall between the letters A and B, so the B is echoed only after the tempo
    // has been set and drawn.
    std::vector<std::function<void()>> steps = {
        [] { type('o'); },
        [] { type('A'); },
        [] {
            setClockNanoseconds(1'000 * ms);
            postCommand("tap", noNumber);
        },
        [] {
            setClockNanoseconds(1'500 * ms);
            postCommand("tap", noNumber);
        },
        [] { type('B'); },
        [] {
            EXPECT_EQ(tappedTempo, 1);
            EXPECT_EQ(screenText(1, 24, 17), "Pattern name: AB ");
            // "Pattern name: " fills columns 1 to 14 and A is at 15, so column 16 is the B typed
            // after the taps.
            EXPECT_EQ(screenColour(16, 24), lightGrey) << "in the prompt's colour";
            type(escape);
        },
        [] { type(enter); },
        [] { type(ext(altQ)); },
    };
    size_t next = 0;
    setIdleHook([&] {
        if (next < steps.size()) steps[next++]();
    });
    typeKey(escape);
    runMainLoop();
    // Unlike the waits test, the counter stops at the number of steps, because the hook does
    // nothing once they are used up.
    EXPECT_EQ(next, steps.size());
}

// The console reads a command back from the codes its row gives: every number of every row that
// is a 0 and one scan code comes back as that row and number.
TEST(RemoteVocabulary, TheConsoleReadsEachCommandBackFromItsCodes) {
    int rows = 0;
    for (int i = 0; i < remoteCommandCount; ++i) {
        const RemoteCommand& row = remoteCommands[i];
        if (row.count != 2 || row.codes[0] != 0) continue;
        ++rows;
        std::vector<int> numbers;
        if (row.argument == RemoteArgument::none) numbers.push_back(noNumber);
        for (int n = row.low; row.argument == RemoteArgument::number && n <= row.high; ++n)
            numbers.push_back(n);
        for (int number : numbers) {
            RemoteCodes codes{};
            ASSERT_EQ(commandCodes(row.name, number, codes), RemoteOutcome::posted) << row.name;
            int back = -2;
            EXPECT_EQ(remoteCommandOfScanCode(codes.codes[1], back), &row)
                << row.name << " " << number;
            EXPECT_EQ(back, number) << row.name;
        }
    }
    EXPECT_GE(rows, 8);
    int number = 0;
    EXPECT_EQ(remoteCommandOfScanCode(altQ, number), nullptr);
    EXPECT_EQ(remoteCommandOfScanCode(remotePlaySlotBase, number), nullptr);  // no slot 0
    EXPECT_EQ(remoteCommandOfScanCode(remoteLampBase + 17, number), nullptr);
}
