// Main command loop: one pass per key poll, keys dispatched as the key table says.
#include "main_loop.h"

#include <cmath>

#include "console.h"
#include "editor.h"
#include "engine/beat_steps.h"
#include "engine/link.h"
#include "engine/listen.h"
#include "engine/playback.h"
#include "engine/step_time.h"
#include "engine/tempo.h"
#include "live_modes.h"
#include "pattern_view.h"
#include "patterns/pattern_files.h"
#include "patterns/program_files.h"
#include "patterns/slots.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/remote/remote.h"
#include "platform/remote/remote_commands.h"
#include "platform/remote/show_status.h"
#include "screen.h"
#include "transformations.h"
#include "web_pages.h"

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

// The foreground leaves its loop for a wait of a command's own (a prompt, a message, the editor,
// the speed key's key): remote commands other than blackout and tap are refused until the next
// pass.
void leaveLoop() {
    setRemoteCommandsWelcome(false);
}

// Alt+S: the next key read sets the timer-rate factor. A whole key: an extended key's scan code
// is read with its 0, and any key but a digit or "d" ends the wait and does nothing else.
void speedKey() {
    leaveLoop();
    key = readKey();
    if (key == 0) readKey();
    if ((key >= '1' && key <= '9') || key == 'd') {
        endTappedTempo();
        speedFactor = static_cast<uint8_t>(key - 48);
        // While the beats lead the timer, the rate to play after.
        writeTimerUnlessLed(65536u / speedFactor);
        drawDelayPanel();
    }
}

void startSelectedSlot() {
    if (slotTable[selectedSlot].name.empty()) {
        leaveLoop();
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
    beatSlotStarted();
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
    status.stepMicroseconds = static_cast<uint32_t>(std::lround(stepTime().ns / 1e3));
    status.tempoCentiBpm = tempoCentiBpm();
    status.tapConfidence = static_cast<uint8_t>(tempoTapConfidence());
    status.blackout = blackout != 0;
    status.speedFactor = speedFactor;
    status.randomCoefficient = randomCoefficient;
    status.manualMode = manualMode != 0;
    status.randomMode = randomMode != 0;
    status.remoteCommandsRefused = remoteCommandsRefused();
    shareLinkStatus(status);
    shareListenStatus(status);
    publishShowStatus(status);
}

// A tap at `at`: the time it was typed, or the time a remote's tap arrived.
void tapAt(int64_t at) {
    listeningTap(at);  // the phase of the heard beat, and the latency by ear
    if (linkOn() && beatSource() == BeatSource::link)
        linkTap(at);  // proposed to the session (every peer), and its beat or the lights' phase
    else if (beatsLead())
        beatTap(at);  // proposed to the source (every peer of a Link session)
    else
        tapTempo(at);
}

// A remote's tap counts from when it arrived, however long it waited for the foreground.
int64_t remoteTapTime() {
    int64_t at;
    return takeRemoteTapTime(at) ? at : clockNanoseconds();
}

// Blackout and tap act at once wherever the foreground waits (the loop, a prompt, a held message,
// the editor, the speed key's wait): they are taken from the front of the keyboard buffer at
// every key test and read, before any wait sees them. A plain Space is a tap except while a line
// is typed, where it is the blank the user typed; the remotes' tap code is one everywhere. Then
// the Delay panel follows the step time wherever it moved from (a tap, a beat source's tempo),
// and the show status is published, so that the screen, the remotes and the title are never
// stale while the foreground waits.
void takeLiveKeys() {
    // What is drawn here (the Delay panel) leaves the console as the wait had it: a prompt's echo
    // goes on where it was, in its colour.
    ConsoleState waiting = console;
    bool acted = false;
    for (; keysWaiting() > 0 && nextCodeStartsKey(); acted = true) {
        uint8_t first = peekKeyCode(0);
        if (first == tapKey && !lineInput) {
            popKeyCode();
            tapAt(clockNanoseconds());
            continue;
        }
        if (first != 0 || keysWaiting() < 2) break;
        int number = noNumber;
        // F12 is Alt+B's twin, for terminals where Alt cannot be told from a letter.
        uint8_t second = peekKeyCode(1) == f12 ? altB : peekKeyCode(1);
        const RemoteCommand* command = remoteCommandOfScanCode(second, number);
        if (command == nullptr || !command->anywhere) break;
        if (command->id == RemoteCommandId::blackout) {
            setBlackout(number == noNumber ? !blackout : number);
            clearRemoteDarkAhead();  // the show's own blackout from now on
        } else if (command->id == RemoteCommandId::tap) {
            tapAt(remoteTapTime());
        } else {
            break;
        }
        popKeyCode();
        popKeyCode();
    }
    bool redraw = delayPanelBehind();
    if (redraw) drawDelayPanel();
    if (acted || redraw) {
        setWindow(waiting.left, waiting.top, waiting.right, waiting.bottom);
        goToXY(waiting.column - waiting.left + 1, waiting.row - waiting.top + 1);
        setTextColor(waiting.textColor);
    }
    shareShowStatus();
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

// Alt+L (Link on or off), Alt+A (listening on or off), and the codes only the remotes send that act
// in either state (playing a slot, a manual lamp). The second code is still in the buffer; it is
// taken only when it is one of these.
bool extendedLiveKey() {
    uint8_t second = peekKeyCode(0);
    int number = noNumber;
    const RemoteCommand* command = remoteCommandOfScanCode(second, number);
    RemoteCommandId id = command != nullptr ? command->id : RemoteCommandId::key;
    if (second == altL) {
        readKey();
        toggleLink();
    } else if (second == altA) {
        readKey();
        toggleListening();
    } else if (second == altP) {
        readKey();
        toggleLinkPlay();
    } else if (id == RemoteCommandId::slot) {
        readKey();
        playSlot(static_cast<uint8_t>(number));
    } else if (id == RemoteCommandId::lamp) {
        readKey();
        if (manualMode) handleManualKey(manualLampKey(static_cast<uint8_t>(number)));
    } else {
        return false;
    }
    return true;
}

// The keys that play to the music in either state of the loop: halve, double and the remotes'
// own codes (tap and blackout are taken before, wherever the foreground waits). Once acted on
// here they are no key for the rest of the pass.
void liveKey() {
    switch (key) {
        case halveKey:
            if (beatsLead())
                beatMoreSteps();
            else
                halveTempo();
            break;
        case doubleKey:
            if (beatsLead())
                beatFewerSteps();
            else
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
    leaveLoop();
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
        case altW:
            leaveLoop();
            webPagesCommand();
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
            if (beatsLead())
                beatFewerSteps();
            else
                delayUp();
            break;
        case pageDown:
            if (beatsLead())
                beatMoreSteps();
            else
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
            if (remoteFileCommandRefused()) break;
            leaveLoop();
            openPatternCommand();
            break;
        case 'D':
            if (remoteFileCommandRefused()) break;
            leaveLoop();
            deletePattern();
            break;
        case 'r':
        case 'R':
            if (remoteFileCommandRefused()) break;
            leaveLoop();
            renamePattern();
            break;
        case 'p':
        case 'P':
            if (remoteFileCommandRefused()) break;
            leaveLoop();
            openProgramCommand();
            break;
        case 's':
        case 'S':
            if (remoteFileCommandRefused()) break;
            leaveLoop();
            savePattern(selectedSlot);
            break;
        case 'a':
        case 'A':
            if (remoteFileCommandRefused()) break;
            leaveLoop();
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
    setKeyTakeHook(takeLiveKeys);
    openProgram("default");
    do {
        showHostNotices();
        restingState();
        followListening();
        key = noKey;
        setRemoteCommandsWelcome(true);
        if (keyPressed()) key = readKey();
        liveKey();
        randomStep(key);
        if (manualMode)
            handleManualKey(key);
        else
            dispatch();
    } while (key != quitKey);
    setRemoteCommandsWelcome(false);
    setKeyTakeHook(nullptr);
}
