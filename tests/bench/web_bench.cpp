// The web page's cost and speed, in one run: the timer's lateness with no page open against five
// pages open (each taking the lamps, status and console as they change), and the time from a
// touch on the page's Blackout button to the first dark frame on the port.
//
// The whole system (vlxi's own machine and program) runs in a child process on a pseudo-terminal,
// at timer x52 and delay 1 (a playback step on every tick, so a command waits for no step). In the
// child, a wrapper around the 1Ch routine notes each tick's lateness and a listener on the port
// notes when both groups went dark, into shared memory. The page notes when its pointerdown
// happened (the event's own time, on the wall clock); the child notes the dark frame on the wall
// clock too. Not a test: it prints figures.
// Usage: vlxi_web_bench [rounds] [seconds] [pages]
//        (defaults: 100 touches, 10 s of lateness a side, 5 pages)
#include <arpa/inet.h>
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
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/command_line.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "platform/device/chain.h"
#include "platform/host/host.h"
#include "platform/host/machine.h"
#include "platform/ports.h"
#include "platform/vectors.h"
#include "tests/browser/browser_driver.h"
#include "tests/support/bench_child.h"
#include "tests/support/free_port.h"

namespace {
constexpr size_t latenessCapacity = 200000;  // 3.5 minutes of ticks at x52, per side

struct Shared {
    std::atomic<int> phase;         // 0: not measured, 1: no page open, 2: five pages open
    std::atomic<int> armed;         // a touch is on its way: note the first dark step
    std::atomic<int64_t> darkAtNs;  // CLOCK_REALTIME; 0 until the dark step went out
    std::atomic<int64_t> flagAtNs;  // when the foreground had set blackout (a watcher polls it)
    std::atomic<size_t> count[2];
    int64_t lateNs[2][latenessCapacity];
};
Shared* shared = nullptr;
DarkFrameWatcher watcher;
InterruptRoutine original = nullptr;

int64_t clockNs(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// On the tick thread: the lateness of this tick against its deadline, then the program's routine.
void stampTick() {
    int phase = shared->phase.load(std::memory_order_relaxed);
    if (phase == 1 || phase == 2) {
        size_t n = shared->count[phase - 1].load(std::memory_order_relaxed);
        if (n < latenessCapacity) {
            shared->lateNs[phase - 1][n] = clockNs(CLOCK_MONOTONIC) - tickDeadlineNanoseconds();
            shared->count[phase - 1].store(n + 1, std::memory_order_relaxed);
        }
    }
    original();
}

// On the tick thread, for every port write: a left and then a right frame, both dark.
void watchPort(uint16_t port, uint8_t value) {
    ChainFrame frame{};
    if (!watcher.feed(port, value, &frame)) return;
    if (watcher.dark(frame) && shared->armed.load(std::memory_order_relaxed) &&
        shared->darkAtNs.load() == 0)
        shared->darkAtNs.store(clockNs(CLOCK_REALTIME));
}

int master = -1;
void drain(int milliseconds) {
    drainPty(master, milliseconds);
}

double at(std::vector<double>& values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(std::ceil(q * double(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

struct Lateness {
    size_t ticks;
    double p50, p99, max;  // microseconds
};

Lateness lateness(int side) {
    size_t n = shared->count[side].load();
    std::vector<double> us;
    for (size_t i = 0; i < n; ++i) us.push_back(double(shared->lateNs[side][i]) / 1000.0);
    return {n, at(us, 0.5), at(us, 0.99),
            us.empty() ? 0.0 : *std::max_element(us.begin(), us.end())};
}

std::vector<double> numbers(const std::string& json) {
    std::vector<double> values;
    size_t i = 0;
    while (i < json.size()) {
        size_t start = json.find_first_of("0123456789", i);
        if (start == std::string::npos) break;
        size_t end = json.find_first_not_of("0123456789.", start);
        values.push_back(std::stod(json.substr(start, end - start)));
        i = end == std::string::npos ? json.size() : end;
    }
    return values;
}

const char* const recordTouches = R"(
(() => {
  window.touchAt = [];
  window.sentAt = [];
  document.addEventListener('pointerdown', e => touchAt.push(performance.timeOrigin + e.timeStamp), true);
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    send.call(this, data);
    sentAt.push(performance.timeOrigin + performance.now());
  };
  return true;
})())";
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    int pages = argc > 3 ? std::atoi(argv[3]) : 5;
    shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) return 1;
    new (shared) Shared{};
    uint16_t port = freePort();
    char directory[] = "/tmp/vlxi-web-bench-XXXXXX";
    if (!mkdtemp(directory)) return 1;
    // A chase with no dark step, so that the first dark step is the blackout's.
    std::ofstream(std::string(directory) + "/DEFAULT.VSQ") << "1 \r\n1\r\nchase\r\n";
    std::ofstream(std::string(directory) + "/CHASE.VLX") << "4 1 128 2 64 4 32 8 16 ";
    pid_t child = forkOnPty(&master, directory);
    if (child == 0) {
        resetChain(watcher.chain);
        setPortTap(watchPort);
        InterruptRoutine poweredOn = getInterruptVector(timerTickInterrupt);
        std::thread([poweredOn] {  // wraps the program's 1Ch routine once it is installed
            while (getInterruptVector(timerTickInterrupt) == poweredOn) usleep(1000);
            original = getInterruptVector(timerTickInterrupt);
            setInterruptVector(timerTickInterrupt, stampTick);
        })
            .detach();
        std::thread([] {
            for (;;) {
                if (blackout != 0 && shared->armed.load() && shared->flagAtNs.load() == 0)
                    shared->flagAtNs.store(clockNs(CLOCK_REALTIME));
                timespec pause{0, 20000};
                nanosleep(&pause, nullptr);
            }
        }).detach();
        std::string web = "/WEB=" + std::to_string(port);
        char* words[] = {const_cast<char*>("vlxi"), const_cast<char*>("/SIM"), web.data(), nullptr};
        _exit(runMachine(3, words, {commandLineWantsHelp, vlxiMain}));
    }
    drain(1500);
    if (write(master, "\x1bsd", 3) < 0) return 1;  // Alt+S, d: timer x52
    for (int i = 0; i < 8; ++i)
        if (write(master, "\x1b[6~", 4) < 0) return 1;  // PgDn to delay 1
    drain(500);

    shared->phase = 1;
    drain(seconds * 1000);
    shared->phase = 0;

    auto driver = std::make_unique<BrowserDriver>([](int ms) { drain(ms); });
    BrowserDriver& browser = *driver;
    if (!browser.ready()) {
        std::fprintf(stderr, "web_bench: no browser: %s\n", browser.startError().c_str());
        kill(child, SIGTERM);
        return 1;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    for (int i = 0; i < pages; ++i) {
        std::string name = "page" + std::to_string(i);
        if (!browser.open(name, url, 390, 844, true).ok ||
            !browser.waitFor(name, "document.getElementById('lamps').dataset.left !== undefined")
                 .ok) {
            std::fprintf(stderr, "web_bench: page %d did not come up\n", i);
            kill(child, SIGTERM);
            return 1;
        }
    }
    browser.tap("page0", "#tabs [data-tab='live']");
    browser.eval("page0", recordTouches);
    drain(500);

    shared->phase = 2;
    int64_t phaseStart = clockNs(CLOCK_MONOTONIC);
    std::vector<int64_t> darkAt, flagAt;
    unsigned seed = 12345;
    for (int i = 0; i < rounds; ++i) {
        shared->darkAtNs = 0;
        shared->flagAtNs = 0;
        shared->armed = 1;
        browser.tap("page0", "#blackout-button");  // on
        int64_t waited = clockNs(CLOCK_MONOTONIC);
        while (shared->darkAtNs.load() == 0 && clockNs(CLOCK_MONOTONIC) - waited < 2000000000LL)
            drain(1);
        shared->armed = 0;
        darkAt.push_back(shared->darkAtNs.load());
        flagAt.push_back(shared->flagAtNs.load());
        browser.tap("page0", "#blackout-button");  // off again
        seed = seed * 1103515245u + 12345u;
        drain(60 + static_cast<int>((seed >> 16) % 60));  // a different phase to the ticks
    }
    // As long with five pages as without, touches or not.
    int64_t left = seconds * 1000LL - (clockNs(CLOCK_MONOTONIC) - phaseStart) / 1000000;
    if (left > 0) drain(static_cast<int>(left));
    shared->phase = 0;

    std::vector<double> touches =
        numbers(browser.eval("page0", "JSON.stringify(window.touchAt)").value);
    std::vector<double> sent =
        numbers(browser.eval("page0", "JSON.stringify(window.sentAt)").value);
    std::vector<double> ms, toForeground, toSend;
    for (size_t i = 0; i < touches.size() && i < sent.size(); i += 2)
        toSend.push_back(sent[i] - touches[i]);
    for (size_t i = 0; i < darkAt.size() && 2 * i < touches.size(); ++i)
        if (darkAt[i] != 0) {
            ms.push_back(double(darkAt[i]) / 1e6 - touches[2 * i]);
            if (flagAt[i] != 0) toForeground.push_back(double(flagAt[i]) / 1e6 - touches[2 * i]);
        }
    size_t missed = static_cast<size_t>(std::count(darkAt.begin(), darkAt.end(), 0));

    Lateness none = lateness(0), five = lateness(1);
    std::printf("timer x52, delay 1 (a step on every 1.06 ms tick), %d s a side\n", seconds);
    std::printf("lateness, no page:    %7zu ticks  p50 %7.1f us  p99 %7.1f us  max %8.1f us\n",
                none.ticks, none.p50, none.p99, none.max);
    std::printf("lateness, %d pages:    %7zu ticks  p50 %7.1f us  p99 %7.1f us  max %8.1f us\n",
                pages, five.ticks, five.p50, five.p99, five.max);
    std::printf("pages / none:             p50 x%.2f  p99 x%.2f\n",
                five.p50 / std::max(none.p50, 0.1), five.p99 / std::max(none.p99, 0.1));
    size_t n = ms.size();
    double p50 = at(ms, 0.5), p99 = at(ms, 0.99);
    std::printf("touch to dark frame:  n=%zu (missed %zu)  p50 %.2f ms  p99 %.2f ms  max %.2f ms\n",
                n, missed, p50, p99, ms.empty() ? 0.0 : ms.back());
    std::printf("  of which to the page's send:  p50 %.2f ms  p99 %.2f ms\n", at(toSend, 0.5),
                at(toSend, 0.99));
    std::printf("  of which to the foreground: p50 %.2f ms  p99 %.2f ms\n", at(toForeground, 0.5),
                at(toForeground, 0.99));

    driver.reset();
    if (write(master, "\x1bq", 2) < 0) kill(child, SIGTERM);
    drain(500);
    int status = 0;
    waitpid(child, &status, 0);
    std::remove((std::string(directory) + "/DEFAULT.VSQ").c_str());
    std::remove((std::string(directory) + "/CHASE.VLX").c_str());
    rmdir(directory);
    return 0;
}
