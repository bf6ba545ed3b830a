// The beat tracker over Queen Mary's DSP library: the complex-domain onset detection function
// frame by frame, and TempoTrackV2's tempo and beat tracking on a sliding window of it.
#include "beat_tracker.h"

#include <dsp/onsets/DetectionFunction.h>
#include <dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cmath>
#include <vector>

struct BeatTrackerState {
    uint32_t rate = 44100;
    int step = 512;
    int frameLength = 1024;
    std::unique_ptr<DetectionFunction> onsets;
    std::vector<double> frame;  // the samples of the next frame, filled up to `filled`
    int filled = 0;
    std::vector<double> values;  // the onset function, the newest last; at most `windowFrames`
    int64_t firstFrame = 0;      // the frame number of values[0]
    int64_t framesDone = 0;
    int windowFrames = 0;
    int firstReportFrames = 0;
    int reportFrames = 0;
    int64_t nextReport = 0;
    std::vector<double> df, periods, tempi, beats;
};

BeatTracker::BeatTracker() : state(std::make_unique<BeatTrackerState>()) {}
BeatTracker::~BeatTracker() = default;

namespace {
// Where a frame's onset value stands on the sample clock: its frame starts at frame x step, and
// the tracker's beat positions lead the onsets they stand for by about one step.
constexpr double beatOffsetSteps = -1.0;

// How alike the recent onset function is to itself one beat, two beats and a bar later (the
// best of the three normalised autocorrelations, at the tracker's own beat period): music with a
// beat repeats, speech and noise do not.
double repetition(const BeatTrackerState& s, size_t used) {
    double framesPerSecond = static_cast<double>(s.rate) / s.step;
    auto span = static_cast<size_t>(recentReportSeconds * framesPerSecond);
    if (s.beats.size() < 2 || used < span) return 0;
    double period = (s.beats.back() - s.beats.front()) / static_cast<double>(s.beats.size() - 1);
    size_t from = used - span;
    double mean = 0;
    for (size_t i = from; i < used; ++i) mean += s.df[i];
    mean /= static_cast<double>(span);
    double best = 0;
    for (double beats : {1.0, 2.0, 4.0}) {
        auto lag = static_cast<size_t>(std::lround(beats * period));
        if (lag == 0 || from < lag) continue;
        double product = 0, energy = 0, earlier = 0;
        for (size_t i = from; i < used; ++i) {
            double a = s.df[i] - mean, b = s.df[i - lag] - mean;
            product += a * b;
            energy += a * a;
            earlier += b * b;
        }
        if (energy > 0 && earlier > 0) best = std::max(best, product / std::sqrt(energy * earlier));
    }
    return best;
}

void analyse(BeatTrackerState& s, TrackerReport& report) {
    // The onset function's first frames and a window with nothing in it tell the tracker nothing.
    s.df.assign(s.values.begin(), s.values.end());
    size_t used = s.df.size();
    while (used > 0 && s.df[used - 1] <= 0) --used;
    report.endSample = s.framesDone * s.step + (s.frameLength - s.step);
    report.count = 0;
    report.repetition = 0;
    if (used < 16) return;
    s.df.resize(used);
    // The tempo call writes a beat period for every onset value and may run past the end it is
    // given, so its output is made larger than the input, and cut back before the beat call.
    s.periods.assign(used + 2048, 0.0);
    s.tempi.clear();
    s.beats.clear();
    TempoTrackV2 tracker(static_cast<float>(s.rate), static_cast<size_t>(s.step));
    tracker.calculateBeatPeriod(s.df, s.periods, s.tempi);
    s.periods.resize(used);
    tracker.calculateBeats(s.df, s.periods, s.beats);
    double mean = 0;
    for (double v : s.df) mean += v;
    mean /= static_cast<double>(used);
    report.repetition = repetition(s, used);
    size_t first = s.beats.size() > maxReportBeats ? s.beats.size() - maxReportBeats : 0;
    for (size_t i = first; i < s.beats.size(); ++i) {
        double position = s.beats[i];
        // The onset peak nearest the tracker's beat, to a fraction of a step (a parabola through
        // the peak and its neighbours): the tracker itself places beats on whole steps.
        auto at = static_cast<int64_t>(std::llround(position));
        int64_t top = at;
        double peak = 0;
        for (int64_t j = std::max<int64_t>(0, at - 2); j <= std::min<int64_t>(used - 1, at + 2);
             ++j) {
            if (s.df[static_cast<size_t>(j)] > peak) {
                peak = s.df[static_cast<size_t>(j)];
                top = j;
            }
        }
        if (top > 0 && top + 1 < static_cast<int64_t>(used)) {
            double before = s.df[static_cast<size_t>(top - 1)],
                   after = s.df[static_cast<size_t>(top + 1)];
            double curve = before - 2 * peak + after;
            if (curve < 0) position = static_cast<double>(top) + 0.5 * (before - after) / curve;
        }
        report.beats[report.count] =
            (static_cast<double>(s.firstFrame) + position + beatOffsetSteps) * s.step;
        report.peaks[report.count] = mean > 0 ? peak / mean : 0;
        ++report.count;
    }
}
}  // namespace

bool trackerRateSupported(uint32_t rate) {
    return rate == 44100 || rate == 48000;
}

void startTracker(BeatTracker& tracker, uint32_t rate) {
    BeatTrackerState& s = *tracker.state;
    s.rate = rate;
    s.step = static_cast<int>(std::lround(512.0 * rate / 44100.0));
    s.frameLength = 1024;  // a power of two at both rates: the FFT stays fast
    DFConfig config{};
    config.stepSize = static_cast<unsigned>(s.step);
    config.frameLength = static_cast<unsigned>(s.frameLength);
    config.DFType = DF_COMPLEXSD;
    config.dbRise = 3;
    config.adaptiveWhitening = false;
    config.whiteningRelaxCoeff = -1;
    config.whiteningFloor = -1;
    s.onsets = std::make_unique<DetectionFunction>(config);
    s.frame.assign(static_cast<size_t>(s.frameLength), 0.0);
    s.filled = 0;
    double framesPerSecond = static_cast<double>(rate) / s.step;
    s.windowFrames = static_cast<int>(trackerWindowSeconds * framesPerSecond);
    s.firstReportFrames = static_cast<int>(trackerFirstSeconds * framesPerSecond);
    s.reportFrames = static_cast<int>(trackerReportSeconds * framesPerSecond);
    s.values.clear();
    s.values.reserve(static_cast<size_t>(s.windowFrames) + 1);
    s.firstFrame = 0;
    s.framesDone = 0;
    s.nextReport = s.firstReportFrames;
    s.df.reserve(static_cast<size_t>(s.windowFrames));
    s.periods.reserve(static_cast<size_t>(s.windowFrames) + 2048);
}

bool feedTracker(BeatTracker& tracker, const float* samples, int count, TrackerReport& report) {
    BeatTrackerState& s = *tracker.state;
    bool ready = false;
    for (int i = 0; i < count; ++i) {
        s.frame[static_cast<size_t>(s.filled++)] = samples[i];
        if (s.filled < s.frameLength) continue;
        s.values.push_back(s.onsets->processTimeDomain(s.frame.data()));
        ++s.framesDone;
        if (static_cast<int>(s.values.size()) > s.windowFrames) {
            s.values.erase(s.values.begin());
            ++s.firstFrame;
        }
        std::copy(s.frame.begin() + s.step, s.frame.end(), s.frame.begin());
        s.filled = s.frameLength - s.step;
        if (s.framesDone >= s.nextReport && !ready) {
            analyse(s, report);
            s.nextReport = s.framesDone + s.reportFrames;
            ready = true;
        }
    }
    return ready;
}
