// Random mode (slot 19) and manual mode (slot 20), and the 24 lamp keys.
//
// Both modes keep their slot's step 1 up to date and reload the slot into the tracks in every
// pass, so the lamps follow the generator or the keyboard within one playback step. Random mode
// also keeps the tick a reserve of steps drawn ahead, for the steps that come before the
// foreground's next pass (engine/playback.h): enough for about a frame of the screen at the
// step rate in force, none when a step lasts longer than that.
#include "live_modes.h"

#include "engine/playback.h"
#include "engine/step_time.h"
#include "main_loop.h"
#include "pattern_view.h"
#include "patterns/slots.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/random.h"
#include "platform/remote/lamp_keys.h"
#include "screen.h"

uint8_t randomCoefficient = 3;

namespace {
constexpr uint8_t startCoefficient = 3;
// The reserve covers the steps of this span: a foreground held up for a frame's drawing or a
// scheduling delay still leaves every step a fresh draw.
constexpr uint64_t reserveSpanNs = 16000000;

// Eight lamps, lamp 0 first, each lit when a draw from 0 to 9 plus the coefficient reaches 10.
void drawRandomLamps(uint8_t& lamps) {
    lamps = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (randomNumber(10) + randomCoefficient >= 10) lamps |= static_cast<uint8_t>(1 << bit);
}

// Steps drawn ahead for the step time in force.
int reserveWanted() {
    uint64_t stepNs = static_cast<uint64_t>(stepTime().ns);
    uint64_t wanted = reserveSpanNs / (stepNs > 0 ? stepNs : 1);
    return static_cast<int>(wanted < randomReserveSize ? wanted : randomReserveSize);
}

// Tops the reserve up with fresh draws (16 each, as for the random step), or trims it when the
// step rate fell.
void drawAhead() {
    int wanted = reserveWanted();
    keepRandomReserve(wanted);
    for (int ready = randomReserveCount(); ready < wanted; ++ready) {
        uint8_t left, right;
        drawRandomLamps(left);
        drawRandomLamps(right);
        reserveRandomStep(left, right);
    }
}

// A step sent the loaded random step and no pass has drawn the next: the key test must not sleep.
bool randomDrawOwed() {
    return randomMode && !randomReserve.stepLoaded.load(std::memory_order_acquire);
}

struct OwedDrawsTold {
    OwedDrawsTold() { setKeyTestWork(randomDrawOwed); }
} owedDrawsTold;

// Up and Down end manual mode on slot 19 or slot 1; slot 20 stays loaded and keeps playing.
void leaveManualMode(uint8_t newSlot) {
    selectedSlot = newSlot;
    moveSlotCursor(manualSlot, newSlot);
    viewPage = 0;
    manualMode = 0;
}
}  // namespace

void startRandomMode() {
    randomize(timeOfDay());
    keepRandomReserve(0);  // drawn before the reseed
    manualMode = 0;
    randomMode = 1;
    randomCoefficient = startCoefficient;
    activeSlot = selectedSlot;
}

void randomStep(uint8_t key) {
    if (!randomMode) return;
    if (key >= '1' && key <= '9') {
        randomCoefficient = static_cast<uint8_t>(key - '0');
        keepRandomReserve(0);  // the new share from the very next step
    }
    PatternStep& step = slotTable[randomSlot].steps[1];
    drawRandomLamps(step.left);
    drawRandomLamps(step.right);
    // While the tracks are being rewritten a step takes a reserved step; after, it takes the new
    // step.
    randomReserve.stepLoaded.store(0, std::memory_order_relaxed);
    loadSlotIntoTracks(slotTable[randomSlot], leftTrack, rightTrack);
    randomReserve.stepLoaded.store(1, std::memory_order_release);
    drawAhead();
}

void startManualMode() {
    manualMode = 1;
    randomMode = 0;
    activeSlot = manualSlot;
    slotTable[manualSlot].steps[1] = {0, 0};
    drawPatternView(selectedSlot, viewPage);
}

void handleManualKey(uint8_t key) {
    uint8_t character = upCase(key);
    if (!applyLampKey(character, slotTable[manualSlot].steps[1]) && character == 0) {
        uint8_t second = readKey();
        if (second == upArrow) leaveManualMode(randomSlot);
        if (second == downArrow) leaveManualMode(1);
    }
    if (key != noKey) drawPatternView(selectedSlot, viewPage);
    loadSlotIntoTracks(slotTable[manualSlot], leftTrack, rightTrack);
}

bool applyLampKey(uint8_t character, PatternStep& step) {
    for (const LampKey& lamp : lampKeys) {
        if (lamp.character != character) continue;
        uint8_t mask = static_cast<uint8_t>(1 << lamp.bit);
        if (lamp.group == leftGroup) {
            step.left ^= mask;
        } else if (lamp.group == rightGroup) {
            step.right ^= mask;
        } else if (step.left & mask) {
            step.left &= static_cast<uint8_t>(~mask);
            step.right &= static_cast<uint8_t>(~mask);
        } else {
            step.left |= mask;
            step.right |= mask;
        }
        return true;
    }
    return false;
}
