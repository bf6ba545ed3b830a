// The heard beat's follower on made-up tracker reports: the gate and its two thresholds, the
// lock, holding through a breakdown and then lost, the octave errors, a new tempo, and taps.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "platform/audio/beat_follower.h"

namespace {
constexpr double rate = 44100;

// A report at `seconds` of audio with the beats of `bpm` (phase: a beat at `phase` s) in the
// last 8 s, each with onset strength `peak`.
TrackerReport report(double seconds, double bpm, double peak, double repetition = 0.9,
                     double phase = 0) {
    TrackerReport r{};
    r.endSample = static_cast<int64_t>(seconds * rate);
    r.repetition = repetition;
    double period = 60 / bpm;
    double first = phase + std::ceil((seconds - 8 - phase) / period) * period;
    for (double t = first; t <= seconds && r.count < maxReportBeats; t += period) {
        r.beats[r.count] = t * rate;
        r.peaks[r.count] = peak;
        ++r.count;
    }
    return r;
}

struct Feed {
    BeatFollower follower;
    double seconds = 7.5;
    Feed() { resetFollower(follower, rate); }
    void run(double untilSeconds, double bpm, double peak, double repetition = 0.9,
             double phase = 0) {
        for (; seconds < untilSeconds; seconds += 0.5)
            followReport(follower, report(seconds, bpm, peak, repetition, phase));
    }
};

TEST(BeatFollower, LocksOnceTwoReportsAgreeAndFitsTheTempo) {
    Feed feed;
    followReport(feed.follower, report(7.5, 120, 4));
    EXPECT_EQ(feed.follower.state, FollowState::searching);
    followReport(feed.follower, report(8, 120, 4));
    EXPECT_EQ(feed.follower.state, FollowState::locked);
    EXPECT_NEAR(followerBpm(feed.follower), 120, 0.001);
    // Sure as far as the two reports that agreed on the line go, from the moment it locks.
    EXPECT_EQ(followerConfidence(feed.follower), 2 * 100 / confidenceReports);
    followReport(feed.follower, report(8.5, 120, 4));
    EXPECT_EQ(followerConfidence(feed.follower), 3 * 100 / confidenceReports);
    // Beat 0 of the line is on a beat of the music.
    double beat = lineBeatAt(feed.follower.line, 7.5 * rate);
    EXPECT_NEAR(beat, std::round(beat), 1e-6);
}

TEST(BeatFollower, TheGateOpensAtItsUpperThresholdAndClosesBelowTheLower) {
    Feed below;
    below.run(20, 120, 2.8);  // never open: no lock
    EXPECT_EQ(below.follower.state, FollowState::searching);
    EXPECT_FALSE(below.follower.gateOpen);

    Feed feed;
    feed.run(10, 120, 3.0);
    EXPECT_TRUE(feed.follower.gateOpen);
    feed.run(14, 120, 2.6);  // between the two: stays open, stays locked
    EXPECT_TRUE(feed.follower.gateOpen);
    EXPECT_EQ(feed.follower.state, FollowState::locked);
    feed.run(15, 120, 2.4);
    EXPECT_FALSE(feed.follower.gateOpen);
    EXPECT_EQ(feed.follower.state, FollowState::holding);
    feed.run(20, 120, 2.7);  // below the upper threshold: still closed
    EXPECT_FALSE(feed.follower.gateOpen);
}

TEST(BeatFollower, OnsetsThatDoNotRepeatNeverLock) {
    Feed feed;
    feed.run(30, 120, 4, 0.3);  // strong, regular-looking beats, no repetition: speech
    EXPECT_EQ(feed.follower.state, FollowState::searching);
}

TEST(BeatFollower, HoldsThirtyTwoBarsThenLost) {
    Feed feed;
    feed.run(12, 120, 4);
    ASSERT_EQ(feed.follower.state, FollowState::locked);
    double lastConfident = feed.follower.lastConfidentSample / rate;
    feed.run(14, 120, 1.2);  // the drums stop
    EXPECT_EQ(feed.follower.state, FollowState::holding);
    EXPECT_EQ(followerBarsLeft(feed.follower, static_cast<int64_t>(14 * rate)), 31);
    double lostAt = lastConfident + holdBeats * 0.5;  // 64 s at 120 BPM
    feed.run(lostAt, 120, 1.2);
    EXPECT_EQ(feed.follower.state, FollowState::holding);
    feed.run(lostAt + 1, 120, 1.2);
    EXPECT_EQ(feed.follower.state, FollowState::lost);
    EXPECT_EQ(followerBpm(feed.follower), 0);
    feed.run(lostAt + 3, 120, 4);  // the drums come back
    EXPECT_EQ(feed.follower.state, FollowState::locked);
}

TEST(BeatFollower, HalfAndTwiceTheTempoOnTheLineKeepIt) {
    for (auto [locked, heard] : {std::pair{120.0, 60.0}, std::pair{87.0, 174.0}}) {
        Feed feed;
        feed.run(12, locked, 4);
        feed.run(30, heard, 4);
        EXPECT_EQ(feed.follower.state, FollowState::locked) << heard;
        EXPECT_NEAR(followerBpm(feed.follower), locked, 0.001) << heard;
        EXPECT_GE(followerConfidence(feed.follower), 75) << heard;
    }
}

TEST(BeatFollower, ANewTempoIsTakenWhenReportsAgreeOnIt) {
    Feed feed;
    feed.run(12, 120, 4);
    feed.run(12.5, 128, 4, 0.9, 12);  // one report: not yet
    EXPECT_NEAR(followerBpm(feed.follower), 120, 0.001);
    feed.run(13, 128, 4, 0.9, 12);
    EXPECT_EQ(feed.follower.state, FollowState::locked);
    EXPECT_NEAR(followerBpm(feed.follower), 128, 0.001);
    // The confidence is the new line's, not the old one's.
    EXPECT_EQ(followerConfidence(feed.follower), 2 * 100 / confidenceReports);
}

TEST(BeatFollower, ATapStartsABarAndEightTapsSetTheLatency) {
    Feed feed;
    feed.run(12, 120, 4);
    ASSERT_EQ(feed.follower.state, FollowState::locked);
    const BeatLine& line = feed.follower.line;
    double beat = std::round(lineBeatAt(line, 12.2 * rate));
    for (int i = 0; i < latencyTapCount; ++i) {
        double early = (i % 2 == 0 ? 0.015 : 0.025) * rate;  // 20 ms early on average
        followTap(feed.follower, lineSampleOfBeat(line, beat + i) - early);
        if (i == 0) {
            EXPECT_EQ((static_cast<int64_t>(beat) + feed.follower.barShift) % 4, 0);
            EXPECT_FALSE(feed.follower.latencyMeasured);
        }
    }
    // The later taps went along: the bar stays where the first put it.
    EXPECT_EQ((static_cast<int64_t>(beat) + feed.follower.barShift) % 4, 0);
    ASSERT_TRUE(feed.follower.latencyMeasured);
    EXPECT_NEAR(feed.follower.measuredLatencySamples / rate, 0.020, 1e-6);
}

TEST(BeatFollower, ATapOnACandidateBeatLocksAtOnce) {
    Feed off;
    followReport(off.follower, report(7.5, 120, 4));
    followTap(off.follower, 7.25 * rate);  // half a beat off
    EXPECT_EQ(off.follower.state, FollowState::searching);

    Feed on;
    followReport(on.follower, report(7.5, 120, 4));
    followTap(on.follower, 7.51 * rate);
    EXPECT_EQ(on.follower.state, FollowState::locked);
    EXPECT_NEAR(followerBpm(on.follower), 120, 0.001);
}
}  // namespace
