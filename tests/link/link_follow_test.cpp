// vlxi follows a DJ's Link session and never pulls its tempo, in each order of starting: vlxi on
// Link first (it founds no session, so the DJ who comes keeps its tempo), the DJ leaving and
// coming back with another tempo (it keeps that one too), and Link switched on while the DJ's
// session runs (vlxi takes its tempo); 40 sudden tempo changes of the DJ's, each first step on
// the new grid within 1 ms; then Link off, which keeps the session's tempo and beat; then taps
// alone on Link, which set the session's beat for a peer that comes later.
// One run for all of them, in a network namespace of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

// Link's own platform first (link_run.h), then its discovery messages.
#include "link_run.h"
// clang-format off
#include <ableton/discovery/v1/Messages.hpp>
#include <ableton/link/NodeId.hpp>
// clang-format on
#include "platform/host/remote/link_discovery.h"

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
    watch.expect(0);  // the DJ's own changes come next

    // 40 sudden tempo changes by the DJ, 100 <-> 140 BPM every 0.2 s at 4 steps a beat: the
    // first step after each is on the new grid within 1 ms (its tick due there; as played, the
    // machine's wake-up is added), none skipped.
    vlxi.terminal().send("//");
    pause(1);
    std::vector<int64_t> changes;
    std::vector<Peer::SessionState> grids;
    for (int change = 0; change < 40; ++change) {
        setPeerTempo(dj, change % 2 == 0 ? 140 : 100);
        changes.push_back(monotonicNow());
        grids.push_back(dj.captureAppSessionState());
        pause(0.2);
    }
    changes.push_back(monotonicNow());
    std::vector<int64_t> due = vlxi.stepsSince(changes.front(), true);
    std::vector<int64_t> played = vlxi.stepsSince(changes.front());
    int late = 0, skipped = 0;
    double worst = 0, worstPlayed = 0;
    for (size_t k = 0; k + 1 < changes.size(); ++k) {
        size_t first = 0;
        while (first < played.size() && played[first] < changes[k]) ++first;
        ASSERT_LT(first, played.size()) << "no step after change " << k;
        ASSERT_LT(played[first], changes[k + 1]) << "no step between changes " << k;
        // The grid's step nearest to a time, and how far the time is from it.
        auto nearestStep = [&](int64_t at, double& errorMs) {
            double step =
                std::round(grids[k].beatAtTime(std::chrono::microseconds(at / 1000), 4) * 4);
            int64_t stepNs = static_cast<int64_t>(grids[k].timeAtBeat(step / 4, 4).count()) * 1000;
            errorMs = std::abs(static_cast<double>(at - stepNs)) / 1e6;
            return step;
        };
        double error = 0, playedError = 0;
        double step = nearestStep(due[first], error);
        nearestStep(played[first], playedError);
        worst = std::max(worst, error);
        worstPlayed = std::max(worstPlayed, playedError);
        if (error > 1.0) ++late;
        // Left out: a grid step came between the change (and the 20 ms it may take to reach
        // vlxi) and the one played first.
        double reached =
            grids[k].beatAtTime(std::chrono::microseconds(changes[k] / 1000 + 20000), 4);
        if (step > std::ceil(reached * 4)) ++skipped;
    }
    EXPECT_EQ(late, 0) << "first steps due over 1 ms after a change; worst " << worst
                       << " ms (as played " << worstPlayed << " ms)";
    EXPECT_EQ(skipped, 0) << "changes whose first grid step was left out";
    watch.expect(100);
    vlxi.terminal().send("**");

    // Link off: vlxi keeps the session's tempo and beat (as a tapped tempo), on the DJ's beats.
    pause(1.3);  // a few steps on the session's grid
    vlxi.terminal().send("\x1bl");
    EXPECT_TRUE(vlxi.terminal().waitFor("\x1b]2;vlxi: 100.0 BPM\x07", 5)) << "the tapped tempo";
    pause(0.7);  // past the step the timer is handed back on
    int64_t from = monotonicNow();
    pause(3.1);
    PhaseErrors off = phaseErrors(dj, vlxi.stepsSince(from));
    ASSERT_GE(off.ms.size(), 4u) << "steps after Link off";
    EXPECT_LE(off.at(0.5), 1.0) << "after Link off, max " << off.max() << " ms";
    EXPECT_EQ(off.notNextBeat, 0) << "a step doubled or left out after Link off";
    EXPECT_EQ(watch.worst(), 100) << "vlxi moved the DJ's tempo when it left";

    // Alone on Link, 8 taps at 130 BPM: vlxi leads, the steps land on the tapped pulse, and a peer
    // that joins afterwards takes that beat.
    dj.enable(false);
    vlxi.terminal().send("\x1bl");
    EXPECT_TRUE(vlxi.terminal().waitFor("Link, 0 peers", 5));
    std::vector<double> taps;
    for (int tap = 0; tap < 8; ++tap) {
        taps.push_back(static_cast<double>(monotonicNow()));
        vlxi.terminal().send(" ");
        pause(60.0 / 130);
    }
    double slope = 0, spread = 0, mean = 0;
    for (double tap : taps) mean += tap / 8;
    for (int k = 0; k < 8; ++k) {
        slope += (k - 3.5) * (taps[k] - mean);
        spread += (k - 3.5) * (k - 3.5);
    }
    slope /= spread;
    auto offPulse = [&](int64_t at) {  // ms from the nearest beat of the tapped line
        double beats = (static_cast<double>(at) - (mean - 3.5 * slope)) / slope;  // tap 0 at 0
        return std::abs(beats - std::round(beats)) * slope / 1e6;
    };
    pause(0.5);
    int64_t tapped = monotonicNow();
    pause(2.5);
    std::vector<int64_t> pulse = vlxi.stepsSince(tapped);
    ASSERT_GE(pulse.size(), 4u);
    std::vector<double> errors;
    for (int64_t at : pulse) errors.push_back(offPulse(at));
    std::sort(errors.begin(), errors.end());
    EXPECT_LE(errors[errors.size() / 2], 2.0)
        << "steps off the tapped pulse; worst " << errors.back() << " ms";
    Peer later(90);
    later.enable(true);
    EXPECT_TRUE(waitUntil([&] { return later.numPeers() == 1; }, 10)) << "the peer did not join";
    pause(0.3);
    Peer::SessionState session = later.captureAppSessionState();
    EXPECT_NEAR(session.tempo(), 60e9 / slope, 1.0) << "the session's tempo is the taps'";
    int64_t beat =
        static_cast<int64_t>(
            session.timeAtBeat(std::ceil(session.beatAtTime(later.clock().micros(), 4)), 4)
                .count()) *
        1000;
    EXPECT_LE(offPulse(beat), 3.0) << "the joining peer's beat is not the taps'";
}

// What vlxi hears while it follows: a datagram counts only when Link's own parser finds a peer's
// "alive" or answer in it; garbage, a cut header and a peer's bye-bye do not.
TEST(LinkFollow, OnlyAPeersAliveOrAnswerCountsAsHeard) {
    std::string whyNot;
    if (!enterPrivateNetwork(whyNot)) GTEST_SKIP() << whyNot;
    int listener = openLinkDiscovery();
    ASSERT_GE(listener, 0);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(20808);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto heard = [&](const std::vector<uint8_t>& bytes) {
        sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return hearLinkDiscovery(listener, 1000);
    };
    namespace v1 = ableton::discovery::v1;
    auto message = [](v1::MessageType type) {
        std::vector<uint8_t> bytes(v1::kMaxMessageSize);
        auto node = ableton::link::NodeId::random<ableton::link::platform::Random>();
        auto end = v1::detail::encodeMessage(node, 5, type, ableton::discovery::makePayload(),
                                             bytes.begin());
        bytes.resize(static_cast<size_t>(end - bytes.begin()));
        return bytes;
    };
    std::vector<uint8_t> alive = message(v1::kAlive);
    EXPECT_FALSE(heard({'x', 'y', 'z'}));
    EXPECT_FALSE(heard(std::vector<uint8_t>(alive.begin(), alive.begin() + 10)));
    EXPECT_FALSE(heard(message(v1::kByeBye)));
    EXPECT_TRUE(heard(alive));
    EXPECT_TRUE(heard(message(v1::kResponse)));
    close(sender);
    closeLinkDiscovery(listener);
}
