// Where the steps of a tapped tempo fall against the beats the taps stood for.
//
// The music beats every 500 ms; 4, 8 or 16 taps follow it, each off by up to +-10 ms (uniform).
// The system runs on the test machine with its timer keeping time on its own grid, as the host's
// timer thread does (the same grid rules, platform/tick_grid.h), started at a random phase.
// Reported for each number of taps, over many runs: the offset of every step of the ten beats
// after the last tap from the nearest beat of the music, p50 and p99 of its size; the same for
// the tenth step alone; and the steps played from half a beat after the second tap to half a
// beat after the last (the second sets the tempo) against one a beat: the runs with more or fewer.
// Then the tempo changes an operator taps through: eight taps at one interval, twelve at another
// (each off by up to +-10 ms); reported for each, over many runs: the longest time between two
// steps from the first new tap to the last, p50 and worst, against the widest new interval, and
// the steps within half an interval of each new tap, as a share of the taps with exactly one.
//
// Usage: vlxi_tap_bench [--runs R]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "engine/tempo.h"
#include "platform/clock.h"
#include "platform/device/device.h"
#include "platform/fake/fake.h"
#include "platform/vectors.h"

namespace {
constexpr int64_t ms = 1'000'000;
constexpr int64_t beat = 500 * ms;
constexpr uint16_t benchPort = 0x378;

// Every playback step, stamped with the clock of the test machine's timer (runTimerUntil).
std::vector<int64_t> steps;

void stampedTick() {
    tickHandler();
    if (tickCounter == 0) steps.push_back(clockNanoseconds());
}

struct Run {
    std::vector<double> afterMs;  // every step of the ten beats after the last tap
    double tenthMs;               // the tenth of them
    int stepsBetween;             // steps from half a beat after the second tap to the last
};

Run tapRun(int taps, std::mt19937_64& random) {
    resetFakeMachine();
    steps.clear();
    devicePort = benchPort;
    attachDevice(benchPort);
    std::uniform_int_distribution<int64_t> phase(0, beat);
    setClockNanoseconds(phase(random));  // the timer's grid starts anywhere in a beat
    initState();
    installTickHandler();
    setInterruptVector(timerTickInterrupt, stampedTick);
    stepDelay = delayTable[delayIndex];

    std::uniform_int_distribution<int64_t> jitter(-10 * ms, 10 * ms);
    const int64_t first = 2'000 * ms;
    int64_t second = 0, last = 0;
    for (int k = 0; k < taps; ++k) {
        int64_t tap = first + k * beat + jitter(random);
        runTimerUntil(tap);
        tapTempo(tap);
        if (k == 1) second = tap;
        last = tap;
    }
    runTimerUntil(last + 10 * beat + beat / 2);

    Run run{};
    for (int64_t step : steps) {
        if (step > second + beat / 2 && step < last + beat / 2) ++run.stepsBetween;
        if (step <= last + beat / 4) continue;
        int64_t offset = (step - first) % beat;
        if (offset > beat / 2) offset -= beat;
        run.afterMs.push_back(std::abs(static_cast<double>(offset)) / ms);
    }
    run.tenthMs = run.afterMs.size() >= 10 ? run.afterMs[9] : NAN;
    removeTickHandler();
    return run;
}

struct ChangeRun {
    double longestMs;  // between two steps from the first new tap to the last
    int tapsWithOne;   // new taps with exactly one step within half an interval
    int steps;         // steps within half an interval of the new taps, all together
};

ChangeRun tempoChangeRun(int64_t oldMs, const std::vector<int64_t>& newMs,
                         std::mt19937_64& random) {
    resetFakeMachine();
    steps.clear();
    devicePort = benchPort;
    attachDevice(benchPort);
    std::uniform_int_distribution<int64_t> phase(0, beat);
    setClockNanoseconds(phase(random));
    initState();
    installTickHandler();
    setInterruptVector(timerTickInterrupt, stampedTick);
    stepDelay = delayTable[delayIndex];

    std::uniform_int_distribution<int64_t> jitter(-10 * ms, 10 * ms);
    std::vector<int64_t> beats;
    for (int k = 0; k < 8; ++k) beats.push_back(2'000 * ms + k * oldMs * ms);
    for (int64_t interval : newMs) beats.push_back(beats.back() + interval * ms);
    std::vector<int64_t> taps;
    for (int64_t at : beats) {
        int64_t tap = at + jitter(random);
        runTimerUntil(tap);
        tapTempo(tap);
        taps.push_back(tap);
    }
    runTimerUntil(taps.back() + 2'000 * ms);

    ChangeRun run{};
    for (size_t i = 1; i < steps.size(); ++i)
        if (steps[i - 1] >= taps[8] && steps[i] <= taps.back())
            run.longestMs =
                std::max(run.longestMs, static_cast<double>(steps[i] - steps[i - 1]) / ms);
    for (size_t k = 8; k < taps.size(); ++k) {
        int64_t half = newMs[k - 8] * ms / 2;
        int near = 0;
        for (int64_t step : steps) near += step >= taps[k] - half && step < taps[k] + half;
        run.tapsWithOne += near == 1;
        run.steps += near;
    }
    removeTickHandler();
    return run;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}
}  // namespace

int main(int argc, char** argv) {
    int runs = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--runs R]\n", argv[0]);
            return 2;
        }
    }
    std::printf("step phase against the beats, 500 ms apart, taps +-10 ms, %d runs each\n", runs);
    std::printf("taps  all steps p50/p99 ms  tenth step p50/p99 ms  runs: more steps, fewer\n");
    for (int taps : {4, 8, 16}) {
        std::mt19937_64 random(taps);
        std::vector<double> all, tenth;
        int runsWithMore = 0, runsWithFewer = 0;
        for (int r = 0; r < runs; ++r) {
            Run run = tapRun(taps, random);
            all.insert(all.end(), run.afterMs.begin(), run.afterMs.end());
            if (!std::isnan(run.tenthMs)) tenth.push_back(run.tenthMs);
            int extra = run.stepsBetween - (taps - 2);
            if (extra > 0) ++runsWithMore;
            if (extra < 0) ++runsWithFewer;
        }
        std::printf("%4d  %8.2f / %6.2f        %8.2f / %6.2f          %d, %d\n", taps,
                    percentile(all, 0.5), percentile(all, 0.99), percentile(tenth, 0.5),
                    percentile(tenth, 0.99), runsWithMore, runsWithFewer);
    }

    struct Change {
        const char* what;
        int64_t oldMs;
        std::vector<int64_t> newMs;
    };
    std::vector<int64_t> gradual;
    for (int k = 1; k <= 12; ++k) gradual.push_back(500 - 100 * k / 12);
    auto twelve = [](int64_t interval) { return std::vector<int64_t>(12, interval); };
    const Change changes[] = {
        {"500 -> 480 ... 400", 500, gradual}, {"500 -> 375", 500, twelve(375)},
        {"667 -> 375", 667, twelve(375)},     {"1000 -> 500", 1000, twelve(500)},
        {"500 -> 250", 500, twelve(250)},     {"375 -> 667", 375, twelve(667)},
    };
    std::printf("\ntempo change, 8 taps then 12, taps +-10 ms, %d runs each\n", runs);
    std::printf(
        "taps (ms between)    longest gap p50/worst ms  widest  new taps with one step, "
        "steps a tap\n");
    for (const Change& change : changes) {
        std::mt19937_64 random(static_cast<uint64_t>(change.oldMs * 1000 + change.newMs.back()));
        std::vector<double> longest;
        int withOne = 0, stepsNear = 0;
        for (int r = 0; r < runs; ++r) {
            ChangeRun run = tempoChangeRun(change.oldMs, change.newMs, random);
            longest.push_back(run.longestMs);
            withOne += run.tapsWithOne;
            stepsNear += run.steps;
        }
        int64_t widest = *std::max_element(change.newMs.begin(), change.newMs.end());
        double taps = 12.0 * runs;
        std::printf("%-20s %8.1f / %6.1f        %4lld    %6.2f%%, %.3f\n", change.what,
                    percentile(longest, 0.5), percentile(longest, 1.0),
                    static_cast<long long>(widest), 100.0 * withOne / taps, stepsNear / taps);
    }
    return 0;
}
