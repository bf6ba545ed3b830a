// Session sync on the host: an Ableton Link session, on Link's own network thread.
//
// Link keeps its session on a thread of its own and tells us of peers and tempo through callbacks
// there; they are kept in relaxed words and wake the foreground's key test, so the status follows.
// The timer thread is Link's real-time reader: it captures the session with
// captureAudioSessionState, which never locks or waits. Link runs on CLOCK_MONOTONIC, the clock of
// the timer's grid, so beat times and tick deadlines need no conversion.
#define LINK_PLATFORM_LINUX 1
#include <ableton/Link.hpp>
#include <ableton/platforms/linux/Clock.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

#include "link_session.h"
#include "platform/host/host.h"
#include "platform/keyboard.h"
#include "platform/session_sync.h"

namespace {
using MonotonicLink = ableton::BasicLink<ableton::platforms::linux::ClockMonotonic>;

constexpr double beatsAhead = 64;  // the timeline's slope is measured over this many beats

bool wantedAtStart = false;
std::unique_ptr<MonotonicLink> session;               // foreground: made on the first join
std::atomic<MonotonicLink*> sessionForTick{nullptr};  // the tick's view of it
std::atomic<int> peers{0};
std::atomic<uint32_t> tempoCentiBpm{0};

uint32_t centiBpm(double bpm) {
    return static_cast<uint32_t>(std::lround(bpm * 100));
}

int64_t nanoseconds(std::chrono::microseconds time) {
    return static_cast<int64_t>(time.count()) * 1000;
}
}  // namespace

void setSessionWantedAtStart(bool wanted) {
    wantedAtStart = wanted;
}

bool sessionWantedAtStart() {
    return wantedAtStart;
}

void joinSession(bool on, double bpm) {
    if (!session) {
        if (!on) return;
        session = std::make_unique<MonotonicLink>(bpm);
        session->setNumPeersCallback([](std::size_t count) {
            peers.store(static_cast<int>(count), std::memory_order_relaxed);
            wakeKeyTest();
        });
        session->setTempoCallback([](double tempo) {
            tempoCentiBpm.store(centiBpm(tempo), std::memory_order_relaxed);
            wakeKeyTest();
        });
        sessionForTick.store(session.get(), std::memory_order_release);
    }
    session->enable(on);
    if (on) tempoCentiBpm.store(centiBpm(session->captureAppSessionState().tempo()));
    peers.store(on ? static_cast<int>(session->numPeers()) : 0, std::memory_order_relaxed);
}

void proposeSessionTempo(double bpm) {
    if (!session) return;
    MonotonicLink::SessionState state = session->captureAppSessionState();
    state.setTempo(bpm, session->clock().micros());
    session->commitAppSessionState(state);
    tempoCentiBpm.store(centiBpm(session->captureAppSessionState().tempo()));
}

int sessionPeers() {
    return peers.load(std::memory_order_relaxed);
}

uint32_t sessionTempoCentiBpm() {
    return tempoCentiBpm.load(std::memory_order_relaxed);
}

bool captureSessionTimeline(SessionTimeline& timeline) {
    MonotonicLink* link = sessionForTick.load(std::memory_order_acquire);
    if (link == nullptr) return false;
    MonotonicLink::SessionState state = link->captureAudioSessionState();
    double beat = std::floor(state.beatAtTime(link->clock().micros(), sessionQuantumBeats));
    int64_t at = nanoseconds(state.timeAtBeat(beat, sessionQuantumBeats));
    int64_t later = nanoseconds(state.timeAtBeat(beat + beatsAhead, sessionQuantumBeats));
    timeline.anchorNs = at;
    timeline.anchorBeat = beat;
    timeline.nsPerBeat = static_cast<double>(later - at) / beatsAhead;
    return true;
}

int64_t tickTimeNanoseconds() {
    return tickDeadlineNanoseconds();
}

void endSession() {
    sessionForTick.store(nullptr, std::memory_order_release);
    session.reset();
}
