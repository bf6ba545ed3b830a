// The Ableton Link session, one source of the beat timeline (platform/beat_timeline.h), as the
// system sees it. On the host it is Link itself (platform/host/remote/link_session.cpp); peers
// come and go on a thread of Link's own, which wakes the foreground's key test when the peers or
// the tempo changed.
#pragma once

#include <cstdint>

#include "beat_timeline.h"

// Foreground.
// Switches Link on or off. On, vlxi follows: it takes the first peer's session when one comes and
// imposes nothing on it; until then there is no timeline. A session of its own (when it leads)
// starts at `bpm`.
void joinLinkSession(bool on, double bpm);
// A choice to lead: the session takes this tempo (every peer follows), alone or not.
void proposeLinkTempo(double bpm);
bool linkWantedAtStart();  // the command line asked to join at start
// Any thread: what the session's own thread last saw.
int linkSessionPeers();               // other programs in the session
uint32_t linkSessionTempoCentiBpm();  // the session's tempo in 1/100 BPM; 0 while it has none
bool linkSessionLeads();              // vlxi leads the session by choice (a word, a tap)
// Foreground, after a tempo was proposed: a tapped beat at `atNs`. Alone in the session, the
// session's nearest beat moves there (every later peer takes that beat); with peers it stays.
void placeLinkBeat(int64_t atNs);
// Foreground: how far `atNs` is from the session's nearest beat (negative: before it).
int64_t linkBeatOffset(int64_t atNs);
// The lamps' own lag behind their steps (dimmers, the DMX line), from the command line
// (/LAMPLAG=MS): the steps on a session's grid play that much early.
int lampLagMilliseconds();
// Where a slot played under Link starts, from the command line (/LAUNCH=): 0 the next beat, 1 the
// next bar (the default), 2 at once in the bar's phase.
int linkSlotLaunch();
// What a stop of the session's transport does, from the command line (/LINK=SYNC, /LINK=HOLD):
// 0 the play state is not followed, 1 the lamps go dark, 2 they hold the last step.
int linkStopAction();
// Foreground, while the play state is followed: starts the session's transport on its next bar,
// or stops it now (every peer that follows start and stop does the same).
void playLinkSession(bool playing);
bool linkSessionPlaying();  // any thread: the session's transport plays (true unless followed)
// Tick: the session's timeline, by Link's real-time-safe capture; false while not joined. While
// the play state is followed it carries the transport's state.
bool captureLinkTimeline(BeatTimeline& timeline);
