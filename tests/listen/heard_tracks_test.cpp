// The heard beat on the tests' own music, without an audio server: the tracker and the
// follower over every rendered track, each a table row with its pass bands, against the
// track's exact beats.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/listen/heard_tracks.h"

namespace {
struct TrackRow {
    const char* name;
    double bpm;           // the tempo at the end; 0: no beat at all
    bool halfTempoHeard;  // the tracker may hear half the tempo (one x2 key mends it)
    double phaseP99Ms;    // the steps on the beats of the music
};

constexpr double lockWithinSeconds = 10;
constexpr double bpmBand = 0.1;
constexpr double offStepMs = 60;  // a step this far from every beat of the music is a false step

const TrackRow rows[] = {
    {"four_90", 90, false, 25},
    {"four_120", 120, false, 25},
    {"four_120_mono", 120, false, 25},
    {"four_128", 128, false, 25},
    {"four_128_48k", 128, false, 25},
    {"four_140", 140, false, 25},
    {"break_174", 174, true, 25},
    {"halftime_140", 140, true, 25},
    {"swing_120", 120, false, 25},
    {"clipped_128", 128, false, 25},
    {"breakdown_128", 128, false, 25},
    {"change_120_128", 128, false, 0},  // the steps around the change: see its own test
    {"speech", 0, false, 0},
    {"white_noise", 0, false, 0},
    {"pink_noise", 0, false, 0},
    {"sine", 0, false, 0},
    {"dc", 0, false, 0},
    {"silence", 0, false, 0},
};

std::string musicFile(const std::string& name, const char* extension) {
    return std::string(VLXI_TEST_MUSIC_DIR) + "/" + name + extension;
}

HeardRun run(const std::string& name) {
    std::vector<TruthBeat> truth = readBeats(musicFile(name, ".beats"));
    HeardRun heard = runHeardTrack(musicFile(name, ".wav"), truth);
    EXPECT_TRUE(heard.readable) << name;
    return heard;
}

class HeardTrack : public ::testing::TestWithParam<TrackRow> {};

TEST_P(HeardTrack, StepsOnTheBeatOrNone) {
    const TrackRow& row = GetParam();
    HeardRun heard = run(row.name);
    ASSERT_TRUE(heard.rateSupported);
    if (row.bpm == 0) {
        EXPECT_TRUE(heard.steps.empty())
            << row.name << ": " << heard.steps.size() << " steps on no beat";
        EXPECT_LT(heard.lockSeconds, 0);
        return;
    }
    EXPECT_GE(heard.lockSeconds, 0) << row.name << " never locked";
    EXPECT_LE(heard.lockSeconds, lockWithinSeconds) << row.name;
    bool full = std::fabs(heard.bpmAtEnd - row.bpm) <= bpmBand;
    bool half = row.halfTempoHeard && std::fabs(heard.bpmAtEnd - row.bpm / 2) <= bpmBand / 2;
    EXPECT_TRUE(full || half) << row.name << " at " << heard.bpmAtEnd << " BPM";
    std::vector<double> errors;
    int off = 0;
    for (const HeardStep& step : heard.steps) {
        if (!step.onMusic) continue;
        errors.push_back(step.errorMs);
        if (std::fabs(step.errorMs) > offStepMs) ++off;
    }
    EXPECT_GE(errors.size(), 8u) << row.name;
    if (row.phaseP99Ms > 0) {
        EXPECT_EQ(off, 0) << row.name;
        EXPECT_LE(absolutePercentile(errors, 99), row.phaseP99Ms) << row.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, HeardTrack, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<TrackRow>& info) {
                             return std::string(info.param.name);
                         });

// Through 16 bars without drums the line is held, every step within 40 ms of the beat, and the
// drums' return finds it locked again; nothing said lost.
TEST(HeardBreakdown, HoldsTheLineThroughSixteenBars) {
    HeardRun heard = run("breakdown_128");
    int held = 0;
    for (const HeardStep& step : heard.steps) {
        if (!step.onMusic || step.duringDrums) continue;
        ++held;
        EXPECT_LE(std::fabs(step.errorMs), 40) << "a breakdown step at " << step.seconds << " s";
    }
    EXPECT_GE(held, 60);  // 64 beats of breakdown, all but the first few already past lock
    bool holding = false, lost = false;
    for (auto [seconds, state] : heard.states) {
        if (state == FollowState::holding) holding = true;
        if (state == FollowState::lost) lost = true;
    }
    EXPECT_TRUE(holding);
    EXPECT_FALSE(lost);
}

// 120 -> 128: the new tempo is taken within 8 s of the change and kept.
TEST(HeardTempoChange, RelocksWithinEightSeconds) {
    std::vector<TruthBeat> truth = readBeats(musicFile("change_120_128", ".beats"));
    HeardRun heard = run("change_120_128");
    double change = 10 * 4 * 60.0 / 120;
    double relocked = -1;
    for (auto [seconds, bpm] : heard.bpmTrace) {
        if (seconds < change) continue;
        if (std::fabs(bpm - 128) <= bpmBand) {
            if (relocked < 0) relocked = seconds;
        } else if (seconds < truth.back().seconds) {
            relocked = -1;  // not kept
        }
    }
    ASSERT_GE(relocked, 0);
    EXPECT_LE(relocked - change, 8);
}

// A rate the tracker is not made for is refused, not misheard.
TEST(HeardRates, OnlyTheTwoRatesAreTaken) {
    EXPECT_TRUE(trackerRateSupported(44100));
    EXPECT_TRUE(trackerRateSupported(48000));
    EXPECT_FALSE(trackerRateSupported(22050));
    EXPECT_FALSE(trackerRateSupported(96000));
}
}  // namespace
