// The playback engine: two tracks stepped by the timer-tick handler.
//
// Every tick adds one to tickCounter; when it reaches stepDelay, one playback step clears the
// chain, sends each track's lamp byte at its position to its unit address, mirrors it on screen
// and moves the track one step on in its direction. The foreground only changes what the tracks
// hold, stepDelay, and the timer rate.
//
// In random mode every playback step sends a random step that no step sent before: the one the
// foreground loaded since the last step, or, when the foreground made no pass in between (it
// was busy or not scheduled for a moment), one of the steps it drew ahead (the random reserve).
// The step that sends the loaded random step asks the foreground for the next draw.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync/relaxed.h"
#include "platform/sync/word_stack.h"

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
// The monotonic clock at the last playback step. A tap reads it to tell whether the beat's step
// was played already; it and the tap's guard below are ordered (sequentially consistent), so a
// step the tap does not see cannot miss the guard.
extern std::atomic<int64_t> lastStepAt;
// A tap that restarts the timer lets one step play in the next `tapGuardTicks` ticks and holds
// back a second: the timer's own step may land between the tap's look and its restart, and the
// restart's tick must not play the beat again.
extern std::atomic<int> tapGuardTicks;
extern std::atomic<int> tapGuardSteps;
// A tap restarts the count with a first count and writes the count to reload after it at once.
// Between the two writes the timer repeats the first count; on the PC nothing came between them,
// here the foreground may lose the processor there. So while `restartAwaitingCount` names the
// restart (its number in timerRestarts()) whose reload is not written yet, the ticks after it
// beyond `restartTicksLeft` (its own edge and the end of its first count) are not counted.
extern std::atomic<uint32_t> restartAwaitingCount;  // 0: none
extern std::atomic<int> restartTicksLeft;
// 1 while the foreground writes the tracks (loadSlotIntoTracks): a tick that would step meanwhile
// holds its step for a tick, so a slot loads whole as the tick sees it. The loader sets it, then
// waits out a tick already in its routine (waitForTickInProgress); both sides order the flag and
// the tick's start sequentially consistent, so a tick either sees the flag or has ended first.
extern std::atomic<uint8_t> tracksLoading;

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

// The random reserve: steps drawn ahead by the foreground (random mode, live_modes.cpp), taken
// by the tick in place of a loaded random step that was sent already. Each step is sent at most
// once. The foreground puts and drops, the tick takes, without a lock (platform/sync/word_stack.h).
constexpr int randomReserveSize = 16;
struct RandomReserve {
    std::atomic<uint8_t> stepLoaded{0};  // 1: the tracks hold a random step not yet sent
    WordStack<randomReserveSize> steps;  // left byte in the low half of a word, right in the high
};
extern RandomReserve randomReserve;

// Foreground.
void reserveRandomStep(uint8_t left, uint8_t right);  // only while the reserve is not full
void keepRandomReserve(int most);                     // drops what is beyond `most`
int randomReserveCount();                             // ready now
// Tick: takes a reserved step, false when there is none.
bool takeReservedRandomStep(uint8_t& left, uint8_t& right);

void installTickHandler();
void removeTickHandler();
void tickHandler();
void setTimerRate();
// The timer's divisor, 1 .. 65536, as a count written on its own: it takes effect at the end of
// the current count (platform/timer.h).
void writeTimerDivisor(uint32_t divisor);
void delayUp();
void delayDown();

// The byte a track sends at its position. A track without steps sends dark lamps.
uint8_t currentLampByte(const Track& track);
void advanceTrack(Track& track);
void resetBuiltInTracks();  // the chaser contents the tracks have at load
