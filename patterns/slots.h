// The table of 20 pattern slots, and loading a slot into the playback tracks.
//
// Slots 1 to 18 hold the user's patterns, 19 is "Random" and 20 is "Manual". Nothing plays from
// the table: a slot is heard once loadSlotIntoTracks has copied it into the tracks.
#pragma once

#include <cstdint>

#include "engine/playback.h"
#include "platform/pstring.h"
#include "platform/sync/relaxed.h"

struct PatternStep {
    uint8_t left;   // lamp byte of the left group
    uint8_t right;  // lamp byte of the right group
};

struct PatternSlot {
    PString<15> name;        // also the base name of its pattern file; empty: no pattern
    uint8_t count;           // steps in use, 0 .. 255
    uint8_t modified;        // 1: renamed or edited since last read from or written to its file
    PatternStep steps[256];  // 1 .. count form the pattern; entry 0 is never used
};

constexpr int slotCount = 20;
constexpr int userSlots = 18;
constexpr uint8_t randomSlot = 19;
constexpr uint8_t manualSlot = 20;

// Indexed 1 .. 20; entry 0 is never used.
extern PatternSlot slotTable[slotCount + 1];
extern uint8_t activeSlot;  // last slot loaded into the tracks; 0 before the first load
// The two live modes (console/live_modes.h plays them); at most one is on.
extern uint8_t manualMode;
extern Relaxed<uint8_t>
    randomMode;  // the tick reads it too: it plays the random reserve in random mode

void clearAllSlots();
void clearSlot(PatternSlot& slot);  // the five writes that empty a slot
void loadSlotIntoTracks(PatternSlot slot, Track& left, Track& right);
void leaveRandomMode();
