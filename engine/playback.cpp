// Playback engine: tracks, tick handler, the delay table and the timer programming.
#include "playback.h"

#include "beat_steps.h"
#include "console/console.h"
#include "console/screen.h"
#include "lamp_chain.h"
#include "patterns/slots.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/remote/remote.h"
#include "platform/step_count.h"
#include "platform/timer.h"
#include "platform/vectors.h"

Track leftTrack;
Track rightTrack;

Relaxed<uint16_t> stepDelay{10};
Relaxed<uint8_t> tickCounter{0};
constexpr int64_t noStepYet = INT64_MIN / 2;  // long before any clock reading
std::atomic<int64_t> lastStepAt{noStepYet};
std::atomic<int> tapGuardTicks{0};
std::atomic<int> tapGuardSteps{0};
std::atomic<uint32_t> restartAwaitingCount{0};
std::atomic<int> restartTicksLeft{0};
std::atomic<uint8_t> tracksLoading{0};

const uint16_t delayTable[delayTableSize] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                             12, 15, 20, 30, 40, 50, 60, 70, 80, 90, 99};
uint8_t delayIndex = 9;
uint8_t speedFactor = 4;
uint8_t handlerInstalled = 0;
Relaxed<uint8_t> blackout{0};
RandomReserve randomReserve;

namespace {
InterruptRoutine savedTickVector = nullptr;

constexpr uint8_t leftSide = 1;
constexpr uint8_t rightSide = 2;
constexpr uint16_t largestDelay = 99;
constexpr uint16_t smallestDelay = 1;

void fillBuiltIn(Track& track, uint8_t address, bool rising) {
    track.count = 8;
    track.position = 1;
    track.address = address;
    track.direction = 1;
    for (int i = 1; i <= 256; ++i) track.steps[i] = 0;
    for (int i = 1; i <= 8; ++i)
        track.steps[i] = static_cast<uint8_t>(rising ? 1 << (i - 1) : 0x80 >> (i - 1));
}

// What a playback step sends in random mode, decided before its first frame.
struct RandomChoice {
    bool reserved = false;   // send left and right, a reserved step, instead of the tracks' bytes
    bool wantsDraw = false;  // the loaded step goes out now: the foreground draws the next
    uint8_t left = 0, right = 0;
};

RandomChoice chooseRandomStep() {
    RandomChoice choice;
    // Taken before the tracks are read: a load finished before the flag was set is seen whole.
    if (randomReserve.stepLoaded.exchange(0, std::memory_order_acquire)) {
        choice.wantsDraw = true;
        return choice;
    }
    choice.reserved = takeReservedRandomStep(choice.left, choice.right);
    return choice;
}

struct BuiltIn {
    BuiltIn() { resetBuiltInTracks(); }
} builtIn;

// Waits for the Enter key: one line is read and dropped.
void waitForEnter() {
    char line[128];
    readLine(line, sizeof line);
}

// The tick's own memory (only the tick thread touches it once the handler is hooked): the lamp
// bytes of the last playback step and whether the last frames sent were dark.
uint8_t lastLeft = 0, lastRight = 0;
bool sentDark = false;

void sendStep(uint8_t left, uint8_t right) {
    clearChain();
    sendFrame(leftTrack.address, left);
    mirrorLamps(leftSide, left);
    sendFrame(rightTrack.address, right);
    mirrorLamps(rightSide, right);
}

// One track's part of a playback step: its byte (the random choice's when one was made) is kept
// in `last`, sent (dark in blackout) and mirrored, and the track moves on.
void playTrackStep(Track& track, uint8_t side, const RandomChoice& random, uint8_t randomByte,
                   bool dark, uint8_t& last) {
    uint8_t lamps = random.reserved ? randomByte : currentLampByte(track);
    last = lamps;
    if (dark) lamps = 0;
    sendFrame(track.address, lamps);
    mirrorLamps(side, lamps);
    advanceTrack(track);
}

// Blackout switched since the last frames: the lamps follow on this tick, not a step later.
void followBlackout(bool dark) {
    if (dark == sentDark) return;
    sentDark = dark;
    sendStep(dark ? 0 : lastLeft, dark ? 0 : lastRight);
}
}  // namespace

void resetBuiltInTracks() {
    fillBuiltIn(leftTrack, 1, true);
    fillBuiltIn(rightTrack, 2, false);
}

uint8_t currentLampByte(const Track& track) {
    uint16_t position = track.position;
    if (track.count == 0 || position == 0 || position > 256) return 0;
    return track.steps[position];
}

void advanceTrack(Track& track) {
    uint16_t position = track.position;
    uint16_t count = track.count;
    if (track.direction != 0) {
        track.position = position >= count ? 1 : position + 1;
    } else {
        // Backward from step 1 wraps to the last step; an empty track stays at 1.
        if (position > 1)
            track.position = position - 1;
        else
            track.position = count == 0 ? 1 : count;
    }
}

void tickHandler() {
    // A remote's blackout is dark from the next tick, before the foreground has taken it.
    bool dark = blackout != 0 || remoteDarkAhead();
    // A repeat of a restart's first count while its reload is not written yet: not a tick of the
    // show's (only the blackout follows on it).
    uint32_t awaiting = restartAwaitingCount.load();
    if (awaiting != 0 && timerRestarts() == awaiting && restartTicksLeft.fetch_sub(1) <= 0) {
        followBlackout(dark);
        return;
    }
    // A tap's guard counts the ticks down; a tap that sets it meanwhile is never overwritten.
    for (int guard = tapGuardTicks.load(); guard > 0;)
        if (tapGuardTicks.compare_exchange_weak(guard, guard - 1)) break;
    tickCounter = static_cast<uint8_t>(tickCounter + 1);
    BeatStep beat = beatStepDue();  // while the beats lead, they say which ticks step
    // A tick off the grid (asked for by a beat source that jumped) is no tick of the delay's.
    if (beat == BeatStep::timerCounts && tickOffGrid())
        tickCounter = static_cast<uint8_t>(tickCounter - 1);
    // The source's transport stopped (or waiting for its start's downbeat): no step, the lamps
    // dark or holding the last step as the operator chose.
    if (beat == BeatStep::stopped) {
        followBlackout(dark || beatStopAction == static_cast<uint8_t>(StopAction::dark));
        return;
    }
    if (beat == BeatStep::waits || (beat == BeatStep::timerCounts && tickOffGrid()) ||
        (beat == BeatStep::timerCounts && static_cast<uint16_t>(tickCounter) < stepDelay)) {
        followBlackout(dark);
        return;
    }
    // The foreground is loading a slot: this step waits a tick for the tracks, whole.
    if (tracksLoading.load() != 0) {
        tickCounter = static_cast<uint8_t>(stepDelay > 0 ? stepDelay - 1 : 0);
        followBlackout(dark);
        return;
    }
    tickCounter = 0;
    lastStepAt.store(clockNanoseconds());  // tap tempo asks whether this step was the beat's
    // Only after the store: a tap either sees this step or this step sees its guard.
    if (tapGuardTicks.load() > 0 && stepDelay >= 2 && tapGuardSteps.exchange(0) == 0) return;
    countStepPlayed();  // the step counts, dark or not: the page's beat follows it
    sentDark = dark;
    RandomChoice random = randomMode ? chooseRandomStep() : RandomChoice{};
    clearChain();
    playTrackStep(leftTrack, leftSide, random, random.left, dark, lastLeft);
    playTrackStep(rightTrack, rightSide, random, random.right, dark, lastRight);
    // Only now, so that the foreground's next load does not overlap this step's reads.
    if (random.wantsDraw) wakeKeyTest();
}

void reserveRandomStep(uint8_t left, uint8_t right) {
    randomReserve.steps.put(static_cast<uint16_t>(right << 8 | left));
}

void keepRandomReserve(int most) {
    randomReserve.steps.keep(most);
}

int randomReserveCount() {
    return randomReserve.steps.ready();
}

bool takeReservedRandomStep(uint8_t& left, uint8_t& right) {
    uint16_t step = 0;
    if (!randomReserve.steps.take(step)) return false;
    left = static_cast<uint8_t>(step & 0xFF);
    right = static_cast<uint8_t>(step >> 8);
    return true;
}

void setBlackout(uint8_t on) {
    blackout = on ? 1 : 0;
}

void installTickHandler() {
    if (handlerInstalled) {
        writeLine("Interrupt already installed");
        waitForEnter();
        return;
    }
    stepDelay = 10;
    tickCounter = 0;
    lastStepAt.store(noStepYet);
    tapGuardTicks.store(0);
    restartAwaitingCount.store(0);
    resetStepsPlayed();
    tracksLoading.store(0);
    lastLeft = lastRight = 0;
    sentDark = blackout != 0;
    clearChain();
    savedTickVector = getInterruptVector(timerTickInterrupt);
    setInterruptVector(timerTickInterrupt, tickHandler);
    handlerInstalled = 1;
}

void removeTickHandler() {
    if (!handlerInstalled) {
        writeLine("Interrupt not installed");
        waitForEnter();
        return;
    }
    setInterruptVector(timerTickInterrupt, savedTickVector);
    handlerInstalled = 0;
}

void writeTimerDivisor(uint32_t divisor) {
    uint32_t count = divisor % 65536;  // 65536 goes out as 00h 00h, which the timer reads as 65536
    outPort(timerDataPort, static_cast<uint8_t>(count % 256));
    outPort(timerDataPort, static_cast<uint8_t>(count / 256));
}

void setTimerRate() {
    writeTimerDivisor(65536u / speedFactor);
}

void delayUp() {
    if (delayTable[delayIndex] >= largestDelay) return;
    ++delayIndex;
    stepDelay = delayTable[delayIndex];
    drawDelayPanel();
}

void delayDown() {
    if (delayTable[delayIndex] <= smallestDelay) return;
    --delayIndex;
    stepDelay = delayTable[delayIndex];
    drawDelayPanel();
}
