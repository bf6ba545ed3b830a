// What DMX output costs: olad's processor use, this process's, the frames olad passes on, and
// the tick lateness, at timer x52 and delay 1 (a playback step on every tick, about 950 a
// second), with DMX output off and on, in one run against one private olad.
//
// olad is the private one of the tests (tests/support/olad.h), its dummy output patched to
// universe 1. Not a test: it prints figures.
// Usage: vlxi_dmx_bench [--seconds S] [--rate R]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ola/Callback.h>
#include <ola/DmxBuffer.h>
#include <ola/client/OlaClient.h>
#include <ola/io/SelectServer.h>
#include <ola/network/IPV4Address.h>
#include <ola/network/SocketAddress.h>
#include <ola/network/TCPSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "platform/device/device.h"
#include "platform/host/host.h"
#include "platform/host/output/dmx_output.h"
#include "platform/ports.h"
#include "platform/tick_grid.h"
#include "platform/timer.h"
#include "platform/vectors.h"
#include "tests/support/bench_child.h"
#include "tests/support/olad.h"

namespace {

int64_t monotonicNow() {
    return monotonicNs();
}

// Written by the tick thread only while it runs; read after it has been stopped.
std::vector<int64_t> lateness;
size_t latenessCount = 0;

// Installed as the interrupt 1Ch routine, so it runs on the timer's thread. The stamp is taken
// before tickHandler, so the figure is how late the tick began and leaves out the step's own work.
// Once the vector is full, ticks still play but go unrecorded, so nothing here ever allocates.
void stampAndPlay() {
    int64_t late = monotonicNow() - tickDeadlineNanoseconds();
    if (latenessCount < lateness.size()) lateness[latenessCount++] = late;
    tickHandler();
}

// User plus system time of a process, in seconds.
double processorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The second field is the command name in parentheses, which may itself hold spaces or a ')'.
    // Splitting after the last ')' keeps the field numbers right.
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) return 0;
    std::istringstream fields(line.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Numbering starts at 3 because the name and the pid before it have been cut off; 14 and 15
    // are then user and system time.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    // Both are in clock ticks, so the result is coarse: at the usual 100 ticks a second, one tick
    // over a 5 s run is 0.2 %.
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

struct Run {
    size_t ticks;
    double p50, p99, max;  // lateness, microseconds
    // The percentages are of one core, so a process with several busy threads can pass 100.
    double oladPercent, ownPercent, framesPerSecond;
};

// Covers all threads of this process, the tick thread included.
double ownProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Does one whole run and leaves no timer thread or routine behind, so that it can be called again.
// Tracks, delay and tick counter are set afresh so that both runs start alike.
Run playAtTheFastest(double seconds, const DmxOutputSettings& dmx, pid_t olad,
                     const FrameListener& counter) {
    DeviceOptions options;
    options.simulateOnly = true;
    options.dmx = dmx;
    setDeviceOptions(options);
    if (!attachDevice(devicePort)) std::exit(1);
    resetBuiltInTracks();
    stepDelay = 1;
    tickCounter = 0;
    // Integer division gives 1260, which is about 947 ticks a second.
    uint32_t divisor = 65536 / 52;
    // The command byte must come first: it makes the next data byte the low one. 1260 is 04ECh, so
    // EC is written, then 04.
    outPort(timerCommandPort, 0x36);
    outPort(timerDataPort, static_cast<uint8_t>(divisor & 0xFF));
    outPort(timerDataPort, static_cast<uint8_t>(divisor >> 8 & 0xFF));
    double rateHz = double(timerInputHz) / divisor;
    // Room for the run, up to 5 s of waiting for olad and the 0.3 s of warming, plus a fifth. At 5
    // s that is about 12,500 entries. It must be in place before the timer thread starts, as the
    // first tick may write to it.
    lateness.assign(static_cast<size_t>(rateHz * (seconds + 6) * 1.2), 0);
    latenessCount = 0;
    setInterruptVector(timerTickInterrupt, stampAndPlay);
    startTimerThread();
    // With DMX on, the measurement starts once olad takes the frames.
    for (int i = 0; i < 500 && dmx.universe != 0 && dmxConnection() != DmxConnection::connected;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // warm
    size_t firstTick = latenessCount;
    double oladBefore = processorSeconds(olad), ownBefore = ownProcessorSeconds();
    uint64_t framesBefore = counter.count();
    int64_t start = monotonicNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Rates are divided by the time that really passed, since a sleep can last longer than asked.
    double elapsed = double(monotonicNow() - start) / 1e9;
    double oladAfter = processorSeconds(olad), ownAfter = ownProcessorSeconds();
    uint64_t framesAfter = counter.count();
    size_t lastTick = latenessCount;
    // The thread is stopped before the routine is taken out and the samples are read; nullptr then
    // puts the do-nothing routine back.
    stopTimerThread();
    setInterruptVector(timerTickInterrupt, nullptr);
    detachDevice();

    std::vector<double> late;
    for (size_t i = firstTick; i < lastTick; ++i) late.push_back(double(lateness[i]) / 1000.0);
    std::sort(late.begin(), late.end());
    auto at = [&late](double q) {
        if (late.empty()) return 0.0;
        // Nearest rank: of 4735 samples, 0.99 gives 4687.65, rounded up to 4688, so index 4687.
        size_t index = static_cast<size_t>(std::ceil(q * double(late.size()))) - 1;
        return late[std::min(index, late.size() - 1)];
    };
    return {late.size(),
            at(0.50),
            at(0.99),
            late.empty() ? 0.0 : late.back(),
            (oladAfter - oladBefore) / elapsed * 100.0,
            (ownAfter - ownBefore) / elapsed * 100.0,
            double(framesAfter - framesBefore) / elapsed};
}

void print(const char* what, const Run& run) {
    std::printf(
        "%-14s %6zu ticks  lateness us p50 %6.1f  p99 %6.1f  max %7.1f   olad %5.2f %%  "
        "vlxi %5.1f %%  %6.1f frames/s at olad\n",
        what, run.ticks, run.p50, run.p99, run.max, run.oladPercent, run.ownPercent,
        run.framesPerSecond);
}
}  // namespace

int main(int argc, char** argv) {
    double seconds = 5;
    int rate = dmxDefaultFramesPerSecond;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) {
            rate = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--rate R]\n", argv[0]);
            return 2;
        }
    }
    // Checked before the rate is narrowed to a uint8_t below. A word that is no number reads as 0
    // and is refused here too.
    if (rate < 1 || rate > dmxMaxFramesPerSecond) {
        std::fprintf(stderr, "vlxi_dmx_bench: the rate must be from 1 to 44\n");
        return 2;
    }
    PrivateOlad olad(1);
    if (!olad.usable() || !olad.start(nullptr)) {
        std::fprintf(stderr, "vlxi_dmx_bench: olad could not be started: %s\n",
                     olad.usable() ? olad.log().c_str() : olad.whyNot().c_str());
        return 1;
    }
    uint16_t port = oladPort;
    std::printf(
        "timer x52, delay 1 (a step on every tick), simulated chain, %.1f s each, "
        "%u cores\n",
        seconds, std::thread::hardware_concurrency());
    Run off, on;
    {
        // One listener serves both runs; each takes the difference of two counts, so frames from
        // before don't matter.
        FrameListener counter(1);
        DmxOutputSettings none;
        none.oladPort = port;
        off = playAtTheFastest(seconds, none, olad.pid(), counter);
        DmxOutputSettings dmx;
        dmx.universe = 1;
        dmx.framesPerSecond = static_cast<uint8_t>(rate);
        dmx.oladPort = port;
        on = playAtTheFastest(seconds, dmx, olad.pid(), counter);
    }
    print("DMX off", off);
    char label[32];
    std::snprintf(label, sizeof label, "DMX on, %d/s", rate);
    print(label, on);
    // The floor of 0.1 us keeps a near-zero baseline from dividing by zero: 0.3 against 0.04
    // prints as 3.00.
    std::printf("on/off: lateness p50 %.2f  p99 %.2f  max %.2f\n", on.p50 / std::max(off.p50, 0.1),
                on.p99 / std::max(off.p99, 0.1), on.max / std::max(off.max, 0.1));
    return 0;
}
