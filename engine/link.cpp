// The Link session as a source of the beat timeline: on and off, and its status.
#include "link.h"

#include "beat_steps.h"
#include "platform/link_session.h"
#include "platform/notice.h"
#include "platform/remote/show_status.h"
#include "step_time.h"
#include "tempo.h"

namespace {
constexpr double defaultBpm = 120;

// The foreground's own memory.
bool hadPeers = false;
bool linkUsed = false;
bool switchedOn = false;  // the Link key's state, whichever source leads the steps

double startBpm() {
    uint32_t tapped = tempoCentiBpm();
    return tapped != 0 ? tapped / 100.0 : defaultBpm;
}
}  // namespace

namespace {
int64_t tappedOffsetNs = 0;  // the lights' phase from taps, while peers keep the session's beat

void applyLightsOffset() {
    beatLightsOffsetNs = tappedOffsetNs - static_cast<int64_t>(lampLagMilliseconds()) * 1'000'000;
}
}  // namespace

void switchLink(bool on) {
    if (on == linkOn()) return;
    switchedOn = on;
    // While a heard beat leads the steps (engine/listen.h), the session follows it; it leads
    // again when that beat is gone.
    bool heardLeads = beatSource() == BeatSource::audio;
    if (on) {
        joinLinkSession(true, startBpm());
        hadPeers = false;
        tappedOffsetNs = 0;
        applyLightsOffset();
        beatSlotLaunch = static_cast<uint8_t>(linkSlotLaunch());
        beatStopAction = static_cast<uint8_t>(linkStopAction());
        if (heardLeads) return;
        chooseBeatSource(BeatSource::link);
        followBeats(true);
    } else {
        if (!heardLeads) {
            // The session's last tempo and phase go on as a tapped tempo, as every Link app keeps
            // its tempo: the tick hands the timer back on the grid's next step.
            double stepNs = beatsEngaged() ? beatStepNanoseconds() : 0;
            if (stepNs > 0 && keepStepPeriod(stepNs)) beatHandBackOnStep = 1;
            followBeats(false);
            chooseBeatSource(BeatSource::none);
        }
        joinLinkSession(false, 0);
        tappedOffsetNs = 0;
        applyLightsOffset();
    }
}

void linkTap(int64_t now) {
    beatTap(now);
    if (tapHistory.count < 2) return;  // no tempo yet: nothing proposed
    int64_t beatAt = tapBeatNs(tapHistory);
    if (linkSessionPeers() == 0) {
        placeLinkBeat(beatAt);
        tappedOffsetNs = 0;
    } else {
        // The offset to the session's beat the lights are on now: the taps' phase, whole.
        tappedOffsetNs = linkBeatOffset(beatAt);
    }
    applyLightsOffset();
}

int lightsOffsetMilliseconds() {
    return linkOn() ? static_cast<int>(tappedOffsetNs / 1'000'000) : 0;
}

void toggleLink() {
    switchLink(!linkOn());
}

void toggleLinkPlay() {
    if (linkStopAction() == 0) {
        postHostNotice(
            "Alt+P starts and stops Link's transport only with /LINK=SYNC or /LINK=HOLD");
    } else if (!linkOn() || linkSessionTempoCentiBpm() == 0) {
        postHostNotice("Alt+P: no Link session to start or stop");
    } else {
        bool playing = !linkSessionPlaying();
        playLinkSession(playing);
        postHostNotice(playing ? "Link starts on the next bar" : "Link stopped");
    }
}

bool linkOn() {
    return switchedOn;
}

void shareLinkStatus(ShowStatus& status) {
    status.linkOn = linkOn();
    if (status.linkOn) linkUsed = true;
    status.linkUsed = linkUsed;
    if (!status.linkOn) return;
    int peers = linkSessionPeers();
    if (peers > 0) hadPeers = true;
    status.linkPeers = static_cast<uint16_t>(peers);
    status.linkTempoCentiBpm = linkSessionTempoCentiBpm();
    status.linkPeersLost = hadPeers && peers == 0;
    status.lightsOffsetMs = static_cast<int16_t>(lightsOffsetMilliseconds());
    // No tapped tempo plays while the session leads (before a session is found, it does).
    if (status.linkTempoCentiBpm != 0) status.tempoCentiBpm = 0;
}

void resetLink() {
    resetBeatFollower();
    chooseBeatSource(BeatSource::none);
    hadPeers = false;
    linkUsed = false;
    switchedOn = false;
}
