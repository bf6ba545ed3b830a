// The heard beat's follower: the gate, the fitted beat line, holding and taking a new tempo.
#include "beat_follower.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {
constexpr double recentSeconds = recentReportSeconds;
constexpr int fewestRecentBeats = 4;
constexpr double loosestFit = 0.06;     // a report's beats off its own line, in beats (rms)
constexpr double beatTolerance = 0.12;  // a beat this near a line's beat falls on it, in beats
constexpr double octaveTolerance = 0.04;
constexpr double sameTempo = 0.02;  // two lines of one tempo: periods this near (relative)
constexpr double slowestBpm = 50, fastestBpm = 220;
constexpr double newestSeconds = 1.5;  // a report's newest beats, which must be on the line
constexpr double outlierBeats = 0.04;  // a remembered beat this far off the line is dropped

// Least squares through (beats[i], samples[i]); the origin is the newest beat.
BeatLine fitLine(const int64_t* beats, const double* samples, int count, double* rms) {
    double meanBeat = 0, meanSample = 0;
    for (int i = 0; i < count; ++i) {
        meanBeat += static_cast<double>(beats[i] - beats[0]);
        meanSample += samples[i] - samples[0];
    }
    meanBeat /= count;
    meanSample /= count;
    double covariance = 0, variance = 0;
    for (int i = 0; i < count; ++i) {
        double b = static_cast<double>(beats[i] - beats[0]) - meanBeat;
        covariance += b * (samples[i] - samples[0] - meanSample);
        variance += b * b;
    }
    double period = variance > 0 ? covariance / variance : 0;
    BeatLine line;
    line.originBeat = beats[count - 1];
    line.periodSamples = period;
    line.originSample = samples[0] + meanSample +
                        (static_cast<double>(line.originBeat - beats[0]) - meanBeat) * period;
    if (rms != nullptr) {
        double sum = 0;
        for (int i = 0; i < count; ++i) {
            double off = samples[i] - lineSampleOfBeat(line, static_cast<double>(beats[i]));
            sum += off * off;
        }
        *rms = period > 0 ? std::sqrt(sum / count) / period : 1;
    }
    return line;
}

// Off the nearest beat of the line, in beats (-0.5 .. 0.5).
double offBeat(const BeatLine& line, double sample) {
    double beat = lineBeatAt(line, sample);
    return beat - std::round(beat);
}

bool tempoInRange(double periodSamples, double rate) {
    double bpm = 60 * rate / periodSamples;
    return bpm >= slowestBpm && bpm <= fastestBpm;
}

// The report's own line through its recent beats; false when they make none.
bool reportLine(const BeatFollower& f, const TrackerReport& report, BeatLine& line, int& first) {
    double from = static_cast<double>(report.endSample) - recentSeconds * f.sampleRate;
    first = 0;
    while (first < report.count && report.beats[first] < from) ++first;
    int count = report.count - first;
    if (count < fewestRecentBeats) return false;
    int64_t numbers[maxReportBeats];
    for (int i = 0; i < count; ++i) numbers[i] = i;
    double rms = 1;
    line = fitLine(numbers, report.beats + first, count, &rms);
    return rms <= loosestFit && tempoInRange(line.periodSamples, f.sampleRate);
}

// The mean onset strength at the report's recent beats.
double recentStrength(const BeatFollower& f, const TrackerReport& report) {
    double from = static_cast<double>(report.endSample) - recentSeconds * f.sampleRate;
    double sum = 0;
    int count = 0;
    for (int i = 0; i < report.count; ++i) {
        if (report.beats[i] < from) continue;
        sum += report.peaks[i];
        ++count;
    }
    return count > 0 ? sum / count : 0;
}

// Fits the line through the remembered beats, and again without those far off it (beats
// the tracker placed while the tempo moved).
void refit(BeatFollower& f) {
    if (f.lineCount < 2) return;
    f.line = fitLine(f.lineBeats, f.lineSamples, f.lineCount, nullptr);
    int kept = 0;
    for (int i = 0; i < f.lineCount; ++i) {
        double off =
            f.lineSamples[i] - lineSampleOfBeat(f.line, static_cast<double>(f.lineBeats[i]));
        if (std::fabs(off) > outlierBeats * f.line.periodSamples) continue;
        f.lineBeats[kept] = f.lineBeats[i];
        f.lineSamples[kept] = f.lineSamples[i];
        ++kept;
    }
    if (kept == f.lineCount || kept < fewestRecentBeats) return;
    f.lineCount = kept;
    f.line = fitLine(f.lineBeats, f.lineSamples, f.lineCount, nullptr);
}

// Puts beat `number` at `sample` on the line's memory (a beat already there takes the newer
// estimate), oldest first, the oldest dropped when full.
void remember(BeatFollower& f, int64_t number, double sample) {
    int i = f.lineCount;
    while (i > 0 && f.lineBeats[i - 1] > number) --i;
    if (i > 0 && f.lineBeats[i - 1] == number) {
        f.lineSamples[i - 1] = sample;
        return;
    }
    if (f.lineCount == lineMemory) {
        if (i == 0) return;  // older than all kept
        for (int j = 1; j < i; ++j) {
            f.lineBeats[j - 1] = f.lineBeats[j];
            f.lineSamples[j - 1] = f.lineSamples[j];
        }
        --i;
        --f.lineCount;
    }
    for (int j = f.lineCount; j > i; --j) {
        f.lineBeats[j] = f.lineBeats[j - 1];
        f.lineSamples[j] = f.lineSamples[j - 1];
    }
    f.lineBeats[i] = number;
    f.lineSamples[i] = sample;
    ++f.lineCount;
}

// A confident beat of the report on a beat of the line.
bool onLine(const BeatLine& line, const TrackerReport& report, int i) {
    return report.peaks[i] >= confidentPeak &&
           std::fabs(offBeat(line, report.beats[i])) < beatTolerance;
}

// Whether the report's beats fall on the line (at its tempo, half or twice it); the ones that
// do are remembered.
bool agreesWithLine(BeatFollower& f, const TrackerReport& report, const BeatLine& own, int first) {
    double ratio = own.periodSamples / f.line.periodSamples;
    bool octave = std::fabs(ratio - 1) < octaveTolerance ||
                  std::fabs(ratio - 2) < 2 * octaveTolerance ||
                  std::fabs(ratio - 0.5) < octaveTolerance / 2;
    if (!octave) return false;
    // A report at twice the tempo has a beat between two of the line's.
    BeatLine heard = f.line;
    if (std::fabs(ratio - 0.5) < octaveTolerance / 2) heard.periodSamples /= 2;
    int count = report.count - first, on = 0;
    for (int i = first; i < report.count; ++i)
        if (onLine(heard, report, i)) ++on;
    if (on < fewestRecentBeats - 1 || on * 5 < count * 2) return false;
    // The newest beats say where the music goes: off the line, the tempo has moved.
    double newest = static_cast<double>(report.endSample) - newestSeconds * f.sampleRate;
    for (int i = first; i < report.count; ++i)
        if (report.beats[i] >= newest && report.peaks[i] >= confidentPeak &&
            std::fabs(offBeat(heard, report.beats[i])) >= beatTolerance)
            return false;
    for (int i = first; i < report.count; ++i) {
        if (!onLine(f.line, report, i)) continue;
        remember(f, std::llround(lineBeatAt(f.line, report.beats[i])), report.beats[i]);
    }
    refit(f);
    return true;
}

// Whether two lines are one tempo and one phase.
bool sameLine(const BeatLine& a, const BeatLine& b) {
    if (std::fabs(a.periodSamples - b.periodSamples) > sameTempo * a.periodSamples) return false;
    return std::fabs(offBeat(a, b.originSample)) < beatTolerance;
}

// Takes `line` (numbered from `firstBeat` at its origin's beat) with the report's recent beats.
void lockOn(BeatFollower& f, const BeatLine& line, const TrackerReport* report, int first,
            double nowSample) {
    int64_t originNumber = 0;
    if (f.state == FollowState::locked || f.state == FollowState::holding)
        originNumber = std::llround(lineBeatAt(f.line, line.originSample));  // the bars go on
    f.lineCount = 0;
    BeatLine numbered = line;
    numbered.originBeat = originNumber;
    if (report != nullptr) {
        for (int i = first; i < report->count; ++i)
            if (report->peaks[i] >= confidentPeak)
                remember(f, std::llround(lineBeatAt(numbered, report->beats[i])), report->beats[i]);
    } else {
        for (int k = -3; k <= 0; ++k)
            remember(f, originNumber + k,
                     lineSampleOfBeat(numbered, static_cast<double>(originNumber + k)));
    }
    f.line = numbered;
    refit(f);
    f.state = FollowState::locked;
    f.lastConfidentSample = nowSample;
    // The confidence is the new line's: the reports that proposed it agreed with it, and none
    // before them (they were about another line, or none).
    f.agreement = (1u << std::min(f.candidateReports, confidenceReports)) - 1;
    f.candidateReports = 0;
    f.latencyTaps = 0;
}
}  // namespace

double lineSampleOfBeat(const BeatLine& line, double beat) {
    return line.originSample + (beat - static_cast<double>(line.originBeat)) * line.periodSamples;
}

double lineBeatAt(const BeatLine& line, double sample) {
    return static_cast<double>(line.originBeat) + (sample - line.originSample) / line.periodSamples;
}

void resetFollower(BeatFollower& follower, double sampleRate) {
    follower = BeatFollower{};
    follower.sampleRate = sampleRate;
    follower.state = FollowState::searching;
}

void followReport(BeatFollower& f, const TrackerReport& report) {
    f.strength = recentStrength(f, report);
    if (f.gateOpen)
        f.gateOpen = f.strength >= gateCloseStrength && report.repetition >= gateCloseRepetition;
    else
        f.gateOpen = f.strength >= gateOpenStrength && report.repetition >= gateOpenRepetition;
    double now = static_cast<double>(report.endSample);
    BeatLine own{};
    int first = 0;
    bool consistent = f.gateOpen && reportLine(f, report, own, first);
    bool lined = f.state == FollowState::locked || f.state == FollowState::holding;
    bool agree = consistent && lined && agreesWithLine(f, report, own, first);
    f.agreement = (f.agreement << 1) | (agree ? 1u : 0u);
    if (agree) {
        f.state = FollowState::locked;
        f.lastConfidentSample = now;
        f.candidateReports = 0;
        return;
    }
    if (consistent) {
        if (f.candidateReports > 0 && sameLine(f.candidate, own))
            ++f.candidateReports;
        else
            f.candidateReports = 1;
        f.candidate = own;
        if (f.candidateReports >= reportsToAgree) {
            lockOn(f, own, &report, first, now);
            return;
        }
    } else {
        f.candidateReports = 0;
    }
    if (f.state == FollowState::locked) f.state = FollowState::holding;
    if (f.state == FollowState::holding &&
        now - f.lastConfidentSample > holdBeats * f.line.periodSamples) {
        f.state = FollowState::lost;
        f.lineCount = 0;
    }
}

void followTap(BeatFollower& f, double tapSample) {
    if (followerLocked(f)) {
        double beat = lineBeatAt(f.line, tapSample);
        int64_t nearest = std::llround(beat);
        bool along = f.latencyTaps > 0 && tapSample - f.lastTapSample <= 2 * f.line.periodSamples;
        if (!along) {
            f.latencyTaps = 0;
            f.barShift = ((-nearest) % 4 + 4) % 4;  // this beat starts a bar
        }
        f.latencyOffsets[f.latencyTaps++] =
            lineSampleOfBeat(f.line, static_cast<double>(nearest)) - tapSample;
        if (f.latencyTaps == latencyTapCount) {
            double sum = 0;
            for (double offset : f.latencyOffsets) sum += offset;
            f.measuredLatencySamples = sum / latencyTapCount;
            f.latencyMeasured = true;
            f.latencyTaps = 0;
        }
    } else if (f.candidateReports > 0 &&
               std::fabs(offBeat(f.candidate, tapSample)) < beatTolerance) {
        lockOn(f, f.candidate, nullptr, 0, tapSample);
        int64_t nearest = std::llround(lineBeatAt(f.line, tapSample));
        f.barShift = ((-nearest) % 4 + 4) % 4;
    }
    f.lastTapSample = tapSample;
}

bool followerLocked(const BeatFollower& f) {
    return f.state == FollowState::locked || f.state == FollowState::holding;
}

double followerBpm(const BeatFollower& f) {
    return followerLocked(f) && f.line.periodSamples > 0 ? 60 * f.sampleRate / f.line.periodSamples
                                                         : 0;
}

int followerConfidence(const BeatFollower& f) {
    return std::popcount(f.agreement & ((1u << confidenceReports) - 1)) * 100 / confidenceReports;
}

int followerBarsLeft(const BeatFollower& f, int64_t nowSample) {
    if (f.state != FollowState::holding) return 0;
    double beatsLeft =
        holdBeats - (static_cast<double>(nowSample) - f.lastConfidentSample) / f.line.periodSamples;
    return beatsLeft > 0 ? static_cast<int>(std::ceil(beatsLeft / 4)) : 0;
}
