// How well the host timer thread keeps time, against cyclictest on the same machine and period.
//
// For the timer-rate factors 1, 4 and 52 the thread runs for a few seconds and every tick's
// entry into the 1Ch routine is stamped. Reported: the tick-rate error (from a straight-line fit
// of entry time over tick number, so the jitter at the two ends does not count as rate), the
// ticks skipped after stalls, and the lateness after each deadline, p50 / p99 / max. cyclictest
// runs at the same time, period and scheduling policy, and the ratios are printed. Last, playback
// steps on every tick at factor 52, without and with a trace being recorded: the trace must not
// make ticks later. With --ola U, the same once more with DMX output to olad on universe U (olad
// running or not): the DMX sender must not make ticks later either.
//
// Usage: vlxi_timer_bench [--seconds S] [--no-cyclictest] [--ola U]
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "platform/device/device.h"
#include "platform/device/trace.h"
#include "platform/host/host.h"
#include "platform/ports.h"
#include "platform/tick_grid.h"
#include "platform/timer.h"
#include "platform/vectors.h"
#include "tests/support/bench_child.h"

namespace {
struct Sample {
    int64_t deadline;
    int64_t entered;
};

// Written by the tick thread only while it runs; read after it has been joined.
std::vector<Sample> samples;
size_t sampleCount = 0;
bool playEveryTick = false;
int tickPolicy = -1;
int tickPriority = 0;

int64_t monotonicNow() {
    return monotonicNs();
}

void stampTick() {
    int64_t entered = monotonicNow();
    if (sampleCount == 0) {
        sched_param param{};
        pthread_getschedparam(pthread_self(), &tickPolicy, &param);
        tickPriority = param.sched_priority;
    }
    if (sampleCount < samples.size()) samples[sampleCount++] = {tickDeadlineNanoseconds(), entered};
    if (playEveryTick) tickHandler();
}

void programTimer(uint32_t divisor) {
    outPort(timerCommandPort, 0x36);
    outPort(timerDataPort, static_cast<uint8_t>(divisor & 0xFF));
    outPort(timerDataPort, static_cast<uint8_t>(divisor >> 8 & 0xFF));
}

struct Lateness {
    double p50, p99, max;  // microseconds
};

Lateness percentiles(std::vector<double> values) {
    if (values.empty()) return {0, 0, 0};
    std::sort(values.begin(), values.end());
    auto at = [&values](double q) {
        size_t index = static_cast<size_t>(std::ceil(q * double(values.size()))) - 1;
        return values[std::min(index, values.size() - 1)];
    };
    return {at(0.50), at(0.99), values.back()};
}

struct TimerRun {
    size_t ticks;         // raised after the warm-up
    size_t missed;        // grid points skipped after stalls
    size_t stalls;        // ticks raised more than a period late
    double rateErrorPpm;  // of the ticks against their grid points: drift
    double lostPpm;       // ticks not raised, per million due
    Lateness lateness;
};

// The first ticks are dropped: the thread has just started and its pages are still cold.
constexpr size_t warmUpTicks = 3;

TimerRun runTimer(uint32_t divisor, double seconds) {
    double rateHz = double(timerInputHz) / divisor;
    samples.assign(static_cast<size_t>(rateHz * seconds * 1.2) + 64, Sample{});
    sampleCount = 0;
    programTimer(divisor);
    setInterruptVector(timerTickInterrupt, stampTick);
    startTimerThread();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stopTimerThread();
    setInterruptVector(timerTickInterrupt, nullptr);

    TimerRun run{};
    if (sampleCount <= warmUpTicks + 2) return run;
    double idealNs = double(divisor) * 1e9 / double(timerInputHz);
    std::vector<double> late;
    // Entry time over the tick's grid number, fitted to a straight line: its slope is the
    // period the ticks really keep. Ticks skipped after a stall leave gaps in the numbers.
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    const Sample& first = samples[warmUpTicks];
    double lastK = 0;
    for (size_t i = warmUpTicks; i < sampleCount; ++i) {
        double lateNs = double(samples[i].entered - samples[i].deadline);
        late.push_back(lateNs / 1000.0);
        if (lateNs > idealNs) ++run.stalls;
        double x = std::round(double(samples[i].deadline - first.deadline) / idealNs);
        double y = double(samples[i].entered - first.entered);
        sumX += x;
        sumY += y;
        sumXX += x * x;
        sumXY += x * y;
        lastK = x;
    }
    double n = double(sampleCount - warmUpTicks);
    double periodNs = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
    run.ticks = sampleCount - warmUpTicks;
    run.missed = static_cast<size_t>(lastK + 1 - n);
    run.rateErrorPpm = (idealNs / periodNs - 1.0) * 1e6;
    run.lostPpm = double(run.missed) / (lastK + 1) * 1e6;
    run.lateness = percentiles(late);
    return run;
}

// cyclictest at the same period and policy, running alongside the timer thread so that both
// meet the same load on this shared machine. --laptop keeps it from pinning the CPUs' idle
// states through /dev/cpu_dma_latency, which the program does not do either.
constexpr int histogramUs = 20000;

std::FILE* startCyclictest(int periodUs, double seconds, std::string* command) {
    int loops = std::max(10, static_cast<int>(seconds * 1e6 / periodUs));
    char line[256];
    std::snprintf(line, sizeof line, "cyclictest -q -i %d -l %d -t1 -h %d --laptop", periodUs,
                  loops, histogramUs);
    *command = line;
    if (tickPolicy == SCHED_FIFO) *command += " -p " + std::to_string(tickPriority);
    return popen((*command + " 2>/dev/null").c_str(), "r");
}

// Reads cyclictest's histogram (one line per microsecond: "latency count") and its maximum.
bool finishCyclictest(std::FILE* out, Lateness* result) {
    std::vector<std::pair<int, long>> buckets;
    long overflows = 0, total = 0;
    double maxUs = 0;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        int us;
        long count;
        if (line[0] != '#' && std::sscanf(line, "%d %ld", &us, &count) == 2) {
            if (count > 0) buckets.push_back({us, count});
            total += count;
        } else {
            std::sscanf(line, "# Histogram Overflows: %ld", &overflows);
            std::sscanf(line, "# Max Latencies: %lf", &maxUs);
        }
    }
    if (pclose(out) != 0 || total + overflows == 0) return false;
    auto at = [&](double q) {
        long rank = static_cast<long>(std::ceil(q * double(total + overflows)));
        long seen = 0;
        for (auto [us, count] : buckets)
            if ((seen += count) >= rank) return double(us);
        return double(histogramUs);  // among the overflows
    };
    *result = {at(0.50), at(0.99), maxUs};
    return true;
}

const char* policyName() {
    return tickPolicy == SCHED_FIFO ? "SCHED_FIFO" : "SCHED_OTHER";
}

Lateness playbackRun(double seconds, const std::string& traceFile, uint64_t* traceBytes,
                     uint64_t* dropped, uint16_t dmxUniverse = 0) {
    DeviceOptions options;
    options.simulateOnly = true;
    options.traceFile = traceFile;
    options.dmx.universe = dmxUniverse;
    std::string unusedReason;
    oladPortFromEnvironment(&options.dmx.oladPort, &unusedReason);
    setDeviceOptions(options);
    if (!attachDevice(devicePort)) std::exit(1);
    resetBuiltInTracks();
    stepDelay = 1;
    tickCounter = 0;
    playEveryTick = true;
    TimerRun run = runTimer(1260, seconds);
    playEveryTick = false;
    *dropped = traceBytesDropped();
    detachDevice();
    struct stat info;
    *traceBytes = !traceFile.empty() && stat(traceFile.c_str(), &info) == 0 ? info.st_size : 0;
    std::printf("  %-10s %6zu steps   lateness us p50 %7.1f  p99 %7.1f  max %8.1f\n",
                dmxUniverse         ? "DMX"
                : traceFile.empty() ? "no trace"
                                    : "trace",
                run.ticks, run.lateness.p50, run.lateness.p99, run.lateness.max);
    return run.lateness;
}
}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    bool withCyclictest = true;
    int dmxUniverse = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--no-cyclictest")) {
            withCyclictest = false;
        } else if (!std::strcmp(argv[i], "--ola") && i + 1 < argc) {
            dmxUniverse = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--no-cyclictest] [--ola U]\n", argv[0]);
            return 2;
        }
    }

    std::printf("host timer thread, %.1f s per factor\n", seconds);
    bool allMet = true;
    runTimer(1260, 0.2);  // learns the policy the thread gets, for cyclictest's
    for (int factor : {1, 4, 52}) {
        uint32_t divisor = 65536 / factor;
        int periodUs = static_cast<int>(std::lround(double(divisor) * 1e6 / timerInputHz));
        std::string command;
        std::FILE* cyclictest =
            withCyclictest ? startCyclictest(periodUs, seconds, &command) : nullptr;
        TimerRun run = runTimer(divisor, seconds);
        std::printf(
            "factor %2d  N %5u  %5zu ticks  %s/%d  rate error %+6.2f ppm  lateness us p50 %7.1f  "
            "p99 %7.1f  max %8.1f\n",
            factor, divisor, run.ticks, policyName(), tickPriority, run.rateErrorPpm,
            run.lateness.p50, run.lateness.p99, run.lateness.max);
        std::printf("           %zu stalls, %zu ticks skipped (%.0f ppm of the ticks due)\n",
                    run.stalls, run.missed, run.lostPpm);
        bool met = std::fabs(run.rateErrorPpm) < 20;
        Lateness reference;
        if (cyclictest && finishCyclictest(cyclictest, &reference)) {
            std::printf("           cyclictest (%s)\n", command.c_str());
            std::printf("           cyclictest lateness us p50 %7.1f  p99 %7.1f  max %8.1f\n",
                        reference.p50, reference.p99, reference.max);
            // cyclictest counts whole microseconds; a p99 of 0 would make any ratio infinite.
            double ratio = run.lateness.p99 / std::max(reference.p99, 1.0);
            std::printf("           ratio to cyclictest: p50 %.2f  p99 %.2f  max %.2f\n",
                        run.lateness.p50 / std::max(reference.p50, 1.0), ratio,
                        run.lateness.max / std::max(reference.max, 1.0));
            met = met && ratio <= 1.3;
        } else if (withCyclictest) {
            std::printf("           cyclictest did not run\n");
        }
        std::printf("           %s\n", met ? "targets met" : "TARGETS MISSED");
        allMet = allMet && met;
    }

    std::printf("playback step on every tick at factor 52 (simulated chain)\n");
    char traceFile[] = "/tmp/vlxi-timer-bench-XXXXXX";
    int fd = mkstemp(traceFile);
    if (fd < 0) return 1;
    close(fd);
    uint64_t traceBytes = 0, dropped = 0, unused = 0;
    Lateness plain = playbackRun(seconds, "", &unused, &unused);
    Lateness traced = playbackRun(seconds, traceFile, &traceBytes, &dropped);
    uint64_t expectedBytes = uint64_t(sampleCount) * 159;
    std::printf("  trace: %llu bytes written for %llu expected, %llu dropped\n",
                static_cast<unsigned long long>(traceBytes),
                static_cast<unsigned long long>(expectedBytes),
                static_cast<unsigned long long>(dropped));
    std::printf("  trace/no trace: p99 %.2f  max %.2f\n", traced.p99 / std::max(plain.p99, 0.1),
                traced.max / std::max(plain.max, 0.1));
    unlink(traceFile);
    bool traceMet = traceBytes == expectedBytes && dropped == 0;
    std::printf("  %s\n", traceMet ? "trace complete" : "TRACE INCOMPLETE");
    if (dmxUniverse > 0 && dmxUniverse <= 65535) {
        Lateness dmx = playbackRun(seconds, "", &unused, &unused, uint16_t(dmxUniverse));
        std::printf("  DMX/no DMX: p50 %.2f  p99 %.2f  max %.2f\n",
                    dmx.p50 / std::max(plain.p50, 0.1), dmx.p99 / std::max(plain.p99, 0.1),
                    dmx.max / std::max(plain.max, 0.1));
    }
    return allMet && traceMet ? 0 : 1;
}
