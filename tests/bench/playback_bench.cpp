// The cost of the tick path on the host: a playback step into the simulated chain, with and
// without a trace being recorded, and a tick with no step due.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "platform/device/device.h"
#include "platform/device/trace.h"
#include "platform/host/host.h"

namespace {
constexpr int portWritesPerStep = 159;  // the clear and two frames

void attachSimulated(const std::string& traceFile) {
    DeviceOptions options;
    options.simulateOnly = true;
    options.traceFile = traceFile;
    setDeviceOptions(options);
    if (!attachDevice(devicePort)) std::abort();
    resetBuiltInTracks();
    tickCounter = 0;
}

void PlaybackStep(benchmark::State& state) {
    attachSimulated("");
    stepDelay = 1;  // every tick a step
    for (auto _ : state) tickHandler();
    state.SetItemsProcessed(state.iterations());
    state.counters["port writes/s"] = benchmark::Counter(
        double(state.iterations()) * portWritesPerStep, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(simulatedChain().lamps[1]);
    if (simulatedChain().framesDecoded != 2 * state.iterations())
        state.SkipWithError("the chain did not decode every frame");
    detachDevice();
}
BENCHMARK(PlaybackStep);

void PlaybackStepTraced(benchmark::State& state) {
    char path[] = "/tmp/vlxi-bench-trace-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    attachSimulated(path);
    stepDelay = 1;
    // The ring holds over 6000 steps; let the writer catch up (untimed) before it fills.
    constexpr int stepsPerBatch = 4096;
    int inBatch = 0;
    for (auto _ : state) {
        tickHandler();
        if (++inBatch == stepsPerBatch) {
            state.PauseTiming();
            while (traceBacklog() > 0) std::this_thread::yield();
            inBatch = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["dropped"] = double(traceBytesDropped());
    detachDevice();
    unlink(path);
}
BENCHMARK(PlaybackStepTraced);

void TickWithoutStep(benchmark::State& state) {
    attachSimulated("");
    stepDelay = 1000;  // the 8-bit counter never reaches it
    for (auto _ : state) tickHandler();
    detachDevice();
}
BENCHMARK(TickWithoutStep);
}  // namespace

BENCHMARK_MAIN();
