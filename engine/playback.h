// The playback engine: two tracks stepped by the timer-tick handler.
//
// Every tick adds one to tickCounter; when it reaches stepDelay, one playback step clears the
// chain, sends each track's lamp byte at its position to its unit address, mirrors it on screen
// and moves the track one step on in its direction. The foreground only changes what the tracks
// hold, stepDelay, and the timer rate.
#pragma once

#include <cstdint>

#include "platform/sync/relaxed.h"

struct Track {
    Relaxed<uint16_t> count;      // steps in use, 0 .. 255
    Relaxed<uint16_t> position;   // 1-based step sent by the next playback step
    Relaxed<uint8_t> address;     // unit address on the chain
    Relaxed<uint8_t> direction;   // 1 forward, 0 backward
    Relaxed<uint8_t> steps[257];  // lamp bytes, indexed 1 .. 256 (entry 0 unused)
};

extern Track leftTrack;
extern Track rightTrack;

extern Relaxed<uint16_t> stepDelay;   // ticks from one playback step to the next
extern Relaxed<uint8_t> tickCounter;  // ticks since the last playback step

constexpr int delayTableSize = 22;
extern const uint16_t delayTable[delayTableSize];
extern uint8_t delayIndex;
extern uint8_t speedFactor;  // the tick rate is speedFactor x 18.2 per second
extern uint8_t handlerInstalled;

// Blackout: while it is 1 every frame sent carries all lamps off and the mirrors show them off;
// the tracks go on stepping, so the show comes back in phase. The tick reads it once; the first
// tick that sees it change sends the dark lamps (or the lamps of the last step) at once.
extern Relaxed<uint8_t> blackout;
void setBlackout(uint8_t on);  // foreground

void installTickHandler();
void removeTickHandler();
void tickHandler();
void setTimerRate();
void delayUp();
void delayDown();

// The byte a track sends at its position. A track without steps sends dark lamps.
uint8_t currentLampByte(const Track& track);
void advanceTrack(Track& track);
void resetBuiltInTracks();  // the chaser contents the tracks have at load
