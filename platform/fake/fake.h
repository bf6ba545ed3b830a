// The test machine: the same platform as the host, driven by hand.
//
// Port writes are recorded in order, keys are scripted, ticks are delivered by the test on its
// own thread, and the clock and the random generator give what the test sets.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/device/chain.h"

struct PortWrite {
    uint16_t port;
    uint8_t value;
    bool operator==(const PortWrite&) const = default;
};

// Thrown when the system waits for a key that the script does not have: the test ends the run.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the key script ran out") {}
};

void resetFakeMachine();  // empties every record and script, power-on text memory and timer

// Ports and device.
const std::vector<PortWrite>& portWrites();
std::vector<uint8_t> deviceBytes();  // values written to the attached device port, in order
void clearPortWrites();
LampChain& fakeChain();            // the simulated chain fed by every device write
void failAttachDevice(bool fail);  // attachDevice answers false

// Keys. Text is typed character by character; extended keys as 0 and the scan code.
void typeText(std::string_view text);
void typeKey(uint8_t code);
void typeExtended(uint8_t scanCode);
// Called whenever the system polls or waits with no key scripted; it may type more keys or
// deliver ticks. After 10000 calls in a row without a key, ScriptExhausted is thrown.
void setIdleHook(std::function<void()> hook);
int keyTestWakes();         // wakeKeyTest calls since reset (the tick asking for the foreground)
bool keyTestWorkPending();  // what the system's setKeyTestWork function says now

// Time.
void deliverTicks(int count);  // raises interrupt 1Ch count times, on the calling thread
// The timer keeping time: raises every tick of channel 0's grid up to `until`, each with the
// monotonic clock set to its time, then sets the clock to `until`. The grid follows the timer's
// programming as the host's timer thread does (platform/tick_grid.h).
void runTimerUntil(int64_t until);
int64_t raiseNextTimerTick();                 // the next tick of that grid alone; returns its time
void beforeNextClockReading(void (*what)());  // runs once when the clock is next read
// Runs once at the next write to a timer port, before the timer takes it (a tick raised there
// comes between the writes before it and this one).
void beforeNextTimerWrite(void (*what)());
// Runs once when the timer next restarts, after the restart's own tick (the writer of the
// restart stalled before its next write: runTimerUntil there plays the ticks of that stall).
void afterNextTimerRestart(void (*what)());
// Runs once when the system next waits out a tick in progress (waitForTickInProgress): a tick
// raised there comes while the waiter is in the middle of what it waits for.
void duringNextTickWait(void (*what)());
void setTimeOfDay(uint32_t hundredths);
void setClockNanoseconds(int64_t nanoseconds);  // the monotonic clock

// Random numbers: the scripted values first (each taken modulo n), then a fixed sequence.
void scriptRandom(std::initializer_list<uint16_t> values);
void scriptRandom(const std::vector<uint16_t>& values);
uint32_t lastRandomSeed();

// The Link session: a fixed timeline that captureLinkTimeline gives while joined (none while none
// is set: no session found yet), and the tempos proposed to it. A proposal becomes the tempo the
// session reports, as in a session of one, and founds one at that tempo when none was set.
struct BeatTimeline;
void setFakeLinkSession(const BeatTimeline& timeline, int peers);
bool fakeLinkSessionJoined();
const BeatTimeline& fakeLinkTimeline();  // as placeLinkBeat left it
void setFakeLampLag(int milliseconds);   // /LAMPLAG
void setFakeSlotLaunch(int launch);      // /LAUNCH: 0 beat, 1 bar, 2 phase-true
void setFakeLinkStopAction(int action);  // /LINK=SYNC 1 (dark), /LINK=HOLD 2; 0 not followed
// Ticks asked for at once (requestTickNow), and one raised by hand at the clock's time, off the
// timer's grid, as the host raises them.
int tickNowRequestCount();
void raiseTickOffGrid();
const std::vector<double>& linkTempoProposals();
