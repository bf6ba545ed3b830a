// vlxi follows a DJ's Link session and never pulls its tempo, in each order of starting: vlxi on
// Link first (it founds no session, so the DJ who comes keeps its tempo), the DJ leaving and
// coming back with another tempo (it keeps that one too), and Link switched on while the DJ's
// session runs (vlxi takes its tempo); then Link off, which keeps the session's tempo and beat.
// One run for all of them, in a network namespace of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "link_run.h"

using namespace linkrun;

namespace {
// Watches a peer's tempo every few milliseconds: the farthest it went from the tempo it is to keep.
class TempoWatch {
  public:
    explicit TempoWatch(Peer& peer) : peer_(peer), thread_([this] { watch(); }) {}
    ~TempoWatch() {
        stop_ = true;
        thread_.join();
    }
    void expect(double bpm) {
        std::lock_guard<std::mutex> held(lock_);
        bpm_ = bpm;
        worst_ = bpm;
    }
    double worst() {
        std::lock_guard<std::mutex> held(lock_);
        return worst_;
    }

  private:
    void watch() {
        while (!stop_) {
            double tempo = peer_.captureAppSessionState().tempo();
            {
                std::lock_guard<std::mutex> held(lock_);
                if (std::abs(tempo - bpm_) > std::abs(worst_ - bpm_)) worst_ = tempo;
            }
            pause(0.002);
        }
    }
    Peer& peer_;
    std::mutex lock_;
    double bpm_ = 0, worst_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string linkTitle(double bpm, const char* peers) {
    char title[80];
    std::snprintf(title, sizeof title, "\x1b]2;vlxi: Link %.1f BPM, %s\x07", bpm, peers);
    return title;
}
}  // namespace

TEST(LinkFollow, TheDjsTempoStaysInEveryOrderOfStarting) {
    std::string whyNot;
    if (!enterPrivateNetwork(whyNot)) GTEST_SKIP() << whyNot;
    StampedVlxi vlxi({"/SIM", "/LINK"});
    ASSERT_TRUE(vlxi.started());
    ASSERT_TRUE(vlxi.terminal().waitFor("Alt-Q", 10)) << "vlxi did not start";
    vlxi.terminal().send("\x1b");  // the message that no program file is there
    pause(1.5);                    // vlxi on Link well before the DJ

    // vlxi first: the DJ comes at 90 BPM and keeps it; vlxi takes it a second later.
    Peer dj(90);
    TempoWatch watch(dj);
    watch.expect(90);
    dj.enable(true);
    EXPECT_TRUE(waitUntil([&] { return dj.numPeers() == 1; }, 10)) << "vlxi did not join";
    EXPECT_TRUE(vlxi.terminal().waitFor(linkTitle(90, "1 peer"), 5)) << "the window title";
    pause(0.5);
    EXPECT_EQ(watch.worst(), 90) << "vlxi pulled the DJ's tempo";

    // The DJ leaves, sets 100 BPM and comes back: it keeps 100, and vlxi follows.
    dj.enable(false);
    EXPECT_TRUE(vlxi.terminal().waitFor(linkTitle(90, "last peer left, tempo kept"), 10));
    setPeerTempo(dj, 100);
    watch.expect(100);
    pause(1.0);
    dj.enable(true);
    EXPECT_TRUE(waitUntil([&] { return dj.numPeers() == 1; }, 10)) << "vlxi did not rejoin";
    EXPECT_TRUE(vlxi.terminal().waitFor(linkTitle(100, "1 peer"), 5));
    pause(0.5);
    EXPECT_EQ(watch.worst(), 100) << "vlxi pulled the DJ back to its old tempo";

    // The DJ's session runs when vlxi switches Link on (Alt+L off and on): vlxi takes its tempo.
    vlxi.terminal().send("\x1bl");
    EXPECT_TRUE(waitUntil([&] { return dj.numPeers() == 0; }, 10)) << "vlxi did not leave";
    vlxi.terminal().send("\x1bl");
    EXPECT_TRUE(waitUntil([&] { return dj.numPeers() == 1; }, 10)) << "vlxi did not join";
    EXPECT_TRUE(vlxi.terminal().waitFor(linkTitle(100, "1 peer"), 5));
    EXPECT_EQ(watch.worst(), 100) << "vlxi changed the running session's tempo";

    // Link off: vlxi keeps the session's tempo and beat (as a tapped tempo), on the DJ's beats.
    pause(2);  // a few beats on the session's grid
    vlxi.terminal().send("\x1bl");
    EXPECT_TRUE(vlxi.terminal().waitFor("\x1b]2;vlxi: 100.0 BPM\x07", 5)) << "the tapped tempo";
    pause(0.7);  // past the step the timer is handed back on
    int64_t from = monotonicNow();
    pause(3.1);
    PhaseErrors off = phaseErrors(dj, vlxi.stepsSince(from));
    ASSERT_GE(off.ms.size(), 4u) << "steps after Link off";
    EXPECT_LE(off.at(0.5), 1.0) << "after Link off, max " << off.max() << " ms";
    EXPECT_EQ(off.notNextBeat, 0) << "a step doubled or left out after Link off";
    EXPECT_EQ(watch.worst(), 100);
}
