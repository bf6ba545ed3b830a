// Running the beat tracker and the follower over a rendered track, as the listening thread does
// but without an audio server, and measuring the steps its beat line would play against the
// track's exact beat list. Shared by the deterministic tests and the benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/beat_follower.h"
#include "platform/host/audio/beat_tracker.h"
#include "tests/listen/wav_file.h"

struct TruthBeat {
    double seconds;
    bool drums;
};

inline std::vector<TruthBeat> readBeats(const std::string& path) {
    std::vector<TruthBeat> beats;
    std::ifstream in(path);
    double t;
    int drums;
    while (in >> t >> drums) beats.push_back({t, drums != 0});
    return beats;
}

struct HeardStep {
    double seconds;    // where the line puts the step
    double errorMs;    // to the nearest beat of the music (none: 0)
    bool onMusic;      // the music has a beat near: within its last beat and one beat after
    bool duringDrums;  // that beat has drums
};

struct HeardRun {
    bool readable = false;
    bool rateSupported = false;
    double lockSeconds = -1;  // the first report that locked; -1 never
    double bpmAtEnd = 0;      // the line's tempo at the music's last beat (0: none)
    std::vector<HeardStep> steps;
    std::vector<std::pair<double, double>> bpmTrace;  // report time, line tempo (0: none)
    std::vector<std::pair<double, FollowState>> states;
    double cpuSeconds = 0;
    double audioSeconds = 0;
};

// The step times: the line's beats from one report's end to the next, each step shifted by
// `latencyMs` earlier (as the setting does); the line as the follower has it after the report.
inline HeardRun runHeardTrack(const std::string& wav, const std::vector<TruthBeat>& truth,
                              double latencyMs = 0, double stepsPerBeat = 1) {
    HeardRun run;
    WavAudio audio;
    if (!readWav(wav, audio)) return run;
    run.readable = true;
    run.audioSeconds = static_cast<double>(audio.mono.size()) / audio.rate;
    if (!trackerRateSupported(audio.rate)) return run;
    run.rateSupported = true;
    BeatTracker tracker;
    startTracker(tracker, audio.rate);
    BeatFollower follower;
    resetFollower(follower, audio.rate);
    TrackerReport report;
    double rate = audio.rate;
    double lastTruth = truth.empty() ? -1 : truth.back().seconds;
    double truthPeriod = truth.size() > 1 ? truth[1].seconds - truth[0].seconds : 0.5;
    std::clock_t start = std::clock();
    double shown = 0;  // steps are counted from here on
    constexpr int block = 1024;
    for (size_t at = 0; at < audio.mono.size(); at += block) {
        int n = static_cast<int>(std::min<size_t>(block, audio.mono.size() - at));
        if (!feedTracker(tracker, audio.mono.data() + at, n, report)) continue;
        followReport(follower, report);
        double now = report.endSample / rate;
        double bpm = followerBpm(follower);
        run.bpmTrace.push_back({now, bpm});
        run.states.push_back({now, follower.state});
        if (run.lockSeconds < 0 && followerLocked(follower)) run.lockSeconds = now;
        if (lastTruth >= 0 && now <= lastTruth + trackerReportSeconds) run.bpmAtEnd = bpm;
        if (!followerLocked(follower)) {
            shown = now;
            continue;
        }
        double until = now + trackerReportSeconds;
        const BeatLine& line = follower.line;
        double spacing = 1 / stepsPerBeat;
        double beat =
            std::ceil(lineBeatAt(line, (shown + latencyMs / 1000) * rate) / spacing) * spacing;
        for (;; beat += spacing) {
            double t = lineSampleOfBeat(line, beat) / rate - latencyMs / 1000;
            if (t < shown) continue;
            if (t >= until) break;
            HeardStep step{t, 0, false, false};
            auto near = std::min_element(
                truth.begin(), truth.end(), [&](const TruthBeat& a, const TruthBeat& b) {
                    return std::fabs(a.seconds - t) < std::fabs(b.seconds - t);
                });
            if (near != truth.end() && t <= lastTruth + truthPeriod / 2) {
                step.onMusic = true;
                step.errorMs = (t - near->seconds) * 1000;
                step.duringDrums = near->drums;
            }
            run.steps.push_back(step);
        }
        shown = until;
    }
    run.cpuSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    return run;
}

// The p-th percentile (0 .. 100) of |values|.
inline double absolutePercentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    for (double& v : values) v = std::fabs(v);
    std::sort(values.begin(), values.end());
    size_t i = static_cast<size_t>(std::ceil(p / 100 * values.size())) - (p > 0 ? 1 : 0);
    return values[std::min(i, values.size() - 1)];
}
