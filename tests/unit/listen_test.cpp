// Listening on the test machine: the key and the remotes' key name switch it in the main loop
// and in manual mode, a tap reaches the listener, the input's problems and a lost beat go to the
// message line, the status says what is heard, and a Link session follows the heard tempo.
#include "engine/listen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/beat_steps.h"
#include "engine/link.h"
#include "engine/tempo.h"
#include "live_support.h"
#include "platform/beat_timeline.h"
#include "platform/fake/fake_heard.h"
#include "platform/ports.h"
#include "platform/remote/remote_commands.h"
#include "platform/remote/show_status.h"
#include "platform/remote/web_protocol.h"
#include "platform/timer.h"

using namespace live;

namespace {
constexpr int64_t ms = 1'000'000;

class Listening : public ::testing::Test {
  protected:
    void SetUp() override {
        resetShowStatus();
        startPlayingOnMono();
    }
    void TearDown() override {
        setIdleHook(nullptr);
        if (handlerInstalled) removeTickHandler();
        resetListening();
        resetLink();
        resetBeatTimeline();
    }
    static void runKeys(const std::vector<Key>& keys, std::function<void(size_t)> after = {}) {
        runKeysInTheMainLoop(keys, std::move(after));
    }
};

HeardStatus heardAt(HeardState state, uint32_t centiBpm = 0) {
    HeardStatus status{};
    status.state = state;
    status.centiBpm = centiBpm;
    status.confidence = 75;
    status.levelDb = -13;
    return status;
}

TEST_F(Listening, AltASwitchesListeningOnAndOffInTheMainLoopAndInManualMode) {
    std::vector<bool> on;
    std::vector<uint8_t> manual;
    // Up from slot 1 selects slot 20, Enter starts manual mode, where Alt+A still switches; Up
    // leaves it.
    runKeys({ext(altA), ext(altA), ext(upArrow), enter, ext(altA), ext(upArrow)}, [&](size_t) {
        on.push_back(listeningOn());
        manual.push_back(manualMode);
    });
    EXPECT_EQ(on, (std::vector<bool>{true, false, false, false, true, true}));
    EXPECT_EQ(manual[4], 1);
}

TEST_F(Listening, TheRemotesKeyNameAltASwitchesItAsTheKeyDoes) {
    RemoteCodes codes;
    ASSERT_EQ(keyNameCodes("alt+a", codes), RemoteOutcome::posted);
    ASSERT_EQ(codes.count, 2);
    EXPECT_EQ(codes.codes[1], altA);
    ASSERT_EQ(postKeyName("Alt+A"), RemoteOutcome::posted);
    runKeys({});
    EXPECT_TRUE(listeningOn());
}

TEST_F(Listening, ATapWhileListeningReachesTheListener) {
    std::vector<int64_t> clock = {100 * ms, 600 * ms};
    runKeys({' ', ext(altA), ' '}, [&](size_t i) {
        if (i < clock.size()) setClockNanoseconds(clock[i]);
    });
    // The tap before listening was on is the timer's alone.
    EXPECT_EQ(fakeHeardTaps(), (std::vector<int64_t>{600 * ms}));
}

TEST_F(Listening, TheInputsProblemAndALostBeatGoToTheMessageLine) {
    std::vector<std::string> lines;
    runKeys({ext(altA), 'x', 'x', 'x', 'x'}, [&](size_t i) {
        if (i == 0)
            setFakeHeard(heardAt(HeardState::noInput), false, {},
                         "No audio server answers: start PulseAudio or PipeWire");
        if (i == 2) setFakeHeard(heardAt(HeardState::lost), false, {});
        lines.push_back(screenText(1, 24, 60));
    });
    // Each shows on the message line in the pass after the one that heard of it.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[2].find("No audio server answers"), std::string::npos) << lines[2];
    EXPECT_NE(lines[4].find("Beat lost: the steps keep the last tempo"), std::string::npos)
        << lines[4];
}

// Words that fill the message line and more (an input with a long name, gone); then the input
// back. Each is told in the pass after the one that heard of it.
TEST_F(Listening, AnInputLostAndBackIsToldOnTheMessageLine) {
    const std::string gone =
        "The audio input alsa_input.usb-Behringer_UMC202HD-00.analog-stereo is gone: listening "
        "again when it is back";
    std::vector<std::string> lines;
    runKeys({ext(altA), 'x', 'x', 'x', 'x', 'x'}, [&](size_t i) {
        if (i == 0) setFakeHeard(heardAt(HeardState::noInput), false, {}, gone);
        if (i == 3) setFakeHeard(heardAt(HeardState::listening), false, {});
        lines.push_back(screenText(1, 24, 80));
    });
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], gone.substr(0, 80));
    EXPECT_NE(lines[5].find(listeningBackNotice), std::string::npos) << lines[5];
}

// With no input, or without a beat, the status carries only what holds now: no tempo or
// confidence left over from the last lock, and no level without an input.
TEST_F(Listening, TheStatusCarriesNothingLeftOverFromALockOrAnInput) {
    struct Case {
        HeardState state;
        uint32_t centiBpm;
        uint8_t confidence, barsLeft;
        int8_t levelDb;
        bool clipping;
        uint32_t wantCentiBpm;
        uint8_t wantConfidence, wantBarsLeft;
        int8_t wantLevelDb;
        bool wantClipping;
    };
    const Case cases[] = {
        {HeardState::noInput, 12799, 100, 0, -9, true, 0, 0, 0, -90, false},
        {HeardState::listening, 12799, 100, 3, -9, true, 0, 0, 0, -9, true},
        {HeardState::lost, 12800, 62, 0, -30, false, 0, 0, 0, -30, false},
        {HeardState::locked, 12800, 62, 3, -30, false, 12800, 62, 0, -30, false},
        {HeardState::holding, 12800, 62, 3, -30, false, 12800, 62, 3, -30, false},
    };
    toggleListening();
    for (const Case& c : cases) {
        HeardStatus heard{};
        heard.state = c.state;
        heard.centiBpm = c.centiBpm;
        heard.confidence = c.confidence;
        heard.barsLeft = c.barsLeft;
        heard.levelDb = c.levelDb;
        heard.clipping = c.clipping;
        setFakeHeard(heard, false, {});
        ShowStatus status;
        shareListenStatus(status);
        std::string what = "state " + std::to_string(static_cast<int>(c.state));
        EXPECT_EQ(status.heardCentiBpm, c.wantCentiBpm) << what;
        EXPECT_EQ(status.heardConfidence, c.wantConfidence) << what;
        EXPECT_EQ(status.heardBarsLeft, c.wantBarsLeft) << what;
        EXPECT_EQ(status.heardLevelDb, c.wantLevelDb) << what;
        EXPECT_EQ(status.heardClipping, c.wantClipping) << what;
    }
}

TEST_F(Listening, TheStatusSaysWhatIsHeard) {
    setFakeHeard(heardAt(HeardState::locked, 12800), true, {0, 0, 60e9 / 128});
    runKeys({ext(altA)});
    ShowStatus status = readShowStatus();
    EXPECT_TRUE(status.listenOn);
    EXPECT_TRUE(status.listenUsed);
    EXPECT_EQ(status.heardState, static_cast<uint8_t>(HeardState::locked));
    EXPECT_EQ(status.heardCentiBpm, 12800u);
    EXPECT_EQ(status.heardConfidence, 75);
    EXPECT_EQ(status.heardLevelDb, -12);  // the nearest step of 3 dB
    runKeys({ext(altA)});
    status = readShowStatus();
    EXPECT_FALSE(status.listenOn);
    EXPECT_TRUE(status.listenUsed);
    EXPECT_EQ(status.heardState, static_cast<uint8_t>(HeardState::off));
}

TEST_F(Listening, ALinkSessionFollowsTheHeardTempo) {
    setFakeLinkSession({0, 0, 60e9 / 120}, 1);
    setFakeHeard(heardAt(HeardState::locked, 12800), true, {0, 0, 60e9 / 128});
    runKeys({ext(altL), ext(altA), 'x'});
    ASSERT_FALSE(linkTempoProposals().empty());
    EXPECT_DOUBLE_EQ(linkTempoProposals().back(), 128.0);
    size_t proposals = linkTempoProposals().size();
    runKeys({'x'});  // the same tempo is not proposed again
    EXPECT_EQ(linkTempoProposals().size(), proposals);
}

// Ticks on the timer's grid until `end`; the time of every playback step.
std::vector<int64_t> stepTimesUntil(int64_t end) {
    std::vector<int64_t> times;
    for (;;) {
        uint16_t before = leftTrack.position;
        int64_t at = raiseNextTimerTick();
        if (leftTrack.position != before) times.push_back(at);
        if (portWrites().size() > 60000) clearPortWrites();
        if (at >= end) return times;
    }
}

// Listening at 128 BPM: the steps land on the heard beats; the beat lost, the timer plays on at
// the heard tempo, not at the rate from before.
TEST_F(Listening, TheStepsFollowTheHeardBeatAndKeepItsTempoWhenItIsLost) {
    constexpr int64_t second = 1000 * ms;
    BeatTimeline heard{0, 0, 60e9 / 128};
    setClockNanoseconds(0);
    outPort(timerCommandPort, timerSquareWaveCommand);  // the timer's grid starts here
    setTimerRate();
    toggleListening();
    setFakeHeard(heardAt(HeardState::locked, 12800), true, heard);
    ShowStatus status;
    shareListenStatus(status);
    EXPECT_EQ(beatSource(), BeatSource::audio);
    std::vector<int64_t> times = stepTimesUntil(10 * second);
    ASSERT_GE(times.size(), 19u);
    for (size_t i = 1; i < times.size(); ++i) {
        double beat = timelineBeatAt(heard, times[i]);
        EXPECT_NEAR(beat, std::round(beat), 1e-3 * 128 / 60) << "step " << i;  // within 1 ms
        EXPECT_NEAR(timelineBeatAt(heard, times[i]) - timelineBeatAt(heard, times[i - 1]), 1, 0.01);
    }
    // Lost: the heard period plays on as a tapped tempo.
    setFakeHeard(heardAt(HeardState::lost), false, heard);
    shareListenStatus(status);
    EXPECT_EQ(beatSource(), BeatSource::none);
    std::vector<int64_t> after = stepTimesUntil(20 * second);
    EXPECT_NEAR(tempoCentiBpm() / 100.0, 128, 0.5);
    ASSERT_GE(after.size(), 10u);
    double period =
        static_cast<double>(after.back() - after[2]) / static_cast<double>(after.size() - 3);
    EXPECT_NEAR(period / 1e6, 60000.0 / 128, 2.0);
}

// The listener publishes its line afresh with every block, and the sample clock's estimate moves
// it by a few ms each time: a step planned on one copy and moved 3 ms later by the next still
// plays on the tick planned for it (a little early), never a tick (~50 ms) late.
TEST_F(Listening, AStepTheRepublishedLineMovedAFewMsLaterPlaysOnItsTick) {
    constexpr int64_t second = 1000 * ms;
    const double nsPerBeat = 60e9 / 128;
    setClockNanoseconds(0);
    outPort(timerCommandPort, timerSquareWaveCommand);
    setTimerRate();
    toggleListening();
    setFakeHeard(heardAt(HeardState::locked, 12800), true, {0, 0, nsPerBeat});
    ShowStatus status;
    shareListenStatus(status);
    std::vector<int64_t> times;
    for (int n = 0;; ++n) {
        // Two ticks on the line, two on it 3 ms later (9 ticks a step at 128 BPM, so the steps
        // meet every phase of it): many a step's own tick sees the line moved later than the
        // copy its tick was planned on.
        setFakeHeard(heardAt(HeardState::locked, 12800), true,
                     {n % 4 >= 2 ? 3 * ms : 0, 0, nsPerBeat});
        uint16_t before = leftTrack.position;
        int64_t at = raiseNextTimerTick();
        if (leftTrack.position != before) times.push_back(at);
        if (portWrites().size() > 60000) clearPortWrites();
        if (at >= 10 * second) break;
    }
    ASSERT_GE(times.size(), 19u);
    BeatTimeline line{0, 0, nsPerBeat};
    for (size_t i = 1; i < times.size(); ++i) {
        double beat = timelineBeatAt(line, times[i]);
        double offMs = (beat - std::round(beat)) * nsPerBeat / ms;
        EXPECT_LE(std::fabs(offMs), 4) << "step " << i << " is off its beat by " << offMs << " ms";
        EXPECT_NEAR(beat - timelineBeatAt(line, times[i - 1]), 1, 0.02) << "step " << i;
    }
}

// With Link on as well: the heard beat leads while it is locked, the session when it is gone.
TEST_F(Listening, WithLinkOnTheHeardBeatLeadsWhileItIsLocked) {
    setFakeLinkSession({0, 0, 60e9 / 120}, 1);
    switchLink(true);
    EXPECT_EQ(beatSource(), BeatSource::link);
    toggleListening();
    setFakeHeard(heardAt(HeardState::locked, 12800), true, {0, 0, 60e9 / 128});
    ShowStatus status;
    shareListenStatus(status);
    EXPECT_EQ(beatSource(), BeatSource::audio);
    EXPECT_TRUE(linkOn());
    setFakeHeard(heardAt(HeardState::listening), false, {});
    shareListenStatus(status);
    EXPECT_EQ(beatSource(), BeatSource::link);
    EXPECT_NE(beatsFollowed.load(), 0);
    toggleListening();  // off: Link goes on leading
    shareListenStatus(status);
    EXPECT_EQ(beatSource(), BeatSource::link);
    EXPECT_TRUE(linkOn());
}

// The page hears of the heard beat once listening was on: state, tempo, confidence, bars left,
// level and clipping.
TEST(ListenStatus, ThePageHearsWhatIsHeardOnceListeningWasOn) {
    auto now = std::make_unique<WebView>(), sent = std::make_unique<WebView>();
    std::string out;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, true, out));
    EXPECT_EQ(out.find("\"listen\""), std::string::npos) << out;
    now->status.listenUsed = now->status.listenOn = true;
    now->status.heardState = static_cast<uint8_t>(HeardState::locked);
    now->status.heardCentiBpm = 12800;
    now->status.heardConfidence = 87;
    now->status.heardLevelDb = -12;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out, "{\"listen\":[\"locked\",12800,87,0,-12,false]}");
    *sent = *now;
    now->status.heardClipping = true;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_EQ(out, "{\"listen\":[\"locked\",12800,87,0,-12,true]}");
    now->status.listenOn = false;
    ASSERT_TRUE(composeWebUpdate(*now, *sent, false, out));
    EXPECT_NE(out.find("\"listen\":[\"off\""), std::string::npos) << out;
}
}  // namespace
