// Main command loop: one pass per key poll, keys dispatched as the key table says.
#include "main_loop.h"

#include "editor.h"
#include "engine/playback.h"
#include "engine/tempo.h"
#include "live_modes.h"
#include "pattern_view.h"
#include "patterns/pattern_files.h"
#include "patterns/program_files.h"
#include "patterns/slots.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/remote/remote_commands.h"
#include "platform/remote/show_status.h"
#include "platform/timer.h"
#include "screen.h"
#include "transformations.h"

uint8_t key = noKey;
uint8_t selectedSlot = 1;
uint8_t viewPage = 0;

namespace {
void showSelectedFromPageZero() {
    viewPage = 0;
    drawPatternView(selectedSlot, viewPage);
}

void slotCursorUp() {
    uint8_t old = selectedSlot;
    selectedSlot = selectedSlot > 1 ? selectedSlot - 1 : slotCount;
    moveSlotCursor(old, selectedSlot);
    showSelectedFromPageZero();
}

void slotCursorDown() {
    uint8_t old = selectedSlot;
    selectedSlot = selectedSlot < slotCount ? selectedSlot + 1 : 1;
    moveSlotCursor(old, selectedSlot);
    showSelectedFromPageZero();
}

bool isUserSlot(uint8_t slot) {
    return slot >= 1 && slot <= userSlots;
}

void previousPage() {
    if (viewPage > 0) --viewPage;
    if (isUserSlot(selectedSlot)) drawPatternView(selectedSlot, viewPage);
}

void nextPage() {
    int count = slotTable[selectedSlot].count;
    if (count == 0) return;
    if ((count - 1) / 15 > viewPage + 1) ++viewPage;
    if (isUserSlot(selectedSlot)) drawPatternView(selectedSlot, viewPage);
}

// Alt+S: the next character read sets the timer-rate factor.
void speedKey() {
    key = readKey();
    if ((key >= '1' && key <= '9') || key == 'd') {
        endTappedTempo();
        speedFactor = static_cast<uint8_t>(key - 48);
        setTimerRate();
        drawDelayPanel();
    }
}

void startSelectedSlot() {
    if (slotTable[selectedSlot].name.empty()) {
        showMessage("Pattern name must be defined");
        restingState();
        pauseUntilKey();
        clearMessageLine();
        return;
    }
    activeSlot = selectedSlot;
    if (selectedSlot == randomSlot) {
        startRandomMode();
    } else if (selectedSlot == manualSlot) {
        startManualMode();
    } else {
        manualMode = 0;
        randomMode = 0;
    }
    loadSlotIntoTracks(slotTable[activeSlot], leftTrack, rightTrack);
    drawActiveName(selectedSlot);
    drawDirections();
}

// The show as the remotes and the window title see it, from the records as they stand.
void shareShowStatus() {
    ShowStatus status;
    status.activeSlot = activeSlot;
    if (activeSlot >= 1 && activeSlot <= slotCount) {
        std::string_view name = slotTable[activeSlot].name.view();
        name.copy(status.activeName, sizeof status.activeName - 1);
    }
    status.selectedSlot = selectedSlot;
    for (int slot = 1; slot <= slotCount && slot <= showSlotCount; ++slot)
        slotTable[slot].name.view().copy(status.slotNames[slot - 1],
                                         sizeof status.slotNames[0] - 1);
    uint64_t periodTicks = static_cast<uint16_t>(stepDelay);
    status.stepMicroseconds = static_cast<uint32_t>(
        (periodTicks * timerDivisor() * 1000000 + timerInputHz / 2) / timerInputHz);
    status.tempoCentiBpm = tempoCentiBpm();
    status.blackout = blackout != 0;
    status.timerRate = speedFactor;
    status.randomShare = randomCoefficient;
    status.manualMode = manualMode != 0;
    status.randomMode = randomMode != 0;
    publishShowStatus(status);
}

// A slot played from a remote: selected as Up and Down select it (which also ends manual mode),
// then started as Enter starts it.
void playSlot(uint8_t slot) {
    uint8_t old = selectedSlot;
    manualMode = 0;
    selectedSlot = slot;
    moveSlotCursor(old, selectedSlot);
    showSelectedFromPageZero();
    startSelectedSlot();
}

// The extended keys that act in either state: Alt+B and the codes only the remotes send. The
// second code is still in the buffer; it is taken only when it is one of these.
bool extendedLiveKey() {
    uint8_t second = peekKeyCode(0);
    uint8_t slot = remotePlaySlot(second);
    uint8_t lamp = remoteManualLamp(second);
    if (second == altB) {
        setBlackout(!blackout);
    } else if (second == remoteBlackoutOn || second == remoteBlackoutOff) {
        setBlackout(second == remoteBlackoutOn);
    } else if (slot != 0) {
        readKey();
        playSlot(slot);
        return true;
    } else if (lamp != 0) {
        readKey();
        if (manualMode) handleManualKey(manualLampKey(lamp));
        return true;
    } else {
        return false;
    }
    readKey();
    return true;
}

// The keys that play to the music, in either state of the loop: tap, halve, double, blackout,
// and the remotes' own codes. Once acted on here they are no key for the rest of the pass.
void liveKey() {
    switch (key) {
        case tapKey:
            tapTempo(clockNanoseconds());
            break;
        case halveKey:
            halveTempo();
            break;
        case doubleKey:
            doubleTempo();
            break;
        case 0:
            if (!extendedLiveKey()) return;
            break;
        default:
            return;
    }
    key = noKey;
}

void editCommand() {
    drawMenuBar(editorMenu);
    editPattern(selectedSlot);
    drawMenuBar(mainMenu);
}

void extendedKey() {
    switch (readKey()) {
        case f8:
            makeNegative();
            break;
        case f7:
            swapLeftRight();
            break;
        case f5:
            swapLeft();
            break;
        case f6:
            swapRight();
            break;
        case f10:
            scrollRight();
            break;
        case f9:
            scrollLeft();
            break;
        case altS:
            speedKey();
            break;
        case f1:
            bothUp();
            break;
        case f2:
            invertDirections();
            break;
        case f3:
            invertLeftDirection();
            break;
        case f4:
            invertRightDirection();
            break;
        case upArrow:
            slotCursorUp();
            break;
        case downArrow:
            slotCursorDown();
            break;
        case leftArrow:
            previousPage();
            break;
        case rightArrow:
            nextPage();
            break;
        case pageUp:
            delayUp();
            break;
        case pageDown:
            delayDown();
            break;
        case altQ:
            key = quitKey;
            break;
        default:
            break;  // an unknown extended key: its second code is dropped
    }
}

void dispatch() {
    switch (key) {
        case enterKey:
            startSelectedSlot();
            break;
        case 'o':
        case 'O':
            openPatternCommand();
            break;
        case 'D':
            deletePattern();
            break;
        case 'r':
        case 'R':
            renamePattern();
            break;
        case 'p':
        case 'P':
            openProgramCommand();
            break;
        case 's':
        case 'S':
            savePattern(selectedSlot);
            break;
        case 'a':
        case 'A':
            saveProgram();
            break;
        case 'e':
        case 'E':
            editCommand();
            break;
        case 0:
            extendedKey();
            break;
        default:
            break;
    }
}
}  // namespace

void runMainLoop() {
    drawMenuBar(mainMenu);
    selectedSlot = 1;
    moveSlotCursor(1, 1);
    openProgram("default");
    do {
        restingState();
        shareShowStatus();
        key = noKey;
        if (keyPressed()) key = readKey();
        liveKey();
        randomStep(key);
        if (manualMode)
            handleManualKey(key);
        else
            dispatch();
    } while (key != quitKey);
}
