// vlxi in a Link session, end to end, inside a network namespace of the test's own: its steps
// against the beats of a peer made with Link's own API, the peer's tempo change, a tap on vlxi
// that the peer follows, LinkHut joining the session, and the Delay panel following the session.
#include <gtest/gtest.h>

#include "link_run.h"
#include "tests/support/free_port.h"
#include "tests/support/harness.h"
#include "tests/support/osc_client.h"

using namespace linkrun;

namespace {
// Seconds measured at each tempo (the benchmark runs minutes).
constexpr double measuredSeconds = 20;

// The grid vlxi plays on is the session's: every step's tick is due on its beat (p99 within
// 1 ms), and the steps as played, which a loaded machine may wake late now and then, are on the
// beat in the middle of them (the benchmark measures their whole spread on a quiet machine).
void expectOnTheBeats(Peer& peer, const StampedVlxi& vlxi, int64_t from, size_t steps,
                      const char* what) {
    PhaseErrors due = phaseErrors(peer, vlxi.stepsSince(from, true));
    PhaseErrors played = phaseErrors(peer, vlxi.stepsSince(from));
    ASSERT_GE(due.ms.size(), steps) << what;
    EXPECT_LE(due.at(0.99), 1.0) << what << ", due: p50 " << due.at(0.5) << " ms, max " << due.max()
                                 << " ms";
    EXPECT_EQ(due.notNextBeat, 0) << what;
    EXPECT_LE(played.at(0.5), 1.0)
        << what << ", played: p99 " << played.at(0.99) << " ms, max " << played.max() << " ms";
    EXPECT_EQ(played.notNextBeat, 0) << what;
}
}  // namespace

TEST(LinkSession, StepsOnThePeersBeatsFollowItsTempoAndATapOnVlxiChangesIt) {
    std::string whyNot;
    if (!enterPrivateNetwork(whyNot)) GTEST_SKIP() << whyNot;
    StampedVlxi vlxi({"/SIM", "/LINK=SYNC"});
    ASSERT_TRUE(vlxi.started());
    ASSERT_TRUE(vlxi.terminal().waitFor("Alt-Q", 10)) << "vlxi did not start";
    vlxi.terminal().send("\x1b");  // the message that no program file is there
    Peer peer(120);
    peer.enableStartStopSync(true);
    peer.enable(true);
    ASSERT_TRUE(waitUntil([&] { return peer.numPeers() == 1; }, 10)) << "vlxi did not join";
    setPeerPlaying(peer, true);  // the DJ presses play
    setPeerTempo(peer, 120);
    EXPECT_TRUE(vlxi.terminal().waitFor("\x1b]2;vlxi: Link 120.0 BPM, 1 peer\x07", 5))
        << "the window title";

    pause(2);  // a beat or two to take the session's timeline
    int64_t from = monotonicNow();
    pause(measuredSeconds);
    expectOnTheBeats(peer, vlxi, from, static_cast<size_t>(measuredSeconds * 2 - 2), "at 120 BPM");

    // The peer's transport stops: no step plays. It starts again: the next step is the one on
    // the first downbeat from the start (its tick due there within a millisecond).
    setPeerPlaying(peer, false);
    pause(0.3);
    int64_t stopped = monotonicNow();
    pause(1);
    EXPECT_TRUE(vlxi.stepsSince(stopped).empty()) << "steps while the session was stopped";
    int64_t started = monotonicNow();
    int64_t downbeat = setPeerPlaying(peer, true);
    EXPECT_TRUE(waitUntil([&] { return !vlxi.stepsSince(started).empty(); }, 5));
    std::vector<int64_t> due = vlxi.stepsSince(started, true);
    ASSERT_FALSE(due.empty()) << "no step after the start";
    EXPECT_LE(std::abs(static_cast<double>(due[0] - downbeat)) / 1e6, 1.0)
        << "the first step after the start, from the downbeat";

    setPeerTempo(peer, 100);
    pause(1.5);
    from = monotonicNow();
    pause(measuredSeconds);
    expectOnTheBeats(peer, vlxi, from, static_cast<size_t>(measuredSeconds * 100 / 60 - 2),
                     "at 100 BPM");

    // Five taps about 0.4 s apart on vlxi (150 BPM): the session takes their tempo, the peer with
    // it. The tempo the taps gave is their least-squares slope, as the test sent them.
    std::vector<double> taps;
    for (int tap = 0; tap < 5; ++tap) {
        taps.push_back(static_cast<double>(monotonicNow()));
        vlxi.terminal().send(" ");
        pause(0.4);
    }
    double slope = 0, spread = 0;
    for (int k = 0; k < 5; ++k) {
        slope += (k - 2) * (taps[k] - taps[2]);
        spread += (k - 2) * (k - 2);
    }
    double tapped = 60e9 / (slope / spread);
    EXPECT_TRUE(
        waitUntil([&] { return std::abs(peer.captureAppSessionState().tempo() - tapped) < 3; }, 5))
        << "the peer's tempo is " << peer.captureAppSessionState().tempo() << ", the taps' "
        << tapped;

    // The peer leaves: vlxi plays on at the session's tempo and says so.
    peer.enable(false);
    // (The taps, on no beat of the peer's, also set the lights' phase: the title says it after.)
    EXPECT_TRUE(vlxi.terminal().waitFor(" BPM, last peer left, tempo kept", 10));
    size_t before = vlxi.stepsSince(0).size();
    pause(2);
    EXPECT_GE(vlxi.stepsSince(0).size(), before + 3);
}

TEST(LinkSession, LinkHutJoinsTheSessionAndThePeerCountGoesUp) {
    std::string whyNot;
    if (!enterPrivateNetwork(whyNot)) GTEST_SKIP() << whyNot;
    if (std::system("command -v LinkHut >/dev/null && command -v jackd >/dev/null") != 0)
        GTEST_SKIP() << "LinkHut and jackd are not installed";
    if (!enterPrivateSharedMemory(whyNot)) GTEST_SKIP() << whyNot;
    uint16_t oscPort = freeUdpPort();
    StampedVlxi vlxi({"/SIM", "/LINK", "/OSC=" + std::to_string(oscPort)});
    ASSERT_TRUE(vlxi.started());
    ASSERT_TRUE(vlxi.terminal().waitFor("Alt-Q", 10)) << "vlxi did not start";
    vlxi.terminal().send("\x1b");
    // vlxi's OSC feedback: the peers it sees while Link is on.
    OscClient feedback(oscPort);
    auto heardPeers = [&](int peers) {
        return waitUntil(
            [&] {
                feedback.pump();
                const auto& link = feedback.latest["/vlxi/out/link"];
                return link.size() >= 2 && link[0] == "1" && link[1] == std::to_string(peers);
            },
            10);
    };
    feedback.subscribe();
    Peer peer(120);
    peer.enable(true);
    ASSERT_TRUE(waitUntil([&] { return peer.numPeers() == 1; }, 10)) << "vlxi did not join";
    EXPECT_TRUE(heardPeers(1));

    // LinkHut plays through JACK: a JACK server of the test's own, on its dummy driver.
    std::string server = "vlxi-link-" + std::to_string(getpid());
    PtyChild jack;
    ASSERT_TRUE(jack.start([server] {
        execlp("jackd", "jackd", "--no-realtime", "-n", server.c_str(), "-d", "dummy", "-r",
               "48000", "-p", "1024", nullptr);
    }));
    PtyChild hut;
    ASSERT_TRUE(hut.start([server] {
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        for (int i = 0; i < 100; ++i) {  // until the server listens
            if (std::system("jack_lsp >/dev/null 2>&1") == 0) break;
            pause(0.05);
        }
        execlp("LinkHut", "LinkHut", nullptr);
    }));
    ASSERT_TRUE(hut.waitFor("| 4 ", 20)) << "LinkHut did not run: " << hut.output();
    hut.send("a");  // LinkHut's key for Link on
    // LinkHut's status line: enabled, then the peers it sees (vlxi and our peer).
    EXPECT_TRUE(hut.waitFor("yes     | 2 ", 10)) << hut.output().substr(0, 400);
    EXPECT_TRUE(waitUntil([&] { return peer.numPeers() == 2; }, 10));
    EXPECT_TRUE(heardPeers(2)) << "vlxi's OSC feedback";
    hut.stop(SIGTERM);
    jack.stop(SIGTERM);
}

// The Delay panel shows the session's step time and follows the session's tempo while a message
// is held, in the real program: the start's "Program not found" waits for a key all along, and the
// panel goes from 500 ms at 120 BPM to 400 at 150.
TEST(LinkSession, TheDelayPanelFollowsTheSessionWhileAMessageIsHeld) {
    std::string whyNot;
    if (!enterPrivateNetwork(whyNot)) GTEST_SKIP() << whyNot;
    VlxiTerminal vlxi;
    ASSERT_TRUE(startVlxi(vlxi, {"/SIM", "/LINK"})) << vlxi.screenDump();
    ASSERT_TRUE(vlxi.waitForText(1, 24, "Program not found")) << vlxi.screenDump();
    Peer peer(120);
    peer.enable(true);
    ASSERT_TRUE(waitUntil([&] { return peer.numPeers() == 1; }, 10)) << "vlxi did not join";
    ASSERT_TRUE(vlxi.waitForText(52, 3, " 500")) << vlxi.screenDump();
    setPeerTempo(peer, 150);
    EXPECT_TRUE(vlxi.waitForText(52, 3, " 400")) << vlxi.screenDump();
    EXPECT_EQ(vlxi.text(1, 24, 17), "Program not found") << "the message is still held";
}
