// Session sync: a beat timeline shared with other music programs on the network (on the host,
// an Ableton Link session), as the system sees it.
//
// The session has a tempo and a beat grid; beats are numbered so that every multiple of 4 is the
// start of a bar for every peer. The tick reads the timeline without waiting (a real-time-safe
// capture on the host); the foreground joins, leaves and proposes tempos. Peers come and go on a
// thread of the session's own, which wakes the foreground's key test when something changed.
#pragma once

#include <cstdint>

// The beat grid near now: beat anchorBeat falls at anchorNs, and beats are nsPerBeat apart
// (times on the monotonic clock of clockNanoseconds).
struct SessionTimeline {
    int64_t anchorNs;
    double anchorBeat;
    double nsPerBeat;
};

constexpr double sessionQuantumBeats = 4;  // beats to a bar, the phase all peers share

// Tick: the timeline as it stands; false while no session is joined.
bool captureSessionTimeline(SessionTimeline& timeline);
// Tick: the time of the tick being raised (its deadline on the timer's grid).
int64_t tickTimeNanoseconds();

// Foreground.
// Switches Link on or off. On, vlxi follows: it takes the first peer's session when one comes and
// imposes nothing on it; until then there is no timeline. A session of its own (when it leads)
// starts at `bpm`.
void joinSession(bool on, double bpm);
// A choice to lead: the session takes this tempo (every peer follows), alone or not.
void proposeSessionTempo(double bpm);
bool sessionWantedAtStart();  // the command line asked to join at start
// Any thread: what the session's own thread last saw.
int sessionPeers();               // other programs in the session
uint32_t sessionTempoCentiBpm();  // the session's tempo in 1/100 BPM; 0 before joining
bool sessionLeads();              // vlxi leads the session by choice (a word, a tap)
