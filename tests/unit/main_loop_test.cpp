// The main loop driven through scripted keys: the slot cursor, view paging, the delay and speed
// keys, starting a slot, the keys that do nothing, and quitting.
#include "console/main_loop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/live_modes.h"
#include "console/screen.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "patterns/slots.h"
#include "platform/fake/fake.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/remote/remote.h"
#include "platform/remote/remote_commands.h"
#include "platform/textmem.h"
#include "test_support.h"

namespace {
// Drives the real main loop on a fake machine and checks the console's globals, the screen text
// and the port writes. A test queues phases with then() and thenType(), then calls run() or
// runScript(), which types an Esc, installs the idle hook and enters the loop. Each time the loop
// waits without a key, the hook takes the next phase, which checks what the last keys did and may
// type more. The slots, tracks, cursor and modes are globals shared by the tests, so the fixture
// resets them before each test, and tests with a table reset them again for each case.
constexpr uint8_t enter = 13, escape = 27;

// Keeps the order of the writes and drops other ports, so a test can compare the exact byte
// sequence the timer received.
std::vector<PortWrite> timerWrites() {
    std::vector<PortWrite> writes;
    for (const PortWrite& w : portWrites())
        if (w.port == timerDataPort || w.port == timerCommandPort) writes.push_back(w);
    return writes;
}

class MainLoop : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // The hook holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { setIdleHook(nullptr); }

    // The state at start, again for each case of a table.
    void reset() {
        // Phases left from an earlier case would otherwise run in the next one.
        phases.clear();
        resetFakeMachine();
        resetConsole();
        resetBuiltInTracks();
        initState();
        drawScreen();
        // These are set by hand after the screen is drawn, so a case starts on page 0 with no slot
        // playing, whatever the case before left behind.
        viewPage = 0;
        activeSlot = 0;
        key = noKey;
        // Comes last, so that the tests count only what the loop itself writes and nothing from
        // the set-up.
        clearPortWrites();
    }

    // A step of the script: runs when the loop next waits with no key, and may type keys.
    void then(std::function<void()> phase) { phases.push_back(std::move(phase)); }
    // The codes go into the buffer in one go. An extended key takes two of them, 0 and then its
    // scan code, so {0, downArrow, enter} is two keys. The vector is copied into the phase because
    // that runs only later, inside the loop.
    void thenType(std::vector<uint8_t> codes) {
        then([codes] {
            for (uint8_t code : codes) typeKey(code);
        });
    }

    // Esc answers the start's "Program not found"; the phases run in order; Alt+Q ends.
    void run() {
        // Goes to the back of the queue, so the phases queued before the call have run by the time
        // the loop is told to quit.
        thenType({0, altQ});
        runScript();
    }

    // The same without the closing Alt+Q: the script's last phase must end the loop itself.
    void runScript() {
        // Typed ahead of the loop, so the key is already waiting when the start asks for one; the
        // first phase therefore runs after the message was answered.
        typeKey(escape);
        setIdleHook([this] {
            if (phases.empty()) return;
            // The phase is taken off the queue before it is called, so it runs once even if the
            // loop goes idle again, and it may queue further phases without disturbing itself.
            std::function<void()> phase = std::move(phases.front());
            phases.pop_front();
            phase();
        });
        runMainLoop();
        // A loop that quits early would leave checks that never ran, and the test would pass
        // without them.
        EXPECT_TRUE(phases.empty()) << "the loop ended before the script did";
    }

    // Steps count from 1. Step s holds s on the left and s * 3 on the right, cut to a byte: step 2
    // is {2, 6}, the values later tests look for, and step 255 is {255, 253}. The counter is an
    // int because a uint8_t could never exceed a count of 255 and the loop would not end.
    static void fillSlot(uint8_t n, int count, const char* name) {
        slotTable[n].name = name;
        slotTable[n].count = static_cast<uint8_t>(count);
        for (int s = 1; s <= count; ++s)
            slotTable[n].steps[s] = {static_cast<uint8_t>(s), static_cast<uint8_t>(s * 3)};
    }

    // The step number shown in the first row of the left view column.
    static std::string firstShownStep() { return screenText(36, 8, 3); }

    // Phases still to run, the front one next.
    std::deque<std::function<void()>> phases;
    ScratchDirectory directory;  // empty: no DEFAULT.VSQ
};
}  // namespace

TEST_F(MainLoop, StartsWithTheMenuSlotOneWhiteAndTheChaserPlaying) {
    then([] {
        EXPECT_EQ(screenText(1, 25, 10), "Edit   Ren");
        EXPECT_EQ(screenColour(1, 25), yellow);
        EXPECT_EQ(selectedSlot, 1);
        // A slot's number stands in the row two below its own value: slot 1 in row 3, slot 2 in
        // row 4, slot 20 in row 22. White marks the selected one, dark grey the rest.
        EXPECT_EQ(screenColour(1, 3), white);
        EXPECT_EQ(screenColour(1, 4), darkGrey);
        EXPECT_EQ(screenText(1, 24, 18), "Program not found ");
        EXPECT_EQ(leftTrack.count, 8) << "the built-in chaser keeps playing";
        // No slot has been started yet, so the eight steps come from the built-in tracks and not
        // from the slot table.
        EXPECT_EQ(activeSlot, 0);
        EXPECT_TRUE(keyBufferEmpty()) << "the Esc was taken by the wait";
    });
    run();
}

TEST_F(MainLoop, UpAndDownWrapAroundTheSlotListAndShowPageZero) {
    fillSlot(1, 40, "wave");
    // Gives slot 20 a known step, so the cell checked at column 40 shows that the step's own bytes
    // were drawn.
    slotTable[manualSlot].steps[1] = {0xFF, 0};
    // Starts away from page 0, so that the 0 expected after Up must come from the cursor move.
    viewPage = 2;
    thenType({0, upArrow});
    then([] {
        EXPECT_EQ(selectedSlot, 20);
        EXPECT_EQ(viewPage, 0);
        EXPECT_EQ(screenText(1, 22, 3), "20:");
        EXPECT_EQ(screenColour(1, 22), white);
        EXPECT_EQ(screenColour(1, 3), darkGrey);
        EXPECT_EQ(firstShownStep(), "  1") << "slot 20's one step";
        EXPECT_EQ(screenText(36, 9, 3), "   ");
        EXPECT_EQ(readTextCell(40, 8).character, 1);
        typeExtended(rightArrow);  // slot 20: the page moves, the view is not redrawn
    });
    then([] { typeExtended(downArrow); });
    then([] {
        EXPECT_EQ(selectedSlot, 1);
        EXPECT_EQ(viewPage, 0);
        EXPECT_EQ(screenColour(1, 22), darkGrey);
        EXPECT_EQ(screenColour(1, 3), white);
        // A column holds 15 steps, so page 0 has 1 to 15 on the left and 16 to 30 on the right.
        // Had the page moved on slot 20 been kept, this cell would not read 16.
        EXPECT_EQ(screenText(58, 8, 3), " 16") << "slot 1 from page 0";
        typeExtended(downArrow);
    });
    then([] {
        EXPECT_EQ(selectedSlot, 2);
        EXPECT_EQ(screenColour(1, 3), darkGrey);
        EXPECT_EQ(screenColour(1, 4), white);
    });
    run();
}

// Page p shows steps 15p + 1 to 15p + 30, and Right moves on only while steps lie beyond that.
// With 45 steps page 1 already ends at 45, so it stays; with 46 one step is left over and page 2
// opens at 31. With 255 steps the last page is 15, which starts at 15 * 15 + 1 = 226 and ends at
// 255.
TEST_F(MainLoop, RightStopsOnceTheLastStepIsInTheRightColumn) {
    const struct {
        int count;
        int presses;
        int page;
        const char* firstShown;
    } cases[] = {
        {30, 1, 0, "  1"}, {31, 1, 1, " 16"},    {31, 4, 1, " 16"}, {45, 3, 1, " 16"},
        {46, 3, 2, " 31"}, {255, 20, 15, "226"}, {1, 2, 0, "  1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " steps, " + std::to_string(c.presses) + " x Right");
        reset();
        fillSlot(1, c.count, "p");
        // One phase for each press, so the loop has dealt with one before the next is typed.
        for (int i = 0; i < c.presses; ++i) thenType({0, rightArrow});
        // Capturing the case by reference is fine here, as run() finishes before the loop variable
        // moves on.
        then([&] {
            EXPECT_EQ(viewPage, c.page);
            EXPECT_EQ(firstShownStep(), c.firstShown);
        });
        run();
    }
}

TEST_F(MainLoop, RightOnAnEmptySlotDoesNothingAndLeftStopsAtPageZero) {
    slotTable[2].count = 0;
    fillSlot(3, 100, "long");
    thenType({0, downArrow});
    then([] {
        // The mark sits where the first step number is drawn, so its survival shows that the view
        // was not redrawn, which viewPage alone cannot tell.
        writeTextCell(36, 8, TextCell{'#', 4});  // a redraw would wipe it
        typeExtended(rightArrow);
    });
    then([] {
        EXPECT_EQ(viewPage, 0);
        EXPECT_EQ(readTextCell(36, 8).character, '#') << "count 0: nothing happens";
        typeExtended(downArrow);
        // Three presses stay below the limit for 100 steps, which is page 5, so each one counts: 3
        // * 15 + 1 = 46 is the first step shown.
        for (int i = 0; i < 3; ++i) typeExtended(rightArrow);
    });
    then([] {
        EXPECT_EQ(viewPage, 3);
        EXPECT_EQ(firstShownStep(), " 46");
        // Two more presses than there are pages to go back, so the last two must be held at page 0
        // and not wrap below it.
        for (int i = 0; i < 5; ++i) typeExtended(leftArrow);
    });
    then([] {
        EXPECT_EQ(viewPage, 0);
        EXPECT_EQ(firstShownStep(), "  1");
        writeTextCell(36, 8, TextCell{'#', 4});
        typeExtended(leftArrow);
    });
    then([] {
        EXPECT_EQ(viewPage, 0);
        EXPECT_EQ(firstShownStep(), "  1") << "Left on page 0 still redraws a user slot";
    });
    run();
}

TEST_F(MainLoop, LeftAndRightOnTheLiveSlotsMoveThePageWithoutRedrawing) {
    for (uint8_t slot : {randomSlot, manualSlot}) {
        SCOPED_TRACE(int(slot));
        reset();
        // With 40 steps there is a page 1 to go to, so what the test sees is the missing redraw
        // and not the paging limit.
        slotTable[slot].count = 40;
        thenType({0, upArrow});
        // Up from slot 1 wraps to the manual slot, 20, and a second Up reaches the random slot,
        // 19.
        if (slot == randomSlot) thenType({0, upArrow});
        then([slot] {
            EXPECT_EQ(selectedSlot, slot);
            writeTextCell(36, 8, TextCell{'#', 4});
            typeExtended(rightArrow);
        });
        then([] {
            EXPECT_EQ(viewPage, 1);
            EXPECT_EQ(readTextCell(36, 8).character, '#');
            typeExtended(leftArrow);
        });
        then([] {
            EXPECT_EQ(viewPage, 0);
            EXPECT_EQ(readTextCell(36, 8).character, '#');
        });
        run();
        // Puts the count back to one step, so the 40 does not stay in the shared slot table.
        slotTable[slot].count = 1;
    }
}

// The second thirty presses go from the lowest entry, 1, to the highest, 99, so thirty are enough
// to cross the whole table and both ends are really reached.
TEST_F(MainLoop, PageKeysStopAtTheEndsOfTheDelayTable) {
    then([] {
        for (int i = 0; i < 30; ++i) typeExtended(pageDown);
    });
    then([] {
        EXPECT_EQ(stepDelay, 1);
        EXPECT_EQ(screenText(52, 3, 4), "  14");
        for (int i = 0; i < 30; ++i) typeExtended(pageUp);
    });
    then([] {
        EXPECT_EQ(stepDelay, 99);
        EXPECT_EQ(screenText(52, 3, 4), "1360");
    });
    run();
    EXPECT_TRUE(timerWrites().empty()) << "the delay keys leave the timer alone";
}

// The table gives the key after Alt+S, the factor it selects and the delay then shown for a step
// delay of 8. The shown figure is 440 / factor rounded up: 440 at factor 1, 110 at the starting
// factor 4, 88 at 5, 49 at 9, and 8.46 becomes 9 at 52. A key that is no speed key is used up and
// leaves factor, timer and panel as they were.
TEST_F(MainLoop, SpeedKeyTakesTheNextCharacter) {
    const struct {
        uint8_t second;
        uint8_t factor;  // 0: dropped
        const char* shown;
    } cases[] = {
        {'5', 5, "  88"}, {'1', 1, " 440"}, {'9', 9, "  49"}, {'d', 52, "   9"},
        {'0', 0, " 110"}, {'x', 0, " 110"}, {'D', 0, " 110"}, {enter, 0, " 110"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.second)));
        reset();
        // Index and delay are set as a pair and the panel is drawn again, so the 110 it shows
        // belongs to this delay and a dropped key must leave it standing.
        delayIndex = 8;
        stepDelay = 8;
        drawDelayPanel();
        thenType({0, altS, c.second});
        run();
        EXPECT_EQ(stepDelay, 8) << "the step delay itself never changes";
        if (c.factor) {
            // The timer's divisor, sent low byte first with no command byte before it. Factor 9
            // gives 7281, sent as 113 and 28. Factor 1 gives 65536, which does not fit in two
            // bytes: both become 0, and the timer counts that as 65536.
            uint32_t count = 65536u / c.factor;
            EXPECT_EQ(speedFactor, c.factor);
            EXPECT_EQ(timerWrites(),
                      (std::vector<PortWrite>{{timerDataPort, static_cast<uint8_t>(count % 256)},
                                              {timerDataPort, static_cast<uint8_t>(count / 256)}}));
            EXPECT_EQ(screenText(52, 3, 4), c.shown);
        } else {
            EXPECT_EQ(speedFactor, 4);
            EXPECT_TRUE(timerWrites().empty());
            EXPECT_EQ(screenText(52, 3, 4), " 110");
        }
    }
}

// After Alt+S an extended key is no speed key, and the speed key takes it whole: its scan code
// is no letter for the next pass (80 for Down would be "P", Open program; 68 for F10 "D", Delete;
// 82 for Ins "R", Rename; 83 for Del "S", Save). No extended key changes anything: the screen is
// the one without the keys, the slots and the rate are kept, the timer is not written. (Blackout
// and tap are the exception: they act at once even in the speed key's wait.)
TEST_F(MainLoop, AnExtendedKeyAfterAltSEndsTheSpeedKeyAndDoesNothingElse) {
    // Plays one complete run from a fresh state and returns the screen it ends with. The two named
    // slots are there so that a stray Delete, Rename or cursor move would show.
    auto play = [this](std::vector<uint8_t> keys) {
        reset();
        fillSlot(1, 20, "one");
        fillSlot(2, 20, "two");
        thenType(keys);
        run();
        return snapshot();
    };
    // The reference run differs from the others only in typing no keys: it has the same slots and
    // the same closing Alt+Q.
    const std::vector<uint16_t> untouched = play({});
    for (int scan = 1; scan < 256; ++scan) {
        if (scan == altB || scan == f12 || scan == remoteBlackoutOn || scan == remoteBlackoutOff ||
            scan == remoteTap)
            continue;
        // The 0, Alt+S, the second 0 and the scan code all wait in the buffer together, so a scan
        // code left behind by the speed key would be read as a command straight away.
        EXPECT_EQ(play({0, altS, 0, static_cast<uint8_t>(scan)}), untouched) << "scan " << scan;
        EXPECT_EQ(slotTable[1].name.view(), "one") << scan;
        EXPECT_EQ(slotTable[1].count, 20) << scan;
        EXPECT_EQ(selectedSlot, 1) << scan;
        EXPECT_EQ(speedFactor, 4) << scan;
        EXPECT_TRUE(timerWrites().empty()) << scan;
    }
    // The same from a remote, key name after key name.
    for (const char* name : {"F10", "Ins", "Del", "Down", "Up", "PgDn"}) {
        reset();
        fillSlot(1, 20, "one");
        fillSlot(2, 20, "two");
        // Both names are posted in one phase, so the second key is already waiting when the speed
        // key asks for its character.
        then([name] {
            ASSERT_EQ(postKeyName("Alt+S"), RemoteOutcome::posted);
            ASSERT_EQ(postKeyName(name), RemoteOutcome::posted);
        });
        run();
        EXPECT_EQ(snapshot(), untouched) << name;
        EXPECT_EQ(slotTable[1].count, 20) << name;
        EXPECT_EQ(selectedSlot, 1) << name;
    }
}

TEST_F(MainLoop, EnterOnAnUnnamedSlotRefusesAndTheNextKeyRuns) {
    // Slot 1 is selected at the start and has not been given a name here.
    thenType({enter});
    then([] {
        EXPECT_EQ(screenText(1, 24, 29), "Pattern name must be defined ");
        EXPECT_EQ(screenColour(1, 24), lightGrey);
        EXPECT_EQ(console.textColor, black) << "the wait rests in colour 0";
        typeExtended(downArrow);
    });
    then([] {
        // The whole row is blank again, so ending the wait also wipes the message.
        EXPECT_EQ(screenText(1, 24, 80), std::string(80, ' '));
        EXPECT_EQ(selectedSlot, 2) << "the key that ended the wait ran as a command";
        EXPECT_EQ(activeSlot, 0);
        EXPECT_EQ(leftTrack.count, 8) << "nothing was loaded";
        EXPECT_TRUE(keyBufferEmpty());
    });
    run();
}

TEST_F(MainLoop, EnterOnANamedSlotPlaysItAndShowsItsName) {
    fillSlot(3, 2, "run");
    // Both directions and the position start out wrong, so the values checked below can only come
    // from starting the slot. Position 5 would even lie beyond the new pattern's two steps.
    leftTrack.direction = 0;
    rightTrack.direction = 0;
    leftTrack.position = 5;
    thenType({0, downArrow, 0, downArrow, enter});
    then([] {
        EXPECT_EQ(activeSlot, 3);
        EXPECT_EQ(manualMode, 0);
        EXPECT_EQ(randomMode, 0);
        EXPECT_EQ(leftTrack.count, 2);
        EXPECT_EQ(rightTrack.count, 2);
        EXPECT_EQ(leftTrack.position, 1);
        EXPECT_EQ(leftTrack.steps[2], 2);
        EXPECT_EQ(rightTrack.steps[2], 6);
        // The name is padded to eight columns, 40 to 47, between the frame characters in columns
        // 39 and 48.
        EXPECT_EQ(screenText(39, 3, 10), "\xB3run     \xB3");
        EXPECT_EQ(screenText(60, 3, 1) + screenText(78, 3, 1), "++");
    });
    run();
}

// For the two-code keys the second code must not be read by itself: 111 is also the letter o,
// which is a command key when it comes without the 0.
TEST_F(MainLoop, KeysWithoutAnActionChangeNothing) {
    const struct {
        const char* name;
        std::vector<uint8_t> codes;
    } cases[] = {
        {"lower-case d", {'d'}},
        {"x", {'x'}},
        {"q", {'q'}},
        {"0", {'0'}},
        {"Space", {' '}},
        {"Alt+F8, second code 'o'", {0, 111}},
        {"Ctrl+F8, second code 'e'", {0, 101}},
        {"Home", {0, 71}},
        {"F11", {0, 133}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fillSlot(1, 3, "keep");
        // Declared outside the phases because the first one fills it and the second compares with
        // it.
        std::vector<uint16_t> before;
        then([&] {
            // Taken inside the loop, after the start's message was answered, so the comparison
            // covers nothing but the effect of the key.
            before = snapshot();
            for (uint8_t code : c.codes) typeKey(code);
        });
        then([&] {
            EXPECT_EQ(snapshot(), before);
            EXPECT_TRUE(keyBufferEmpty());
            EXPECT_EQ(slotTable[1].name.view(), "keep");
            EXPECT_EQ(slotTable[1].count, 3);
            EXPECT_EQ(selectedSlot, 1);
        });
        run();
        // Covers every port, not just the timer's, for the whole run including the closing Alt+Q.
        EXPECT_TRUE(portWrites().empty());
    }
}

// Needs no script: the three keys are in the buffer before the loop starts, and Esc is used up by
// the start's message.
TEST_F(MainLoop, ACharacter255EndsTheLoopLikeAltQ) {
    typeKey(escape);
    typeKey(255);
    typeKey('x');
    runMainLoop();
    EXPECT_EQ(key, quitKey);
    EXPECT_EQ(popKeyCode(), 'x') << "nothing after the quit key is read";
}

TEST_F(MainLoop, AltQEndsTheLoopAndLeavesTheRestOfTheBuffer) {
    typeKey(escape);
    typeExtended(altQ);
    typeKey('x');
    runMainLoop();
    // Alt+Q is two codes. Finding x next shows that both were taken and that nothing after them
    // was.
    EXPECT_EQ(popKeyCode(), 'x');
}

TEST_F(MainLoop, EnterOnTheRandomSlotAndThenOnANamedSlot) {
    fillSlot(3, 2, "run");
    thenType({0, upArrow, 0, upArrow, enter});
    then([] {
        EXPECT_EQ(randomMode, 1);
        EXPECT_EQ(randomCoefficient, 3);
        EXPECT_EQ(activeSlot, randomSlot);
        EXPECT_EQ(screenText(40, 3, 8), "Random  ");
        // Four presses from slot 19 pass 20, wrap to 1 and go on through 2 to 3.
        for (int i = 0; i < 4; ++i) typeExtended(downArrow);
        typeKey(enter);
    });
    then([] {
        EXPECT_EQ(selectedSlot, 3);
        EXPECT_EQ(randomMode, 0);
        EXPECT_EQ(activeSlot, 3);
        EXPECT_EQ(leftTrack.count, 2);
        EXPECT_EQ(screenText(40, 3, 8), "run     ");
    });
    run();
}

// The direction signs of the Status panel: + forward, - backward, left then right.
std::string directionSigns() {
    return screenText(60, 3, 1) + screenText(78, 3, 1);
}

TEST_F(MainLoop, EnterRedrawsTheDirectionSignsThatF1ToF4Changed) {
    fillSlot(3, 2, "run");
    thenType({0, downArrow, 0, downArrow, enter});
    then([] {
        EXPECT_EQ(directionSigns(), "++");
        typeExtended(f2);
    });
    // F2 reversed both tracks and F4 turns only the right one back, so the signs now differ and a
    // swap of left and right would show.
    then([] {
        EXPECT_EQ(directionSigns(), "--");
        typeExtended(f4);
    });
    then([] {
        EXPECT_EQ(directionSigns(), "-+");
        EXPECT_EQ(leftTrack.direction, 0);
        // The cursor is still on slot 3, so this starts the slot that is already playing.
        typeKey(enter);
    });
    then([] {
        EXPECT_EQ(leftTrack.direction, 1);
        EXPECT_EQ(rightTrack.direction, 1);
        EXPECT_EQ(directionSigns(), "++") << "the restart shows the directions again";
    });
    run();
}

// In random mode every pass reloads slot 19 going forward: F2 turns the signs to "-" and they stay
// so, while the tracks are forward again by the next pass.
TEST_F(MainLoop, F2InRandomModeShowsSignsThatTheNextPassDoesNotRedraw) {
    thenType({0, upArrow, 0, upArrow, enter});
    then([] {
        ASSERT_EQ(randomMode, 1);
        typeExtended(f2);
    });
    // Types no key, so the loop makes another pass before the next phase; that pass is the one
    // that reloads the slot.
    then([] {
        EXPECT_EQ(directionSigns(), "--");
        EXPECT_EQ(leftTrack.direction, 0) << "F2 reversed the tracks";
    });
    then([] {
        EXPECT_EQ(randomMode, 1);
        EXPECT_EQ(leftTrack.direction, 1) << "the pass reloaded slot 19 going forward";
        EXPECT_EQ(rightTrack.direction, 1);
        EXPECT_EQ(directionSigns(), "--");
    });
    run();
}

// Save, Rename and Save program first leave random mode: slot 1 plays, going forward, and the
// Actual panel and the signs say so.
TEST_F(MainLoop, SaveRenameAndSaveProgramLeaveRandomModeForSlotOne) {
    // Save has no answer, since it asks for nothing when the slot has a name; the other two take a
    // text closed by \r, the code of Enter.
    const struct {
        const char* name;
        uint8_t command;
        const char* answer;  // typed at the command's prompt, if it has one
    } cases[] = {
        {"Save", 's', nullptr},
        {"Rename", 'r', "lights\r"},
        {"Save program", 'a', "show\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fillSlot(1, 2, "one");
        thenType({0, upArrow, 0, upArrow, enter});
        then([] {
            ASSERT_EQ(randomMode, 1);
            EXPECT_EQ(screenText(40, 3, 8), "Random  ");
            // Turns both signs to minus first. Without this the plus signs expected at the end
            // could be left over from before the command.
            typeExtended(f2);
        });
        then([&] {
            EXPECT_EQ(directionSigns(), "--");
            typeKey(c.command);
        });
        if (c.answer)
            then([&] {
                // The command's prompt waits for keys through the same idle hook, so the answer
                // can be typed from a phase of its own.
                for (const char* a = c.answer; *a; ++a) typeKey(static_cast<uint8_t>(*a));
            });
        then([] {
            EXPECT_EQ(randomMode, 0);
            EXPECT_EQ(activeSlot, 1);
            // The name is the one slot 1 had when it was started, so it reads the same after
            // Rename has taken its new text.
            EXPECT_EQ(screenText(40, 3, 8), "one     ") << "the Actual panel names slot 1";
            EXPECT_EQ(directionSigns(), "++");
            EXPECT_EQ(leftTrack.count, 2);
            EXPECT_EQ(rightTrack.steps[2], 6);
        });
        run();
    }
}

TEST_F(MainLoop, InManualModeAltQDoesNothingButCharacter255Quits) {
    thenType({0, upArrow, enter});
    then([] {
        EXPECT_EQ(manualMode, 1);
        typeExtended(altQ);
    });
    then([] {
        EXPECT_EQ(manualMode, 1) << "the loop went on";
        typeKey(255);
    });
    // The Alt+Q that run() adds would not end the loop in manual mode, so the script quits with
    // 255 itself.
    runScript();
    EXPECT_EQ(key, quitKey);
    // The loop was left with manual mode on, and the flag is a global that later tests share.
    manualMode = 0;
}

// A remote's key never starts a file command in the main loop (a forged packet in an admitted
// device's name must not rewrite the show's files), yet types into the prompt of one the operator
// started; with the operator's leave, a remote's save saves.
TEST_F(MainLoop, ARemoteStartsNoFileCommandUnlessAllowed) {
    fillSlot(1, 2, "one");
    // The counter is not assumed to start at 0, so the test checks how far it has grown.
    uint32_t refusedBefore = remoteCommandsRefused();
    then([] {
        // Posting succeeds for all eight names; the refusal comes when the main loop takes the key
        // as a command, which is why the count is read in the next phase.
        for (const char* name : {"D", "a", "s", "S", "o", "r", "p", "A"})
            ASSERT_EQ(postKeyName(name), RemoteOutcome::posted) << name;
    });
    then([&] {
        EXPECT_EQ(remoteCommandsRefused() - refusedBefore, 8u);
        EXPECT_FALSE(std::filesystem::exists("ONE.VLX"));
        EXPECT_EQ(slotTable[1].name.view(), "one");
        EXPECT_EQ(screenText(1, 24, 40).find("name"), std::string::npos) << "no prompt";
        typeKey('a');  // the operator's save program: the remote types its name
    });
    then([] {
        // The letters s and o were refused as commands a moment ago; here they reach an open
        // prompt and count as plain text.
        for (const char* name : {"s", "h", "o", "w", "Enter"})
            ASSERT_EQ(postKeyName(name), RemoteOutcome::posted) << name;
    });
    then([] {
        EXPECT_TRUE(std::filesystem::exists("SHOW.VSQ"));
        // The permission must be in place before the key is handled, and it is a global, so the
        // last phase withdraws it.
        allowRemoteFileCommands(true);
        ASSERT_EQ(postKeyName("s"), RemoteOutcome::posted);
    });
    then([] {
        EXPECT_TRUE(std::filesystem::exists("ONE.VLX"));
        allowRemoteFileCommands(false);
    });
    run();
}
