// What the show tells the outside world: the status the foreground publishes, and the snapshot
// that the window title, the OSC feedback and the web page render, each from its own thread.
//
// The foreground publishes the status at every key test and read, wherever it waits (cheap when
// nothing changed); readers take a whole copy. The tick thread never touches it.
#pragma once

#include <cstdint>

#include "platform/remote/dmx_connection.h"

constexpr int showSlotCount = 20;

struct ShowStatus {
    uint8_t activeSlot = 0;    // 1 .. 20; 0 before any slot played
    char activeName[16] = {};  // its name, NUL-terminated
    uint8_t selectedSlot = 0;  // 1 .. 20, the slot under the cursor; 0 before the loop runs
    char slotNames[showSlotCount][16] = {};  // every slot's name, NUL-terminated
    uint32_t stepMicroseconds = 0;           // the step period as the timer really plays it
    uint32_t tempoCentiBpm = 0;              // a tapped tempo in 1/100 BPM; 0 when none is in use
    uint8_t tapConfidence = 0;  // how well its taps agree, 1 .. 100 %; 0 with fewer than three
    bool blackout = false;
    uint8_t speedFactor = 0;  // the speed key's factor (1 .. 9, 52); a tapped tempo plays over it
    uint8_t randomCoefficient = 0;  // 1 .. 9: each lamp of a random step is lit with this / 10
    bool manualMode = false, randomMode = false;
    uint32_t remoteCommandsRefused = 0;  // remote commands refused so far (the foreground was
                                         // waiting where they could not act)
    bool linkUsed = false;           // Link was on at some time: the remotes hear of it from then
    bool linkOn = false;             // the steps follow a Link session
    uint16_t linkPeers = 0;          // the other programs in it
    uint32_t linkTempoCentiBpm = 0;  // its tempo in 1/100 BPM
    bool linkPeersLost = false;      // the last peer left: the session's tempo is kept
    bool listenUsed = false;         // listening was on at some time
    bool listenOn = false;           // listening to an audio input
    uint8_t heardState = 0;          // HeardState (platform/heard_beat.h)
    uint32_t heardCentiBpm = 0;      // the heard tempo while locked or holding
    uint8_t heardConfidence = 0;     // 0 .. 100
    uint8_t heardBarsLeft = 0;       // while holding
    int8_t heardLevelDb = -90;       // the input's peak level, dBFS in steps of 3 dB
    bool heardClipping = false;
    int16_t latencyMs = 0;       // the heard beats are played this much earlier
    int16_t lightsOffsetMs = 0;  // the lights' tapped phase against the session's beat
    bool operator==(const ShowStatus&) const = default;
};

// The show composed once, for everything that tells it: the status as published, the lamps as the
// tick sent them, and olad's connection.
struct ShowSnapshot {
    ShowStatus status;
    bool lampsKnown = false;      // false until the tick published a lamp state
    uint8_t left = 0, right = 0;  // the two groups' lamp bytes as sent
    uint32_t steps = 0;           // playback steps the tick played so far (step_count.h)
    DmxConnection dmxConnection = DmxConnection::off;
    uint16_t dmxUniverse = 0;  // 0 without DMX output
    bool operator==(const ShowSnapshot&) const = default;
};

// Any thread: the published status and lamp state, with the DMX output's state as its sender
// tells it.
ShowSnapshot readShowSnapshot(DmxConnection connection, uint16_t universe);

void publishShowStatus(const ShowStatus& status);  // foreground
ShowStatus readShowStatus();                       // any thread
uint32_t showStatusVersion();                      // any thread: moves on each published change
void resetShowStatus();                            // tests
