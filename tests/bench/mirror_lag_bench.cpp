// How long the terminal takes to show a playback step's lamp mirror: from the moment the tick
// wrote the step's mirror into text memory to the moment the pseudo-terminal delivered the
// output that shows it.
//
// The bench runs the real machine and the system (runMachine with vlxiMain, as vlxi does) in a
// child on a pseudo-terminal; the child stamps every playback step (CLOCK_MONOTONIC and the
// mirror's 16 lamps) into memory shared with the bench. The bench stamps every read from the
// pseudo-terminal, feeds it to libvterm and reads the mirror cells as a person would see them.
// A step is shown once the screen shows it or a later step. Phases: factor 1 delay 1 (a step on
// every tick of 55 ms), factor 4 delay 9 (124 ms), factor 52 delay 20 (21 ms, still slower than
// the screen's 60 frames a second) and factor 52 delay 9 (9.5 ms, faster than the frames: there
// a step waits for the next frame, and some are never shown by themselves).
//
// Not a test: it prints figures. Usage: vlxi_lag_bench [seconds per phase]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <vterm.h>

#include "engine/command_line.h"
#include "engine/lamp_chain.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "platform/cp437.h"
#include "platform/host/machine.h"
#include "platform/textmem.h"
#include "platform/vectors.h"
#include "tests/support/bench_child.h"
#include "tests/support/tick_hook.h"

namespace {
constexpr size_t maxStamps = 1 << 18;

struct StepStamp {
    int64_t ns;
    uint16_t mirror;  // left lamps in the low byte, right in the high, lamp 0 lowest
};

// In memory shared by the bench and its child: written by the child's tick thread only.
struct Shared {
    std::atomic<uint32_t> count;
    StepStamp stamps[maxStamps];
};
Shared* shared = nullptr;

int64_t monotonicNow() {
    return monotonicNs();
}

// --- the child: the system, with every playback step stamped

uint16_t mirrorInTextMemory() {
    uint16_t lamps = 0;
    for (int i = 0; i < 8; ++i) {
        if (peekTextByte(static_cast<uint16_t>(leftMirrorOffset + 2 * i)) == litGlyph)
            lamps |= static_cast<uint16_t>(1 << i);
        if (peekTextByte(static_cast<uint16_t>(rightMirrorOffset + 2 * i)) == litGlyph)
            lamps |= static_cast<uint16_t>(1 << (8 + i));
    }
    return lamps;
}

void stampedTick() {
    tickHandler();
    if (tickCounter != 0) return;  // no playback step on this tick
    int64_t now = monotonicNow();  // the mirror is in text memory from here on
    uint32_t n = shared->count.load(std::memory_order_relaxed);
    if (n >= maxStamps) return;
    shared->stamps[n] = {now, mirrorInTextMemory()};
    shared->count.store(n + 1, std::memory_order_release);
}

int stampedMain() {
    std::thread(hookTickWhenInstalled, stampedTick).detach();
    return vlxiMain();
}

// --- the bench: the screen as libvterm sees it

struct Observation {
    int64_t ns;
    uint16_t mirror;
};

struct Screen {
    VTerm* vt = vterm_new(25, 80);
    VTermScreen* screen = nullptr;
    Screen() {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~Screen() { vterm_free(vt); }

    uint32_t cell(int column, int row) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &c);
        return c.chars[0];
    }
    // The mirror cells (offset / 2 is the cell index, 80 to a row).
    uint16_t mirror() const {
        uint16_t lamps = 0;
        uint32_t lit = cp437ToUnicode(litGlyph);
        for (int i = 0; i < 8; ++i) {
            int left = leftMirrorOffset / 2 + i, right = rightMirrorOffset / 2 + i;
            if (cell(left % 80 + 1, left / 80 + 1) == lit) lamps |= static_cast<uint16_t>(1 << i);
            if (cell(right % 80 + 1, right / 80 + 1) == lit)
                lamps |= static_cast<uint16_t>(1 << (8 + i));
        }
        return lamps;
    }
};

int master = -1;
Screen* terminalScreen = nullptr;
std::vector<Observation> observations;

// Reads the pseudo-terminal for the given time; every change of the mirror is noted with the
// time its bytes arrived.
void watch(double seconds) {
    int64_t end = monotonicNow() + static_cast<int64_t>(seconds * 1e9);
    char buffer[8192];
    uint16_t shown = terminalScreen->mirror();
    for (int64_t now = monotonicNow(); now < end; now = monotonicNow()) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>((end - now) / 1000000) + 1) <= 0) continue;
        ssize_t n = read(master, buffer, sizeof buffer);
        int64_t arrived = monotonicNow();
        if (n <= 0) return;
        vterm_input_write(terminalScreen->vt, buffer, static_cast<size_t>(n));
        uint16_t mirror = terminalScreen->mirror();
        if (mirror != shown) observations.push_back({arrived, mirror});
        shown = mirror;
    }
}

void press(const std::string& key) {
    if (write(master, key.data(), key.size()) < 0) std::perror("write");
    watch(0.1);
}

struct Lag {
    size_t steps = 0, shownAlone = 0;
    double p50 = 0, p99 = 0, max = 0;  // ms
};

// Steps stamped from `from` to `to` against what the screen showed. An observation belongs to
// the latest step before it with the same mirror (the chaser's mirrors repeat every 8 steps, so
// only the 8 steps before it are looked at); a step is shown by the first observation that
// belongs to it or to a later step.
Lag lagOf(int64_t from, int64_t to) {
    uint32_t count = shared->count.load(std::memory_order_acquire);
    std::vector<StepStamp> steps(shared->stamps, shared->stamps + count);
    std::vector<long> owner(observations.size(), -1);
    for (size_t j = 0; j < observations.size(); ++j) {
        auto after = std::upper_bound(steps.begin(), steps.end(), observations[j].ns,
                                      [](int64_t ns, const StepStamp& s) { return ns < s.ns; });
        long k = static_cast<long>(after - steps.begin()) - 1;
        for (long back = 0; back < 8 && k - back >= 0; ++back)
            if (steps[k - back].mirror == observations[j].mirror) {
                owner[j] = k - back;
                break;
            }
    }
    Lag lag;
    std::vector<double> lags;
    size_t j = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        if (steps[k].ns < from || steps[k].ns > to) continue;
        while (j < observations.size() && (owner[j] < 0 || owner[j] < static_cast<long>(k))) ++j;
        if (j == observations.size()) break;
        ++lag.steps;
        if (owner[j] == static_cast<long>(k)) ++lag.shownAlone;
        lags.push_back((observations[j].ns - steps[k].ns) / 1e6);
    }
    if (lags.empty()) return lag;
    std::sort(lags.begin(), lags.end());
    lag.p50 = lags[lags.size() / 2];
    lag.p99 = lags[std::min(lags.size() - 1, lags.size() * 99 / 100)];
    lag.max = lags.back();
    return lag;
}
}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    void* memory =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("vlxi_lag_bench: mmap");
        return 2;
    }
    shared = new (memory) Shared{};
    char scratch[] = "/tmp/vlxi-lag-XXXXXX";
    if (!mkdtemp(scratch)) return 2;
    pid_t pid = forkOnPty(&master, scratch);
    if (pid == 0) {
        char name[] = "vlxi", sim[] = "/SIM";
        char* words[] = {name, sim, nullptr};
        _exit(runMachine(2, words, {commandLineWantsHelp, stampedMain}));
    }
    Screen screen;
    terminalScreen = &screen;
    watch(1.0);
    press("\x1b");  // "Program not found"
    struct Phase {
        const char* name;
        std::vector<std::string> keys;
    };
    const std::string altS = "\x1bs", pageUp = "\x1b[5~", pageDown = "\x1b[6~";
    const std::vector<Phase> phases = {
        {"factor 1, delay 1 (55 ms a step)",
         {altS, "1", pageDown, pageDown, pageDown, pageDown, pageDown, pageDown, pageDown,
          pageDown}},
        {"factor 4, delay 9 (124 ms a step)",
         {altS, "4", pageUp, pageUp, pageUp, pageUp, pageUp, pageUp, pageUp, pageUp}},
        {"factor 52, delay 20 (21 ms a step)", {altS, "d", pageUp, pageUp, pageUp, pageUp}},
        {"factor 52, delay 9 (9.5 ms a step)", {pageDown, pageDown, pageDown, pageDown}},
    };
    std::vector<Lag> lags;
    for (const Phase& phase : phases) {
        for (const std::string& key : phase.keys) press(key);
        watch(0.5);
        int64_t from = monotonicNow();
        watch(seconds);
        int64_t to = monotonicNow() - 100000000;  // steps of the last 100 ms may not be shown yet
        lags.push_back(lagOf(from, to));
    }
    press("\x1bq");
    watch(1.0);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    rmdir(scratch);
    std::printf("lag from a playback step to its lamp mirror on the terminal, over %.0f s each:\n",
                seconds);
    for (size_t i = 0; i < phases.size(); ++i)
        std::printf(
            "  %-36s steps %5zu (shown themselves %5zu): p50 %6.2f ms, p99 %6.2f ms, "
            "max %6.2f ms\n",
            phases[i].name, lags[i].steps, lags[i].shownAlone, lags[i].p50, lags[i].p99,
            lags[i].max);
    return lags.empty() || lags[0].steps == 0 ? 1 : 0;
}
