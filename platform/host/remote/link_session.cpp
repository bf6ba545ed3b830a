// The Link session on the host, one source of the beat timeline: Ableton Link, on Link's own
// network thread.
//
// Link keeps its session on a thread of its own and tells us of peers and tempo through callbacks
// there; they are kept in relaxed words and wake the foreground's key test, so the status follows.
// The timer thread is Link's real-time reader: it captures the session with
// captureAudioSessionState, which never locks or waits. Link runs on CLOCK_MONOTONIC, the clock of
// the timer's grid, so beat times and tick deadlines need no conversion.
//
// vlxi follows unless it was told to lead (link_follow.h): while it follows, a thread of ours
// keeps Link disabled and listens for other peers (link_discovery.h), enables Link once one has
// been heard for a second and disables it when the last peer has left. The timeline it gives the
// tick is the session's once a peer was in it, and afterwards the tempo and beat that session had
// (a disabled Link keeps its timeline running); before that there is none, and the timer plays
// as without Link. A tempo proposed (a tap, or another source's tempo) is a choice to lead.
#define LINK_PLATFORM_LINUX 1
#include <ableton/Link.hpp>
#include <ableton/platforms/linux/Clock.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "link_discovery.h"
#include "platform/clock.h"
#include "platform/host/host.h"
#include "platform/host/remote/link_session.h"
#include "platform/keyboard.h"
#include "platform/link_session.h"
#include "platform/remote/link_follow.h"

namespace {
using MonotonicLink = ableton::BasicLink<ableton::platforms::linux::ClockMonotonic>;

constexpr double beatsAhead = 64;  // the timeline's slope is measured over this many beats

constexpr int listenMilliseconds = 100;  // the follower's look at the session
constexpr int rescanLooks = 50;          // new interfaces are joined every 5 s
constexpr int64_t deafAfterLeavingNs = 500'000'000;

bool wantedAtStart = false;
bool leadAtStart = false;
int stopAction = 0;  // the play state followed (link_session.h): set before the session is made
// A play state was set in the session since vlxi joined (a start or stop, its own or a peer's):
// until then the session counts as playing, since a peer that plays when vlxi joins need not tell
// it so before its next start or stop.
std::atomic<bool> playStateSet{false};
std::unique_ptr<MonotonicLink> session;               // foreground: made on the first join
std::atomic<MonotonicLink*> sessionForTick{nullptr};  // the tick's view of it
std::atomic<int> peers{0};
std::atomic<uint32_t> tempoCentiBpm{0};
// The timeline is the session's, or what it was when the last peer left: the tick follows it.
std::atomic<bool> timelineLive{false};
std::atomic<bool> leading{false};  // foreground: the operator chose to lead
std::thread follower;              // the follower's thread while Link is on
std::atomic<bool> followerStops{false};

uint32_t centiBpm(double bpm) {
    return static_cast<uint32_t>(std::lround(bpm * 100));
}

int64_t nanoseconds(std::chrono::microseconds time) {
    return static_cast<int64_t>(time.count()) * 1000;
}

void storeTempo(double bpm) {
    tempoCentiBpm.store(centiBpm(bpm), std::memory_order_relaxed);
}

// The follower's thread: listens while Link is disabled, and switches Link as link_follow.h says.
void follow() {
    int listener = openLinkDiscovery();
    LinkFollowing following;
    following.joined = session->isEnabled();
    int64_t deafUntil = 0;  // what our own Link sent last, and the peers' while joined, is old
    for (int look = 0; !followerStops.load(std::memory_order_acquire); ++look) {
        if (listener >= 0 && !following.joined) {
            if (look % rescanLooks == 0) joinLinkDiscoveryGroups(listener);
            if (hearLinkDiscovery(listener, listenMilliseconds) && clockNanoseconds() >= deafUntil)
                linkPeerHeard(following, clockNanoseconds());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(listenMilliseconds));
            if (listener >= 0) hearLinkDiscovery(listener, 0);  // not heard: kept from piling up
        }
        following.leads = leading.load(std::memory_order_relaxed);
        int count = static_cast<int>(session->numPeers());
        bool wasJoined = following.joined;
        bool join = linkShouldJoin(following, clockNanoseconds(), count);
        if (join && count > 0 && !timelineLive.exchange(true)) {
            storeTempo(session->captureAppSessionState().tempo());
            wakeKeyTest();
        }
        if (join != wasJoined) {
            session->enable(join);
            if (!join) {
                peers.store(0, std::memory_order_relaxed);
                deafUntil = clockNanoseconds() + deafAfterLeavingNs;
            }
            wakeKeyTest();
        }
    }
    closeLinkDiscovery(listener);
}

void stopFollower() {
    if (!follower.joinable()) return;
    followerStops.store(true, std::memory_order_release);
    follower.join();
}
}  // namespace

void setLinkStopAction(int action) {
    stopAction = action;
}

int linkStopAction() {
    return stopAction;
}

void playLinkSession(bool playing) {
    if (!session || stopAction == 0) return;
    MonotonicLink::SessionState state = session->captureAppSessionState();
    std::chrono::microseconds now = session->clock().micros();
    // A start on the session's next bar (its grid does not move); a stop at once.
    std::chrono::microseconds at =
        playing ? state.timeAtBeat(
                      std::floor(state.beatAtTime(now, beatsPerBar) / beatsPerBar) * beatsPerBar +
                          beatsPerBar,
                      beatsPerBar)
                : now;
    state.setIsPlaying(playing, at);
    session->commitAppSessionState(state);
    playStateSet.store(true, std::memory_order_relaxed);
    requestTickNow();
}

bool linkSessionPlaying() {
    if (!session || stopAction == 0 || !playStateSet.load(std::memory_order_relaxed)) return true;
    return session->captureAppSessionState().isPlaying();
}

int lampLag = 0;
int slotLaunch = 1;

void setSlotLaunch(int launch) {
    slotLaunch = launch;
}

int linkSlotLaunch() {
    return slotLaunch;
}

void setLampLag(int milliseconds) {
    lampLag = milliseconds;
}

int lampLagMilliseconds() {
    return lampLag;
}

void setLinkWantedAtStart(bool wanted, bool lead) {
    wantedAtStart = wanted;
    leadAtStart = lead;
}

bool linkWantedAtStart() {
    return wantedAtStart;
}

void joinLinkSession(bool on, double bpm) {
    if (!session) {
        if (!on) return;
        session = std::make_unique<MonotonicLink>(bpm);
        // Start and stop are followed only when asked: a peer's transport moves the lamps then.
        session->enableStartStopSync(stopAction != 0);
        session->setStartStopCallback([](bool) {
            playStateSet.store(true, std::memory_order_relaxed);
            if (timelineLive.load(std::memory_order_relaxed)) requestTickNow();
            wakeKeyTest();
        });
        // A session joined, or a tempo changed: the timeline jumped, and the tick plans the next
        // step afresh at once (beat_timeline.h).
        session->setNumPeersCallback([](std::size_t count) {
            peers.store(static_cast<int>(count), std::memory_order_relaxed);
            if (timelineLive.load(std::memory_order_relaxed)) requestTickNow();
            wakeKeyTest();
        });
        session->setTempoCallback([](double tempo) {
            if (timelineLive.load(std::memory_order_relaxed)) {
                storeTempo(tempo);
                requestTickNow();
            }
            wakeKeyTest();
        });
        sessionForTick.store(session.get(), std::memory_order_release);
    }
    stopFollower();
    if (on) {
        // A session of vlxi's own starts at the tempo it plays (one that was left goes on).
        if (!timelineLive.load()) {
            MonotonicLink::SessionState state = session->captureAppSessionState();
            state.setTempo(bpm, session->clock().micros());
            session->commitAppSessionState(state);
        }
        if (leadAtStart) {
            leading.store(true);
            leadAtStart = false;
            // A session vlxi leads from the start plays from the start: its transport runs.
            if (stopAction != 0 && !timelineLive.load()) {
                MonotonicLink::SessionState state = session->captureAppSessionState();
                state.setIsPlaying(true, session->clock().micros());
                session->commitAppSessionState(state);
            }
        }
        if (leading.load()) {
            session->enable(true);
            timelineLive.store(true);
        }
        storeTempo(session->captureAppSessionState().tempo());
        followerStops.store(false);
        follower = std::thread(follow);
    } else {
        session->enable(false);
        leading.store(false);
        timelineLive.store(false);
        playStateSet.store(false, std::memory_order_relaxed);
        peers.store(0, std::memory_order_relaxed);
    }
}

void proposeLinkTempo(double bpm) {
    if (!session) return;
    // Proposing a tempo is leading: alone, the session is vlxi's from now on.
    leading.store(true);
    session->enable(true);
    bool founded = !timelineLive.exchange(true) && session->numPeers() == 0;
    MonotonicLink::SessionState state = session->captureAppSessionState();
    state.setTempo(bpm, session->clock().micros());
    // A session of vlxi's own, made by the tap, plays: its transport runs from now.
    if (founded && stopAction != 0) state.setIsPlaying(true, session->clock().micros());
    session->commitAppSessionState(state);
    storeTempo(session->captureAppSessionState().tempo());
    requestTickNow();
    wakeKeyTest();
}

void placeLinkBeat(int64_t atNs) {
    if (!session || session->numPeers() != 0) return;
    MonotonicLink::SessionState state = session->captureAppSessionState();
    std::chrono::microseconds at(atNs / 1000);
    state.requestBeatAtTime(std::round(state.beatAtTime(at, beatsPerBar)), at, beatsPerBar);
    session->commitAppSessionState(state);
    requestTickNow();
}

int64_t linkBeatOffset(int64_t atNs) {
    if (!session) return 0;
    MonotonicLink::SessionState state = session->captureAppSessionState();
    std::chrono::microseconds at(atNs / 1000);
    double beat = std::round(state.beatAtTime(at, beatsPerBar));
    return atNs - nanoseconds(state.timeAtBeat(beat, beatsPerBar));
}

int linkSessionPeers() {
    return peers.load(std::memory_order_relaxed);
}

uint32_t linkSessionTempoCentiBpm() {
    return timelineLive.load(std::memory_order_relaxed)
               ? tempoCentiBpm.load(std::memory_order_relaxed)
               : 0;
}

bool linkSessionLeads() {
    return leading.load(std::memory_order_relaxed);
}

bool captureLinkTimeline(BeatTimeline& timeline) {
    MonotonicLink* link = sessionForTick.load(std::memory_order_acquire);
    if (link == nullptr || !timelineLive.load(std::memory_order_acquire)) return false;
    MonotonicLink::SessionState state = link->captureAudioSessionState();
    double beat = std::floor(state.beatAtTime(link->clock().micros(), beatsPerBar));
    int64_t at = nanoseconds(state.timeAtBeat(beat, beatsPerBar));
    int64_t later = nanoseconds(state.timeAtBeat(beat + beatsAhead, beatsPerBar));
    timeline.anchorNs = at;
    timeline.anchorBeat = beat;
    timeline.nsPerBeat = static_cast<double>(later - at) / beatsAhead;
    if (stopAction != 0 && playStateSet.load(std::memory_order_relaxed)) {
        timeline.stopped = !state.isPlaying();
        timeline.playsFromNs = nanoseconds(state.timeForIsPlaying());
    }
    return true;
}

void endLinkSession() {
    stopFollower();
    sessionForTick.store(nullptr, std::memory_order_release);
    session.reset();
}
