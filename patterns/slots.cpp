// Slot table: emptying slots, loading a slot into the tracks, leaving random mode.
#include "slots.h"

#include "console/screen.h"
#include "platform/timer.h"

PatternSlot slotTable[slotCount + 1];
uint8_t activeSlot = 0;
uint8_t manualMode = 0;
Relaxed<uint8_t> randomMode{0};

namespace {
struct StartContents {
    StartContents() {
        for (int n = 1; n <= slotCount; ++n) slotTable[n].count = 1;
    }
} startContents;
}  // namespace

// Steps above 1 keep their old bytes, which the count of 1 puts out of use.
void clearSlot(PatternSlot& slot) {
    slot.count = 1;
    slot.steps[1].left = 0;
    slot.steps[1].right = 0;
    slot.name.length = 0;
    slot.modified = 0;
}

void clearAllSlots() {
    for (int n = 1; n <= userSlots; ++n) clearSlot(slotTable[n]);
}

void loadSlotIntoTracks(PatternSlot slot, Track& left, Track& right) {
    // Whole as the tick sees it: no step is played from the tracks while they are written.
    tracksLoading.store(1);
    waitForTickInProgress();
    left.count = slot.count;
    left.direction = 1;
    left.position = 1;
    right.count = slot.count;
    right.direction = 1;
    right.position = 1;
    for (int i = 1; i <= slot.count; ++i) left.steps[i] = slot.steps[i].left;
    for (int i = 1; i <= slot.count; ++i) right.steps[i] = slot.steps[i].right;
    tracksLoading.store(0);
}

void leaveRandomMode() {
    if (!randomMode) return;
    manualMode = 0;
    randomMode = 0;
    // Falls back to slot 1, whichever slot is selected.
    activeSlot = 1;
    loadSlotIntoTracks(slotTable[1], leftTrack, rightTrack);
    drawActiveName(1);
    drawDirections();
}
