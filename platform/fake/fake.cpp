// Test machine implementation.
#include "fake.h"
#include "fake_heard.h"

#include <cmath>
#include <deque>
#include <utility>

#include "platform/clock.h"
#include "platform/device/device.h"
#include "platform/device/dmx.h"
#include "platform/keyboard.h"
#include "platform/link_session.h"
#include "platform/ports.h"
#include "platform/random.h"
#include "platform/remote/remote.h"
#include "platform/step_count.h"
#include "platform/textmem.h"
#include "platform/tick_grid.h"
#include "platform/timer.h"
#include "platform/vectors.h"

namespace {
// Timer and device writes share this one sequence, so their order relative to each other can be
// checked.
std::vector<PortWrite> writes;
uint16_t boundPort = 0;
bool refuseAttach = false;
LampChain chain;
std::function<void()> idleHook;
// The count is raised before it is compared, so the exception comes on poll 10001 in a row without
// a key.
constexpr int idleLimit = 10000;
int idleRun = 0;
int wakes = 0;
bool (*workPending)() = nullptr;
uint32_t clockValue = 0;
int64_t monotonicValue = 0;
std::deque<uint16_t> randomScript;
uint32_t seed = 0;
uint32_t generator = 1;

void (*beforeTimerWrite)() = nullptr;
void (*afterTimerRestart)() = nullptr;

// The one-shot hook is taken out before it runs, so a timer write made inside it does not run it
// again. The record is appended afterwards, so whatever the hook writes stands ahead of this
// write.
void recordWrite(uint16_t port, uint8_t value) {
    if (port == timerDataPort || port == timerCommandPort)
        if (void (*what)() = std::exchange(beforeTimerWrite, nullptr)) what();
    writes.push_back({port, value});
}

// The timer's own time grid for runTimerUntil (the host's timer thread keeps the same one).
TickGrid timerGrid = startGrid(0, 65536);

// A restart starts the grid afresh at the clock's time, with the count written after the command;
// its edge raises a tick at once, on the writing thread, as the host's does.
void (*beforeClockReading)() = nullptr;
void restartTick(bool tickNow) {
    // The new grid is in place before the tick and the one-shot hook, so a hook that calls
    // runTimerUntil plays ticks of the restarted timer, not of the old one.
    timerGrid = startGrid(monotonicValue, timerDivisor());
    if (tickNow) raiseTimerTick();
    if (void (*what)() = std::exchange(afterTimerRestart, nullptr)) what();
}

// One idle poll: let the hook act, and stop a run that waits for ever.
void idle() {
    // The hook runs before the buffer is looked at, so a key it types ends the run of empty polls
    // within this same call.
    if (idleHook) idleHook();
    if (!keyBufferEmpty()) {
        idleRun = 0;
        return;
    }
    if (++idleRun > idleLimit) throw ScriptExhausted();
}
}  // namespace

namespace {
BeatTimeline fakeTimeline{0, 0, 0};
int fakePeers = 0;
bool joined = false;
bool wantedAtStart = false;
int fakeStopAction = 0;
std::vector<double> proposals;
}  // namespace

void (*duringTickWait)() = nullptr;

void duringNextTickWait(void (*what)()) {
    duringTickWait = what;
}

// The ticks of the test machine are raised on the test's own thread: none is ever half-way.
void waitForTickInProgress() {
    if (void (*what)() = std::exchange(duringTickWait, nullptr)) what();
}

void beforeNextTimerWrite(void (*what)()) {
    beforeTimerWrite = what;
}

void afterNextTimerRestart(void (*what)()) {
    afterTimerRestart = what;
}

void resetFakeMachine() {
    beforeTimerWrite = nullptr;
    afterTimerRestart = nullptr;
    duringTickWait = nullptr;
    resetFakeHeard();
    fakeTimeline = {0, 0, 0};
    fakePeers = 0;
    fakeStopAction = 0;
    joined = false;
    proposals.clear();
    resetBeatTimeline();
    resetStepsPlayed();
    writes.clear();
    // Clearing keeps the capacity, and the reserve makes room for 65536 records, so appends up to
    // that number move no storage.
    writes.reserve(1 << 16);
    setPortTap(recordWrite);
    setTimerRestartHook(restartTick);
    boundPort = 0;
    refuseAttach = false;
    resetChain(chain);
    idleHook = nullptr;
    idleRun = 0;
    wakes = 0;
    clockValue = 0;
    monotonicValue = 0;
    clearRemoteKeys();
    randomScript.clear();
    seed = 0;
    generator = 1;
    clearKeyBuffer();
    clearTextMemory();
    timerReset();
    timerGrid = startGrid(0, 65536);
    setInterruptVector(timerTickInterrupt, nullptr);
}

const std::vector<PortWrite>& portWrites() {
    return writes;
}

// The filter works by exclusion: a write to any port but the timer's two counts, whatever
// boundPort holds.
std::vector<uint8_t> deviceBytes() {
    std::vector<uint8_t> bytes;
    for (const PortWrite& w : writes)
        if (w.port != timerDataPort && w.port != timerCommandPort) bytes.push_back(w.value);
    return bytes;
}

void clearPortWrites() {
    writes.clear();
}
LampChain& fakeChain() {
    return chain;
}
void failAttachDevice(bool fail) {
    refuseAttach = fail;
}

bool attachDevice(uint16_t port) {
    // A refusal leaves boundPort as it was, so an earlier attachment stays visible through
    // attachedPort.
    if (refuseAttach) return false;
    boundPort = port;
    return true;
}
void detachDevice() {
    boundPort = 0;
}
uint16_t attachedPort() {
    return boundPort;
}
void deviceWrite(uint8_t value) {
    feedChain(chain, value, nullptr);
}

void typeText(std::string_view text) {
    // The cast keeps characters above 127 positive where char is signed: byte 0xE4 goes in as 228,
    // not -28.
    for (char c : text) pushKeyCode(static_cast<uint8_t>(c));
}
void typeKey(uint8_t code) {
    pushKeyCode(code);
}
void typeExtended(uint8_t scanCode) {
    pushExtendedKey(scanCode);
}
void setIdleHook(std::function<void()> hook) {
    idleHook = std::move(hook);
}

int keyTestWakes() {
    return wakes;
}

void wakeKeyTest() {
    ++wakes;
}

void setKeyTestWork(bool (*pending)()) {
    workPending = pending;
}

bool keyTestWorkPending() {
    return workPending && workPending();
}

// Makes at most one idle poll a call, so a caller that loops on it moves towards idleLimit across
// calls. Remote keys are taken again after the poll because the hook may have brought some.
bool keyPressed() {
    takeRemoteKeys();
    if (keyBufferEmpty()) idle();
    takeRemoteKeys();
    if (keyBufferEmpty()) return false;
    idleRun = 0;
    return true;
}

// Leaves only with a key or through an exception, such as the ScriptExhausted that idle throws
// when neither script nor hook supplies one.
uint8_t readKey() {
    takeRemoteKeys();
    while (keyBufferEmpty()) {
        idle();
        takeRemoteKeys();
    }
    idleRun = 0;
    return popKeyCode();
}

void deliverTicks(int count) {
    for (int i = 0; i < count; ++i) raiseTimerTick();
}

namespace {
int64_t nextTimerTick() {
    // A divisor programmed without a restart is noticed here, when the next deadline is asked for,
    // so the grid must be read through this function and not through nextDeadline directly.
    if (timerDivisor() != timerGrid.divisor) changeDivisor(timerGrid, timerDivisor());
    return nextDeadline(timerGrid);
}
}  // namespace

void beforeNextClockReading(void (*what)()) {
    beforeClockReading = what;
}

int64_t raiseNextTimerTick() {
    int64_t deadline = nextTimerTick();
    // The clock is set before the tick is raised, so a handler that reads the time gets the tick's
    // own deadline. The grid is told that the tick was served only after the handler returns.
    monotonicValue = deadline;
    raiseTimerTick();
    tickServed(timerGrid, deadline);
    return deadline;
}

void runTimerUntil(int64_t until) {
    while (nextTimerTick() <= until) raiseNextTimerTick();
    // A tick due exactly at until has been raised by the loop. The comparison keeps an until that
    // lies in the past from turning the clock back.
    if (until > monotonicValue) monotonicValue = until;
}

void setTimeOfDay(uint32_t hundredths) {
    clockValue = hundredths;
}
uint32_t timeOfDay() {
    return clockValue;
}

void setClockNanoseconds(int64_t nanoseconds) {
    monotonicValue = nanoseconds;
}
int64_t clockNanoseconds() {
    // The hook runs before the value is fetched, so a clock it moves already shows in this
    // reading.
    if (void (*what)() = std::exchange(beforeClockReading, nullptr)) what();
    return monotonicValue;
}

void scriptRandom(std::initializer_list<uint16_t> values) {
    randomScript.insert(randomScript.end(), values.begin(), values.end());
}
void scriptRandom(const std::vector<uint16_t>& values) {
    randomScript.insert(randomScript.end(), values.begin(), values.end());
}
uint32_t lastRandomSeed() {
    return seed;
}

void randomize(uint32_t newSeed) {
    seed = newSeed;
    // The product wraps modulo 2^32. Seed 0 gives 1, the same start as after a reset. Scripted
    // values still waiting are kept and come first.
    generator = newSeed * 2654435761u + 1;
}

// n must not be 0, as both paths divide by it. A scripted 7 with n = 5 gives 2 and leaves the
// generator where it was. From generator 1 the next state is 1103527590, whose upper half is
// 16838, so n = 10 gives 8. The upper half is used because the low bits of such a generator repeat
// after short periods.
uint16_t randomNumber(uint16_t n) {
    if (!randomScript.empty()) {
        uint16_t value = randomScript.front();
        randomScript.pop_front();
        return static_cast<uint16_t>(value % n);
    }
    generator = generator * 1103515245u + 12345u;
    return static_cast<uint16_t>((generator >> 16) % n);
}

// Nothing waits for the lamp state on the test machine.
void wakeLampStateWord() {}

void setFakeLinkSession(const BeatTimeline& timeline, int peers) {
    fakeTimeline = timeline;
    fakePeers = peers;
}

bool fakeLinkSessionJoined() {
    return joined;
}

const std::vector<double>& linkTempoProposals() {
    return proposals;
}

bool captureLinkTimeline(BeatTimeline& timeline) {
    if (!joined || fakeTimeline.nsPerBeat == 0) return false;  // no session found yet
    timeline = fakeTimeline;
    return true;
}

namespace {
int tickNowRequests = 0;
bool raisingOffGrid = false;
}  // namespace

// Only counts the request; a test that wants the tick raises it itself with raiseTickOffGrid.
void requestTickNow() {
    ++tickNowRequests;
}

bool tickOffGrid() {
    return raisingOffGrid;
}

int tickNowRequestCount() {
    return tickNowRequests;
}

// The flag is up only while the handlers run, which is how they can tell this tick from one of the
// grid. Neither the clock nor timerGrid moves.
void raiseTickOffGrid() {
    raisingOffGrid = true;
    raiseTimerTick();
    raisingOffGrid = false;
}

int64_t tickTimeNanoseconds() {
    return monotonicValue;  // a tick of the timer's grid is raised with the clock at its time
}

// As on the host, vlxi follows: joined with no session set, there is no timeline until a
// proposal (a choice to lead) makes a session of vlxi's own.
void joinLinkSession(bool on, double bpm) {
    (void)bpm;
    // Leaving keeps the timeline and the proposals, so joining again finds the same session.
    joined = on;
}

void proposeLinkTempo(double bpm) {
    // Recorded even when not joined. A session that already has a timeline keeps its beat length;
    // only the reported tempo follows the proposal. A session founded at 120 has beats of
    // 500,000,000 ns.
    proposals.push_back(bpm);
    // vlxi's own timeline has run since the start, on a beat of its own.
    if (joined && fakeTimeline.nsPerBeat == 0) fakeTimeline = {0, 0, 60e9 / bpm};
}

const BeatTimeline& fakeLinkTimeline() {
    return fakeTimeline;
}

// Moves the nearest whole beat to atNs and keeps its number, so the shift is at most half a beat.
// With beat 0 at time 0 and 500 ms a beat, 1.2 s is beat 2.4, so beat 2 now falls at 1.2 s. A
// session with peers is left alone.
void placeLinkBeat(int64_t atNs) {
    if (fakePeers != 0 || fakeTimeline.nsPerBeat == 0) return;
    double beat =
        std::round(static_cast<double>(atNs - fakeTimeline.anchorNs) / fakeTimeline.nsPerBeat +
                   fakeTimeline.anchorBeat);
    fakeTimeline.anchorNs = atNs;
    fakeTimeline.anchorBeat = beat;
}

// Positive when atNs comes after its nearest beat, negative before it. With 500 ms beats from 0,
// 1.2 s gives +200 ms and 1.3 s gives -200 ms. Beats are counted from the anchor time, so the
// anchor must lie on a whole beat, as placeLinkBeat leaves it.
int64_t linkBeatOffset(int64_t atNs) {
    if (fakeTimeline.nsPerBeat == 0) return 0;
    double beats = static_cast<double>(atNs - fakeTimeline.anchorNs) / fakeTimeline.nsPerBeat;
    double nearest = std::round(beats);
    return atNs - (fakeTimeline.anchorNs + std::llround(nearest * fakeTimeline.nsPerBeat));
}

void setFakeLinkStopAction(int action) {
    fakeStopAction = action;
}

int linkStopAction() {
    return fakeStopAction;
}

// As Link does: a start on the session's next bar, a stop at once.
void playLinkSession(bool playing) {
    if (!joined || fakeTimeline.nsPerBeat == 0) return;
    int64_t now = clockNanoseconds();
    fakeTimeline.stopped = !playing;
    if (!playing) return;
    double beat = fakeTimeline.anchorBeat +
                  static_cast<double>(now - fakeTimeline.anchorNs) / fakeTimeline.nsPerBeat;
    // Adding 1 after the floor means that a start exactly on a bar line waits for the following
    // bar.
    double bar = (std::floor(beat / beatsPerBar) + 1) * beatsPerBar;
    fakeTimeline.playsFromNs =
        fakeTimeline.anchorNs +
        std::llround((bar - fakeTimeline.anchorBeat) * fakeTimeline.nsPerBeat);
}

bool linkSessionPlaying() {
    // With action 0 the session's stop is not followed, so it counts as playing even when stopped.
    return fakeStopAction == 0 || !fakeTimeline.stopped;
}

int fakeLampLag = 0;
int fakeSlotLaunch = 1;

void setFakeSlotLaunch(int launch) {
    fakeSlotLaunch = launch;
}

int linkSlotLaunch() {
    return fakeSlotLaunch;
}

void setFakeLampLag(int milliseconds) {
    fakeLampLag = milliseconds;
}

int lampLagMilliseconds() {
    return fakeLampLag;
}

bool linkSessionLeads() {
    return !proposals.empty();
}

bool linkWantedAtStart() {
    return wantedAtStart;
}

int linkSessionPeers() {
    return joined ? fakePeers : 0;
}

uint32_t linkSessionTempoCentiBpm() {
    if (!joined || fakeTimeline.nsPerBeat == 0) return 0;
    // The latest proposal outranks the timeline's own tempo. Adding 0.5 rounds to the nearest
    // hundredth: 123.456 becomes 12346.
    double bpm = proposals.empty() ? 60e9 / fakeTimeline.nsPerBeat : proposals.back();
    return static_cast<uint32_t>(bpm * 100 + 0.5);
}
