// Playing on a shared session's beat grid: the tick's follower, and the foreground's keys.
#include "link.h"

#include <cmath>

#include "console/screen.h"
#include "platform/ports.h"
#include "platform/remote/show_status.h"
#include "platform/tick_grid.h"
#include "platform/timer.h"
#include "playback.h"
#include "tempo.h"

std::atomic<uint8_t> linkOn{0};
Relaxed<int8_t> linkStepShift{0};
Relaxed<uint8_t> linkSlotWaits{0};
Relaxed<uint32_t> linkResumeDivisor{65536};

namespace {
constexpr double nsPerSecond = 1e9;
constexpr double nsPerMinute = 60 * nsPerSecond;
constexpr double defaultBpm = 120;

// linkOn is 1 when the foreground switched Link on and 2 once the tick took the timer (by
// compare-and-swap, so that only one of them ever owns it); linkEngaged is 1 from then until the
// tick has given the timer back after Link was switched off.
constexpr uint8_t linkAsked = 1, linkTaken = 2;
std::atomic<uint8_t> linkEngaged{0};

// The tick's own memory.
struct Follower {
    bool engaged = false;   // the tick leads the timer
    bool locked = false;    // nextBeat is on the grid in use
    bool dueNext = false;   // the next tick was planned for the step at nextBeat
    bool dueAfter = false;  // the tick after it was planned for the step after that
    int shift = 0;          // the steps a beat of the grid in use
    double nextBeat = 0;    // the session beat of the next step
    double playedBeat = 0;  // the session beat of the step played last
};
Follower follower;

// The foreground's own memory.
bool hadPeers = false;
bool linkUsed = false;
uint32_t drawnTempo = 0;
int drawnShift = 0;

void writeDivisor(uint32_t divisor) {
    if (divisor == timerDivisor()) return;
    uint32_t count = divisor % 65536;  // 65536 is written as 0
    outPort(timerDataPort, static_cast<uint8_t>(count % 256));
    outPort(timerDataPort, static_cast<uint8_t>(count / 256));
}

// Gives the timer back on the divisor the foreground left for it; the tick counts the delay again
// from here.
void disengage() {
    if (!follower.engaged) return;
    writeDivisor(linkResumeDivisor);
    follower = Follower{};
    tickCounter = 0;
    linkEngaged.store(0, std::memory_order_release);
}

// Takes the timer when Link was switched on (again, maybe before the tick gave it back).
bool engage() {
    if (follower.engaged && linkOn.load(std::memory_order_relaxed) == linkTaken) return true;
    if (!follower.engaged) linkEngaged.store(1, std::memory_order_relaxed);
    uint8_t asked = linkAsked;
    if (!linkOn.compare_exchange_strong(asked, linkTaken, std::memory_order_acq_rel)) {
        // Switched off meanwhile.
        if (follower.engaged)
            disengage();
        else
            linkEngaged.store(0, std::memory_order_release);
        return false;
    }
    if (!follower.engaged) follower = Follower{true};
    return true;
}

// Whether the step planned next plays on this tick at `now`; moves nextBeat on when it does.
bool stepPlaysNow(const SessionTimeline& timeline, int64_t now, double nowBeat, double spacing,
                  bool planned) {
    int64_t due = sessionTimeOfBeat(timeline, follower.nextBeat);
    int64_t stepNs = static_cast<int64_t>(timeline.nsPerBeat * spacing);
    bool plays = (planned && due - now <= stepToleranceNs) || due < now;
    if (plays) {
        // A step that is overdue (the tick stalled, the session's beats jumped) stands for the
        // ones missed: the next one is the grid's next beat after now.
        follower.playedBeat = follower.nextBeat;
        follower.nextBeat = nextGridBeat(std::fmax(follower.nextBeat, nowBeat), spacing);
        return true;
    }
    if (due - now > 2 * stepNs) follower.locked = false;  // the session moved its beats back
    return false;
}

double startBpm() {
    uint32_t tapped = tempoCentiBpm();
    return tapped != 0 ? tapped / 100.0 : defaultBpm;
}
}  // namespace

double sessionBeatAt(const SessionTimeline& timeline, int64_t ns) {
    return timeline.anchorBeat + static_cast<double>(ns - timeline.anchorNs) / timeline.nsPerBeat;
}

int64_t sessionTimeOfBeat(const SessionTimeline& timeline, double beat) {
    return timeline.anchorNs + std::llround((beat - timeline.anchorBeat) * timeline.nsPerBeat);
}

double nextGridBeat(double beat, double spacing) {
    double next = (std::floor(beat / spacing) + 1) * spacing;
    return next > beat ? next : next + spacing;
}

double beatsPerStep(int shift) {
    return std::ldexp(1.0, -shift);
}

StepTicks planStepTicks(int64_t now, int64_t stepAt) {
    double counts = static_cast<double>(stepAt - now) * timerInputHz / nsPerSecond;
    double ticks = std::ceil(counts / slowestTempoDivisor);
    if (ticks < 1) ticks = 1;
    double divisor = std::round(counts / ticks);
    if (divisor < fastestTempoDivisor) divisor = fastestTempoDivisor;
    if (divisor > slowestTempoDivisor) divisor = slowestTempoDivisor;
    return StepTicks{static_cast<uint32_t>(divisor), ticks == 1};
}

int linkStepDue() {
    if (linkOn.load(std::memory_order_acquire) == 0) {
        disengage();
        return -1;
    }
    SessionTimeline timeline;
    if (!captureSessionTimeline(timeline) || !(timeline.nsPerBeat > 0) || !engage()) return -1;
    // A count written now runs from the next tick on, whose time is set already.
    int64_t now = tickTimeNanoseconds();
    int64_t nextTick = now + tickPeriod(timerDivisor());
    double nowBeat = sessionBeatAt(timeline, now);
    int shift = linkStepShift;
    if (shift != follower.shift) follower.locked = false;  // the new grid from its next step
    double spacing = beatsPerStep(shift);
    bool planned = follower.dueNext;
    follower.dueNext = follower.dueAfter;
    follower.dueAfter = false;
    bool plays = follower.locked && stepPlaysNow(timeline, now, nowBeat, spacing, planned);
    if (planned && !plays) follower.dueNext = false;  // the session moved the step: plan afresh
    if (!follower.locked) {
        follower.shift = shift;
        // The first grid step that the fastest count after the next tick can still reach.
        int64_t reach = nextTick + tickPeriod(fastestTempoDivisor);
        follower.nextBeat = nextGridBeat(sessionBeatAt(timeline, reach), spacing);
        follower.dueNext = false;
        follower.locked = true;
    }
    if (plays && linkSlotWaits) {
        // A slot just loaded starts on a whole beat; the steps between wait with it.
        if (follower.playedBeat == std::floor(follower.playedBeat))
            linkSlotWaits = 0;
        else
            plays = false;
    }
    // The ticks after the next one aim at the step after the next tick's own, if it has one.
    double target = follower.dueNext ? nextGridBeat(follower.nextBeat, spacing) : follower.nextBeat;
    StepTicks plan = planStepTicks(nextTick, sessionTimeOfBeat(timeline, target));
    writeDivisor(plan.divisor);
    follower.dueAfter = plan.stepNext;
    return plays ? 1 : 0;
}

bool linkLeads() {
    return linkOn.load(std::memory_order_acquire) != 0 ||
           linkEngaged.load(std::memory_order_acquire) != 0;
}

void switchLink(bool on) {
    if (on == (linkOn.load(std::memory_order_relaxed) != 0)) return;
    if (on) {
        joinSession(true, startBpm());
        hadPeers = false;
        linkOn.store(linkAsked, std::memory_order_release);
    } else {
        linkResumeDivisor = tappedTempo ? tempoDivisor : 65536u / speedFactor;
        // A tick that took the timer gives it back itself; otherwise it is still the foreground's.
        if (linkOn.exchange(0, std::memory_order_acq_rel) == linkAsked)
            writeDivisor(linkResumeDivisor);
        joinSession(false, 0);
    }
    drawDelayPanel();
}

void toggleLink() {
    switchLink(linkOn.load(std::memory_order_relaxed) == 0);
}

void linkTap(int64_t now) {
    if (!addTap(tapHistory, now) || tapHistory.count < 2) return;
    proposeSessionTempo(nsPerMinute / tapPeriodNs(tapHistory));
}

void linkMoreSteps() {
    if (linkStepShift < mostStepsShift) linkStepShift = static_cast<int8_t>(linkStepShift + 1);
    drawDelayPanel();
}

void linkFewerSteps() {
    if (linkStepShift > fewestStepsShift) linkStepShift = static_cast<int8_t>(linkStepShift - 1);
    drawDelayPanel();
}

void linkSlotStarted() {
    if (linkOn.load(std::memory_order_relaxed) != 0) linkSlotWaits = 1;
}

uint32_t linkStepMilliseconds() {
    uint32_t centiBpm = sessionTempoCentiBpm();
    if (centiBpm == 0) return 0;
    return static_cast<uint32_t>(
        std::lround(nsPerMinute * 100 / centiBpm * beatsPerStep(linkStepShift) / 1e6));
}

void followLinkSession() {
    if (linkOn.load(std::memory_order_relaxed) == 0) return;
    uint32_t tempo = sessionTempoCentiBpm();
    if (tempo == drawnTempo && linkStepShift == drawnShift) return;
    drawnTempo = tempo;
    drawnShift = linkStepShift;
    drawDelayPanel();
}

void shareLinkStatus(ShowStatus& status) {
    status.linkOn = linkOn.load(std::memory_order_relaxed) != 0;
    if (status.linkOn) linkUsed = true;
    status.linkUsed = linkUsed;
    if (!status.linkOn) return;
    int peers = sessionPeers();
    if (peers > 0) hadPeers = true;
    status.linkPeers = static_cast<uint16_t>(peers);
    status.linkTempoCentiBpm = sessionTempoCentiBpm();
    status.linkPeersLost = hadPeers && peers == 0;
    status.tempoCentiBpm = 0;  // no tapped tempo plays while the session leads
    uint32_t centiBpm = status.linkTempoCentiBpm;
    if (centiBpm != 0)
        status.stepMicroseconds = static_cast<uint32_t>(
            std::lround(nsPerMinute * 100 / centiBpm * beatsPerStep(linkStepShift) / 1e3));
}

void resetLink() {
    linkOn.store(0);
    linkEngaged.store(0);
    linkStepShift = 0;
    linkSlotWaits = 0;
    linkResumeDivisor = 65536;
    follower = Follower{};
    hadPeers = false;
    linkUsed = false;
    drawnTempo = 0;
    drawnShift = 0;
}
