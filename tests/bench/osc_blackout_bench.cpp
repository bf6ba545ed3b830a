// Latency from an OSC blackout message to the first all-off frame on the port: the whole system
// (vlxi's own machine and program) runs in a child process on a pseudo-terminal, with a listener
// on its port writes that notes when the chain has been sent both groups dark; the parent sends
// /vlxi/blackout 1 over loopback UDP and reads that moment back from shared memory (both sides on
// CLOCK_MONOTONIC). Not a test: it prints figures.
// Then the tapped tempo: four taps at 120 BPM, and how far from one beat after the last tap the
// next step comes. Usage: vlxi_osc_blackout_bench [rounds]   (at timer factor 4, then at 52)
#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/command_line.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "platform/device/chain.h"
#include "platform/host/machine.h"
#include "platform/ports.h"
#include "tests/support/bench_child.h"
#include "tests/support/free_port.h"
#include "tests/support/osc_client.h"

namespace {
struct Shared {
    std::atomic<int64_t> darkAt;  // ns, CLOCK_MONOTONIC; 0 until the dark frames went out
    std::atomic<int> armed;
    std::atomic<int64_t> flagAt;  // when the foreground had set blackout (a watcher polls it)
    std::atomic<int> stepArmed;
    std::atomic<int> steps;              // playback steps noted since stepArmed was set
    std::atomic<int64_t> stepTimes[64];  // their times
};
Shared* shared = nullptr;
DarkFrameWatcher watcher;

int64_t now() {
    return monotonicNs();
}

// On the tick thread, for every port write: each step's right frame, and a left and then a right
// frame, both dark.
void watchPort(uint16_t port, uint8_t value) {
    ChainFrame frame{};
    if (!watcher.feed(port, value, &frame)) return;
    if (frame.address == 2 && shared->stepArmed.load(std::memory_order_relaxed)) {
        int n = shared->steps.load(std::memory_order_relaxed);
        if (n < 64) {
            shared->stepTimes[n].store(now(), std::memory_order_relaxed);
            shared->steps.store(n + 1, std::memory_order_release);
        }
    }
    if (watcher.dark(frame) && shared->armed.load(std::memory_order_relaxed) &&
        shared->darkAt.load() == 0)
        shared->darkAt.store(now());
}

int master = -1;
void drain(int milliseconds) {
    drainPty(master, milliseconds);
}

void report(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
    std::printf("%-28s n=%zu  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, ms.size(), at(0.5),
                at(0.99), ms.back());
}

std::vector<double> foreground;

std::vector<double> measure(OscClient& client, int rounds) {
    std::vector<double> ms;
    foreground.clear();
    unsigned seed = 12345;
    for (int i = 0; i < rounds; ++i) {
        shared->darkAt.store(0);
        shared->flagAt.store(0);
        shared->armed.store(1);
        int64_t sent = now();
        client.sendInt("/vlxi/blackout", 1);
        while (shared->darkAt.load() == 0 && now() - sent < 1000000000LL) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 1) > 0) {  // the times come from the child: no need to spin
                char buffer[4096];
                if (read(master, buffer, sizeof buffer) <= 0) return ms;
            }
        }
        shared->armed.store(0);
        if (int64_t dark = shared->darkAt.load()) ms.push_back((dark - sent) / 1e6);
        if (int64_t flag = shared->flagAt.load()) foreground.push_back((flag - sent) / 1e6);
        client.sendInt("/vlxi/blackout", 0);
        seed = seed * 1103515245u + 12345u;
        drain(40 + static_cast<int>((seed >> 16) % 40));  // a different phase to the ticks
    }
    return ms;
}
void sleepUntil(int64_t when) {
    timespec until{static_cast<time_t>(when / 1000000000), static_cast<long>(when % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

// Four taps at 120 BPM over OSC; then how far the steps are from the beats the taps set: the
// step nearest the last tap (played by the tick the tap's timer restart raises), and the one a
// beat after it.
struct TapOffsets {
    std::vector<double> onTap, nextBeat;
};

double nearest(int64_t when) {
    double best = 1e9;
    int n = shared->steps.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        double off = (shared->stepTimes[i].load() - when) / 1e6;
        if (std::abs(off) < std::abs(best)) best = off;
    }
    return best;
}

TapOffsets tapOffsets(OscClient& client, int rounds) {
    TapOffsets offsets;
    const int64_t beat = 500000000;
    for (int round = 0; round < rounds; ++round) {
        int64_t first = now() + 20000000;
        int64_t last = first + 3 * beat;
        for (int tap = 0; tap < 4; ++tap) {
            sleepUntil(first + tap * beat);
            if (tap == 3) {
                shared->steps.store(0);
                shared->stepArmed.store(1);
            }
            client.send("/vlxi/tap", lo_message_new());
        }
        drain(700);  // past the next beat
        shared->stepArmed.store(0);
        offsets.onTap.push_back(nearest(last));
        offsets.nextBeat.push_back(nearest(last + beat));
        drain(3000);  // a long pause: the next round taps afresh
    }
    return offsets;
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared{};
    uint16_t port = freeUdpPort();
    char directory[] = "/tmp/vlxi-osc-bench-XXXXXX";
    if (!mkdtemp(directory)) return 1;
    pid_t child = forkOnPty(&master, directory);
    if (child == 0) {
        resetChain(watcher.chain);
        setPortTap(watchPort);
        std::thread([] {
            for (;;) {
                if (blackout != 0 && shared->armed.load() && shared->flagAt.load() == 0)
                    shared->flagAt.store(now());
                timespec pause{0, 20000};
                nanosleep(&pause, nullptr);
            }
        }).detach();
        std::string osc = "/OSC=" + std::to_string(port);
        char* words[] = {const_cast<char*>("vlxi"), const_cast<char*>("/SIM"), osc.data(), nullptr};
        _exit(runMachine(3, words, {commandLineWantsHelp, vlxiMain}));
    }
    drain(1500);                                 // the start, up to "Program not found"
    if (write(master, "\x1b", 1) < 0) return 1;  // dismissed: the main loop runs
    drain(300);
    OscClient client(port);

    report("factor 4 (13.7 ms ticks)", measure(client, rounds));
    report("  of which to the foreground", foreground);
    client.send("/vlxi/rate/52");
    drain(300);
    report("factor 52 (1.06 ms ticks)", measure(client, rounds));
    report("  of which to the foreground", foreground);

    client.send("/vlxi/rate/4", lo_message_new());
    drain(300);
    int tapRounds = rounds / 20 > 0 ? rounds / 20 : 1;
    TapOffsets taps = tapOffsets(client, tapRounds);
    report("step nearest the last tap", taps.onTap);
    report("step a beat after it", taps.nextBeat);

    if (write(master, "\x1bq", 2) < 0) kill(child, SIGTERM);
    drain(500);
    int status = 0;
    waitpid(child, &status, 0);
    rmdir(directory);
    return 0;
}
