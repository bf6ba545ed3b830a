// The heard beat on the tests' own music, measured: for every track the time to lock, the
// tempo's error, the phase of the steps (p50 and p99, after the latency setting that taps along
// would give), the false steps, and the CPU the tracker and the follower take per second of
// audio. Runs the listening thread's work without an audio server, on the rendered tracks.
//
//   vlxi_listen_bench [MUSIC_DIR]
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/listen/heard_tracks.h"

namespace {
struct Row {
    const char* name;
    double bpm;           // 0: no beat in it
    double stepsPerBeat;  // 2: the tracker hears half the tempo, and one x2 key mends it
};

const Row rows[] = {
    {"four_90", 90, 1},
    {"four_120", 120, 1},
    {"four_120_mono", 120, 1},
    {"four_128", 128, 1},
    {"four_128_48k", 128, 1},
    {"four_140", 140, 1},
    {"break_174", 174, 2},
    {"halftime_140", 140, 1},
    {"swing_120", 120, 1},
    {"clipped_128", 128, 1},
    {"breakdown_128", 128, 1},
    {"change_120_128", 128, 1},
    {"speech", 0, 1},
    {"white_noise", 0, 1},
    {"pink_noise", 0, 1},
    {"sine", 0, 1},
    {"dc", 0, 1},
    {"silence", 0, 1},
};
}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : VLXI_TEST_MUSIC_DIR;
    // The latency setting: the mean offset of the steps on a plain track, as 8 taps along set it.
    std::vector<TruthBeat> calibration = readBeats(dir + "/four_120.beats");
    HeardRun calibrated = runHeardTrack(dir + "/four_120.wav", calibration);
    double latency = 0;
    int counted = 0;
    for (const HeardStep& step : calibrated.steps)
        if (step.onMusic) {
            latency += step.errorMs;
            ++counted;
        }
    latency = counted > 0 ? latency / counted : 0;
    std::printf("latency setting from four_120: %.1f ms\n\n", latency);
    std::printf("%-16s %8s %9s %9s %9s %7s %7s %8s\n", "track", "lock s", "BPM", "BPM err",
                "p50 ms", "p99 ms", "false", "CPU %");
    for (const Row& row : rows) {
        std::vector<TruthBeat> truth = readBeats(dir + "/" + row.name + ".beats");
        HeardRun run =
            runHeardTrack(dir + "/" + row.name + ".wav", truth, latency, row.stepsPerBeat);
        std::vector<double> errors;
        int falseSteps = 0;
        for (const HeardStep& step : run.steps) {
            if (!step.onMusic || row.bpm == 0) {
                if (row.bpm == 0) ++falseSteps;
                continue;
            }
            errors.push_back(step.errorMs);
            if (std::fabs(step.errorMs) > 60) ++falseSteps;
        }
        double heard = run.bpmAtEnd * row.stepsPerBeat;
        double cpu = run.audioSeconds > 0 ? 100 * run.cpuSeconds / run.audioSeconds : 0;
        if (row.bpm == 0)
            std::printf("%-16s %8s %9s %9s %9s %7s %7d %8.2f\n", row.name, "-", "-", "-", "-", "-",
                        falseSteps, cpu);
        else
            std::printf("%-16s %8.1f %9.3f %9.3f %9.1f %7.1f %7d %8.2f\n", row.name,
                        run.lockSeconds, heard, heard - row.bpm, absolutePercentile(errors, 50),
                        absolutePercentile(errors, 99), falseSteps, cpu);
    }
    // The breakdown's steps, and the time 120 -> 128 takes.
    std::vector<TruthBeat> breakdown = readBeats(dir + "/breakdown_128.beats");
    HeardRun held = runHeardTrack(dir + "/breakdown_128.wav", breakdown, latency);
    double worst = 0;
    for (const HeardStep& step : held.steps)
        if (step.onMusic && !step.duringDrums) worst = std::fmax(worst, std::fabs(step.errorMs));
    std::printf("\nbreakdown (16 bars without drums): every step within %.1f ms\n", worst);
    HeardRun change = runHeardTrack(dir + "/change_120_128.wav",
                                    readBeats(dir + "/change_120_128.beats"), latency);
    double at = 10 * 4 * 60.0 / 120, relocked = -1;
    for (auto [seconds, bpm] : change.bpmTrace)
        if (seconds >= at && std::fabs(bpm - 128) <= 0.1 && relocked < 0) relocked = seconds - at;
    std::printf("120 -> 128: relocked %.1f s after the change\n", relocked);
    return 0;
}
