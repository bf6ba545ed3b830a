// The beat timeline the steps follow, whatever feeds it.
//
// A timeline is a tempo and a beat grid near now; beats are numbered so that every multiple of
// beatsPerBar starts a bar. While a source leads, the tick plays its steps on that grid
// (engine/beat_steps.h); with none, the timer's own count steps as ever. One source feeds the
// timeline at a time:
//
//   BeatSource::none    no timeline: the timer counts the steps
//   BeatSource::link    an Ableton Link session shared with other programs on the network
//                       (platform/link_session.h): the tick reads it through Link's own
//                       real-time-safe capture
//   BeatSource::audio   beats heard from a live audio input: the listener's thread publishes what
//                       it hears (publishBeatTimeline) and the tick reads the newest whole copy
//
// A source that loses its beat keeps its last timeline running (the tempo it had), as Link keeps
// the session's when the last peer leaves; it withdraws its timeline only when it stops.
//
// A new source is a row of BeatSource, a case in captureBeatTimeline, beatTempoCentiBpm and
// proposeBeatTempo (beat_timeline.cpp), and a switch in the engine that chooses it and has the
// tick follow (engine/link.cpp is the model).
//
// Who calls what:
//   foreground          chooseBeatSource, proposeBeatTempo
//   tick                captureBeatTimeline, tickTimeNanoseconds; never waits
//   a source's thread   publishBeatTimeline, withdrawBeatTimeline, wakeKeyTest when its tempo moved
//   any thread          beatSource, beatTempoCentiBpm
#pragma once

#include <cstdint>

// How much later than planned a step may have moved when its tick comes, and still plays on that
// tick (a little early) rather than on the next one: a source whose timeline is exact between
// two captures (Link's clock) moves its steps by well under a millisecond.
constexpr int64_t exactStepToleranceNs = 500'000;

// The beat grid near now: beat anchorBeat falls at anchorNs, and beats are nsPerBeat apart
// (times on the monotonic clock of clockNanoseconds, which is the timer grid's clock). A source
// whose grid moves by more than exactStepToleranceNs from one copy to the next (an estimate made
// afresh as it hears) says by how much, so that its steps are not played a tick late for it.
struct BeatTimeline {
    int64_t anchorNs;
    double anchorBeat;
    double nsPerBeat;
    int64_t stepToleranceNs = exactStepToleranceNs;
    // The source's play state, where it has one and it is followed (Link's start and stop): the
    // transport is stopped, or it plays from playsFromNs on.
    bool stopped = false;
    int64_t playsFromNs = 0;
};

constexpr double beatsPerBar = 4;  // the phase every peer of a session shares

enum class BeatSource : uint8_t { none, link, audio };

// Foreground: the source the tick captures from its next tick on.
void chooseBeatSource(BeatSource source);
// Any thread.
BeatSource beatSource();
// The chosen source's tempo in 1/100 BPM; 0 while it has none (none chosen, nothing heard yet).
uint32_t beatTempoCentiBpm();
// Foreground: a tempo for the chosen source (a tapped one). Link's peers all follow it; a source
// that hears its beats itself keeps what it hears.
void proposeBeatTempo(double bpm);

// Tick: the chosen source's timeline as it stands; false while it has none.
bool captureBeatTimeline(BeatTimeline& timeline);
// Tick: the time of the tick being raised (its deadline on the timer's grid).
int64_t tickTimeNanoseconds();
// Any thread (a source whose timeline jumped: a tempo change, a session joined): the machine
// raises a tick at once, off the timer's grid, so that the steps are planned afresh now and not
// at the next tick (up to 55 ms later). The grid goes on as it was unless that tick restarts it.
void requestTickNow();
// Tick: the tick being raised is such a one (it counts for no step delay).
bool tickOffGrid();

// A source's own thread (one writer): the timeline it has now, and that it lost its beat. The
// tick takes the newest whole copy without waiting (a copy being written is skipped for the one
// before).
void publishBeatTimeline(const BeatTimeline& timeline);
void withdrawBeatTimeline();
void resetBeatTimeline();  // tests; only while nobody captures
