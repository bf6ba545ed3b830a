// The heard beat: the beat of a live audio input (on the host, a PulseAudio or PipeWire source,
// or a JACK port), as the system sees it.
//
// Listening runs on a thread of its own: it captures the input, finds the beat and publishes it
// as the beat timeline's audio source (platform/beat_timeline.h: publishBeatTimeline) while the
// beat is locked or held, and withdraws it otherwise. Its beats are timed by the sample count,
// carried over to the monotonic clock, and moved earlier by the latency setting. The foreground
// switches listening on and off, hands it taps, and reads its state for the operator.
#pragma once

#include <cstdint>

enum class HeardState : uint8_t {
    off,        // not listening
    noInput,    // no audio server, or the input is not there (problem says which); retried
    noSignal,   // the input is silent
    listening,  // sound, no beat yet
    locked,     // on the beat
    holding,    // the beat is held without drums (barsLeft)
    lost,       // held too long without a beat: the steps keep the last tempo
};

struct HeardStatus {
    HeardState state;
    uint32_t centiBpm;   // the heard tempo while locked or holding, else 0
    uint8_t confidence;  // 0 .. 100
    uint8_t barsLeft;    // while holding
    int8_t levelDb;      // the input's peak level in the last moment, dBFS (-90 .. 0)
    bool clipping;       // the input reached full scale in the last seconds
    int16_t latencyMs;   // the latency setting
    uint32_t changes;    // counts every change of the status worth showing
};

constexpr int minLatencyMs = -200, maxLatencyMs = 500;
// The heard line is published afresh with every block heard (about 23 ms), from a sample clock
// and a beat line that both move as they learn: mostly a millisecond or two from one block to
// the next (a read that came earlier than any before), now and then 20 ms (a beat that set the
// line's phase elsewhere). Its timeline says so (BeatTimeline::stepToleranceNs): a step planned
// on the line before and moved up to about half the longest tick later is nearer its beat on the
// tick planned for it, a little early, than on the next one, a tick (up to 55 ms) later.
constexpr int64_t heardStepToleranceNs = 25'000'000;

// Foreground.
bool listeningWantedAtStart();  // the command line asked to listen at start
void switchListening(bool on);  // the input the command line named (or the default one)
bool listeningOn();
void heardTap(int64_t ns);  // a tap while listening: the phase, and the latency after 8
// Any thread.
void heardStatus(HeardStatus& status);
// The last problem of the input in words ("" when none), for the message line.
void heardProblem(char* text, int capacity);
