// Live transformations F1 to F10.
//
// F1 to F4 turn the playing tracks round where they stand; F5 to F10 rewrite the selected
// slot's steps in memory only, so the lamps hear the change at the next start of that slot.
#include "transformations.h"

#include "engine/playback.h"
#include "main_loop.h"
#include "pattern_view.h"
#include "patterns/slots.h"
#include "screen.h"

namespace {
uint8_t reversed(uint8_t direction) {
    return direction == 0 ? 1 : 0;
}

uint8_t mirrored(uint8_t lamps) {
    uint8_t result = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (lamps & (1 << bit)) result |= static_cast<uint8_t>(1 << (7 - bit));
    return result;
}

// Every lamp one place toward bit 7; lamp 7 comes round to lamp 0.
uint8_t rotated(uint8_t lamps) {
    return static_cast<uint8_t>((lamps << 1) | (lamps >> 7));
}

uint8_t complemented(uint8_t lamps) {
    return static_cast<uint8_t>(255 - lamps);
}

void mirrorLeft(PatternStep& step) {
    step.left = mirrored(step.left);
}
void mirrorRight(PatternStep& step) {
    step.right = mirrored(step.right);
}
void exchangeGroups(PatternStep& step) {
    uint8_t oldLeft = step.left;
    step.left = step.right;
    step.right = oldLeft;
}
void complementBoth(PatternStep& step) {
    step.left = complemented(step.left);
    step.right = complemented(step.right);
}
void rotateLeft(PatternStep& step) {
    step.left = rotated(step.left);
}
void rotateRight(PatternStep& step) {
    step.right = rotated(step.right);
}

// The frame shared by F5 to F10: each step rewritten from its own old bytes, then the view.
void transformSelectedSlot(void (*change)(PatternStep&)) {
    PatternSlot& slot = slotTable[selectedSlot];
    for (int i = 1; i <= slot.count; ++i) change(slot.steps[i]);
    drawPatternView(selectedSlot, viewPage);
}
}  // namespace

void bothUp() {
    leftTrack.direction = 1;
    rightTrack.direction = 1;
    drawDirections();
}

void invertDirections() {
    leftTrack.direction = reversed(leftTrack.direction);
    rightTrack.direction = reversed(rightTrack.direction);
    drawDirections();
}

void invertLeftDirection() {
    leftTrack.direction = reversed(leftTrack.direction);
    drawDirections();
}

void invertRightDirection() {
    rightTrack.direction = reversed(rightTrack.direction);
    drawDirections();
}

void swapLeft() {
    transformSelectedSlot(mirrorLeft);
}
void swapRight() {
    transformSelectedSlot(mirrorRight);
}
void swapLeftRight() {
    transformSelectedSlot(exchangeGroups);
}
void makeNegative() {
    transformSelectedSlot(complementBoth);
}
void scrollLeft() {
    transformSelectedSlot(rotateLeft);
}
void scrollRight() {
    transformSelectedSlot(rotateRight);
}
