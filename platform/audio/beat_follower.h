// The heard beat: the listening thread's judgement on top of a beat tracker's raw beats, as pure
// rules on sample positions (no clock, no audio library).
//
// The tracker (on the host) reports, about twice a second, the beats it finds in the last seconds
// of audio and how strongly the onset at each stands above the window's average. Every
// tracker also finds "beats" in speech and noise; the follower decides what is a beat:
//   - a gate on that onset strength: open at gateOpenStrength, closed again below
//     gateCloseStrength (drums stand well above both, speech and pink noise below), and on how
//     alike the onsets are a beat or a bar apart;
//   - a beat line fitted (least squares, as the taps are fitted) through the last confident
//     beats, each numbered on the line;
//   - with the gate closed (a breakdown without drums) the line is held for up to holdBeats
//     beats after its last confident beat, then the beat is lost;
//   - a tempo is taken, first or new, once reportsToAgree reports in a row agree on it, and
//     sooner when a tap falls on a beat of the candidate.
// A report at half or twice the line's tempo whose beats fall on the line agrees with it (the
// octave errors every tracker makes), so the line's tempo only changes when the music's does.
#pragma once

#include <cstdint>

constexpr double gateOpenStrength = 2.9;
constexpr double gateCloseStrength = 2.5;
// And the onsets must repeat a beat or a bar apart: synthetic speech is regular enough to pass
// the strength alone (it reached 3.4 where half-time drums stood at 3.0), never this.
constexpr double gateOpenRepetition = 0.6;
constexpr double gateCloseRepetition = 0.35;
constexpr double confidentPeak = 1.5;  // a beat whose onset stands less high is not taken
constexpr int holdBeats = 32 * 4;      // 32 bars
constexpr int reportsToAgree = 2;
constexpr int maxReportBeats = 64;
constexpr double recentReportSeconds = 4.5;  // the part of a report whose beats make its own line
constexpr int lineMemory = 24;               // confident beats the line is fitted through
constexpr int latencyTapCount = 8;           // taps along a locked beat that set the latency
constexpr int confidenceReports = 8;         // the confidence is the share of these that agreed

enum class FollowState : uint8_t { searching, locked, holding, lost };

// One analysis: the beats found in the audio heard up to endSample, oldest first.
struct TrackerReport {
    int64_t endSample;
    int count;
    double beats[maxReportBeats];  // sample positions (fractions from the onset function's step)
    double peaks[maxReportBeats];  // the onset strength at each beat over the window's mean
    double repetition;             // how alike the recent onsets are a beat or a bar apart, <= 1
};

// A beat line: beat b falls at sample originSample + (b - originBeat) * periodSamples.
struct BeatLine {
    double originSample;
    double periodSamples;
    int64_t originBeat;
};

struct BeatFollower {
    double sampleRate;
    FollowState state;
    bool gateOpen;
    double strength;  // the last report's: its recent beats' mean onset strength
    BeatLine line;    // valid while locked or holding
    int lineCount;    // confident beats on the line, oldest first
    int64_t lineBeats[lineMemory];
    double lineSamples[lineMemory];
    double lastConfidentSample;
    int64_t barShift;  // added to the line's beat numbers so that a tapped beat starts a bar
    // The tempo the reports propose while it is not the line's.
    BeatLine candidate;
    int candidateReports;
    // The last reports' agreement with the line, one bit each (newest in bit 0).
    uint32_t agreement;
    // Taps along the locked beat: their offsets to the heard beat, in samples.
    int latencyTaps;
    double latencyOffsets[latencyTapCount];
    double lastTapSample;
    bool latencyMeasured;  // a new latency is ready (taken by the caller)
    double measuredLatencySamples;
};

void resetFollower(BeatFollower& follower, double sampleRate);
void followReport(BeatFollower& follower, const TrackerReport& report);
// A tap (the sample position it falls on). Locked: the nearest beat starts a bar, and the tap
// counts toward the latency (latencyTapCount taps in a row, each within two beats of the last).
// Searching with a candidate: a tap within a tenth of a beat of one of its beats locks on it.
void followTap(BeatFollower& follower, double tapSample);

// The follower's view for the operator.
bool followerLocked(const BeatFollower& follower);     // locked or holding
double followerBpm(const BeatFollower& follower);      // the line's tempo; 0 without one
int followerConfidence(const BeatFollower& follower);  // 0 .. 100
// While holding: the bars left before the beat is lost.
int followerBarsLeft(const BeatFollower& follower, int64_t nowSample);
// The beat number (bar-shifted) and sample of the line's beat nearest `sample`.
double lineSampleOfBeat(const BeatLine& line, double beat);
double lineBeatAt(const BeatLine& line, double sample);
