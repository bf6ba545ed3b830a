// The beat tracker: Queen Mary's onset detection function as a stream and its tempo tracker run
// on the last seconds of it, giving the follower (platform/audio/beat_follower.h) its reports.
//
// The tracker was made for 44.1 kHz in steps of 512 samples (an onset value every 11.6 ms).
// At 48 kHz the step is 557 samples, so that the onset function keeps that rate and the
// tracker's tempo windows mean what they were tuned for, while every beat stays a position on
// the true sample clock. Runs on the listening thread; allocates only when made.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/beat_follower.h"

struct BeatTrackerState;

struct BeatTracker {
    std::unique_ptr<BeatTrackerState> state;
    BeatTracker();
    ~BeatTracker();
};

constexpr double trackerWindowSeconds = 8;    // the tracker runs on this much of the past
constexpr double trackerFirstSeconds = 7.5;   // and not before it has heard this much
constexpr double trackerReportSeconds = 0.5;  // once in this much audio

// False for a rate the tracker cannot take (44100 and 48000 Hz are taken).
bool trackerRateSupported(uint32_t rate);
void startTracker(BeatTracker& tracker, uint32_t rate);
// Mono samples in order; true when a report is ready in `report` (at most one a call, so a
// caller hands at most trackerReportSeconds of audio at a time).
bool feedTracker(BeatTracker& tracker, const float* samples, int count, TrackerReport& report);
