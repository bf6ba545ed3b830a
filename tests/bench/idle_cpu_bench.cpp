// What an idle or random-mode vlxi costs, against a bare timer loop of the same rate: the real
// binary in a pseudo-terminal, measured from /proc over a few seconds per phase.
//
// For each phase: processor use of the whole process (the threads' on-CPU time from
// /proc/<pid>/task/*/schedstat), the foreground's wake-ups per second (its voluntary context
// switches: every sleep that ends is one) and those of all threads. The
// phases: the built-in chaser at factor 4 and 52 (delay 9), random mode at factor 52 and 4 with
// delays 9 and 1. Then a bare loop (absolute sleeps on the timer's period, nothing else, as the
// timer thread sleeps) at the rates of factor 4 and 52. Last, random mode at factor 52, delay 1
// with a trace: the share of playback steps that repeat the step before them, against the share
// that two independent draws at coefficient 3 are equal by chance.
//
// Not a test: it prints figures. Usage: vlxi_idle_bench [path-to-vlxi] [seconds per phase]
// [path-to-another-vlxi]: with a third word the same phases run on that binary too (a build of
// an earlier version, say), side by side.
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device/chain.h"
#include "tests/support/bench_child.h"

namespace {
constexpr double timerInputHz = 1193182.0;

double monotonicSeconds() {
    return monotonicNs() / 1e9;
}

struct Usage {
    double cpuSeconds = 0;  // on-CPU time of all threads
    double mainWakes = 0;   // voluntary context switches of the main thread
    double allWakes = 0;    // of all threads
};

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double switchesOf(const std::string& status) {
    double total = 0;
    const char* field = "\nvoluntary_ctxt_switches:";
    size_t at = status.find(field);
    if (at != std::string::npos) total = std::atof(status.c_str() + at + std::strlen(field));
    return total;
}

Usage usageOf(pid_t pid) {
    Usage usage;
    std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (!dir) return usage;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::string task = taskDir + "/" + entry->d_name;
        usage.cpuSeconds += std::atof(readFile(task + "/schedstat").c_str()) / 1e9;
        double switches = switchesOf(readFile(task + "/status"));
        usage.allWakes += switches;
        if (std::atoi(entry->d_name) == pid) usage.mainWakes = switches;
    }
    closedir(dir);
    return usage;
}

struct Figures {
    double cpuPercent, mainWakesPerSecond, allWakesPerSecond;
};

// The program under test in a pseudo-terminal; whatever it draws is read and dropped.
struct Program {
    pid_t pid = -1;
    int master = -1;
    std::string directory;

    bool start(const char* binary, const std::vector<std::string>& words) {
        char scratch[] = "/tmp/vlxi-idle-XXXXXX";
        if (!mkdtemp(scratch)) return false;
        directory = scratch;
        pid = forkOnPty(&master, scratch);
        if (pid == 0) {
            std::vector<char*> argv{const_cast<char*>(binary)};
            for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(binary, argv.data());
            _exit(127);
        }
        return pid > 0;
    }

    void drain(double seconds) {
        double end = monotonicSeconds() + seconds;
        char buffer[4096];
        for (double now = monotonicSeconds(); now < end; now = monotonicSeconds()) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>((end - now) * 1000) + 1) > 0 &&
                read(master, buffer, sizeof buffer) <= 0)
                return;
        }
    }

    // Keys one at a time, each in one write (an Alt key or an Esc sequence must arrive whole).
    void send(const std::vector<std::string>& keys, double settle = 0.3) {
        for (const std::string& key : keys) {
            if (write(master, key.data(), key.size()) < 0) std::perror("write");
            drain(0.05);
        }
        drain(settle);
    }

    Figures measure(double seconds) {
        Usage before = usageOf(pid);
        double start = monotonicSeconds();
        drain(seconds);
        Usage after = usageOf(pid);
        double elapsed = monotonicSeconds() - start;
        return {(after.cpuSeconds - before.cpuSeconds) / elapsed * 100.0,
                (after.mainWakes - before.mainWakes) / elapsed,
                (after.allWakes - before.allWakes) / elapsed};
    }

    // Alt+Q, then SIGTERM if it is still there. False when it never started.
    bool stop() {
        send({"\x1bq"}, 1.0);
        int status = 0;
        pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
        close(master);
        return !(ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 127);
    }
};

using Keys = std::vector<std::string>;
const std::string esc = "\x1b", up = "\x1b[A", enter = "\r", pageUp = "\x1b[5~",
                  pageDown = "\x1b[6~", altS = "\x1bs";
Keys times(const std::string& key, int n) {
    return Keys(static_cast<size_t>(n), key);
}
Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Phase {
    const char* name;
    Keys keysBefore;  // typed before the phase is measured
};

// From the start: the chaser at factor 4, then on through random mode.
const std::vector<Phase> phases = {
    {"chaser, factor 4, delay 9", {esc}},  // Esc dismisses "Program not found"
    {"chaser, factor 52, delay 9", {altS, "d"}},
    {"random, factor 52, delay 9", {up, up, enter}},
    {"random, factor 52, delay 1", times(pageDown, 8)},
    {"random, factor 4, delay 1", {altS, "4"}},
    {"random, factor 4, delay 9", times(pageUp, 8)},
};

std::vector<Figures> runPhases(const char* binary, double seconds) {
    Program program;
    std::vector<Figures> figures;
    if (!program.start(binary, {"/SIM"})) return figures;
    program.drain(1.0);
    for (const Phase& phase : phases) {
        program.send(phase.keysBefore, 1.0);
        figures.push_back(program.measure(seconds));
    }
    if (!program.stop()) figures.clear();
    return figures;
}

// The timer thread's way of sleeping, and nothing else: the floor any program at this rate pays.
void bareTimerLoop(uint32_t divisor) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param param{};
    param.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long periodNs = std::lround(divisor * 1e9 / timerInputHz);
    for (;;) {
        next.tv_nsec += periodNs;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

Figures measureBareLoop(uint32_t divisor, double seconds) {
    pid_t pid = fork();
    if (pid == 0) bareTimerLoop(divisor);
    timespec settle{0, 200000000};
    nanosleep(&settle, nullptr);
    Usage before = usageOf(pid);
    double start = monotonicSeconds();
    timespec wait{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    nanosleep(&wait, nullptr);
    Usage after = usageOf(pid);
    double elapsed = monotonicSeconds() - start;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {(after.cpuSeconds - before.cpuSeconds) / elapsed * 100.0,
            (after.mainWakes - before.mainWakes) / elapsed,
            (after.allWakes - before.allWakes) / elapsed};
}

struct Repeats {
    long steps = 0, repeated = 0;
};

// Random mode at factor 52, delay 1, recorded: steps whose lamps equal the step before.
Repeats measureRepeats(const char* binary, double seconds) {
    Program program;
    Repeats result;
    if (!program.start(binary, {"/SIM", "/TRACE=TRACE.BIN"})) return result;
    program.drain(1.0);
    program.send(Keys{esc, altS, "d", up, up, enter} + times(pageDown, 8), 1.0);
    std::string path = program.directory + "/TRACE.BIN";
    struct stat info {};
    stat(path.c_str(), &info);
    long from = info.st_size;  // what came before random mode at delay 1
    program.drain(seconds);
    stat(path.c_str(), &info);
    long to = info.st_size;
    if (!program.stop()) return result;
    std::string bytes = readFile(path);
    LampChain chain;
    resetChain(chain);
    int previous = -1;
    for (long i = 0; i < static_cast<long>(bytes.size()) && i < to; ++i) {
        ChainFrame frame;
        if (!feedChain(chain, static_cast<uint8_t>(bytes[i]), &frame) || frame.address != 2)
            continue;
        int step = chain.lamps[1] | chain.lamps[2] << 8;  // a step ends with its right frame
        if (i >= from) {
            ++result.steps;
            if (step == previous) ++result.repeated;
        }
        previous = step;
    }
    unlink(path.c_str());
    rmdir(program.directory.c_str());
    return result;
}

void printRow(const char* name, const std::vector<const Figures*>& columns) {
    std::printf("  %-28s", name);
    for (const Figures* f : columns) {
        if (f)
            std::printf(" | %6.2f %% %8.1f %8.1f", f->cpuPercent, f->mainWakesPerSecond,
                        f->allWakesPerSecond);
        else
            std::printf(" | %26s", "-");
    }
    std::printf("\n");
}
}  // namespace

int main(int argc, char** argv) {
    // The program runs in a scratch directory: its path must not depend on ours.
    char* binary = realpath(argc > 1 ? argv[1] : "./vlxi", nullptr);
    if (!binary) {
        std::perror("vlxi_idle_bench: the program");
        return 2;
    }
    double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    char* other = argc > 3 ? realpath(argv[3], nullptr) : nullptr;
    if (argc > 3 && !other) {
        std::perror("vlxi_idle_bench: the other program");
        return 2;
    }

    std::vector<Figures> figures = runPhases(binary, seconds);
    if (figures.size() != phases.size()) {
        std::fprintf(stderr, "vlxi_idle_bench: %s did not run\n", binary);
        return 2;
    }
    std::vector<Figures> otherFigures = other ? runPhases(other, seconds) : std::vector<Figures>{};
    Figures bare4 = measureBareLoop(16384, seconds);
    Figures bare52 = measureBareLoop(1260, seconds);
    Repeats repeats = measureRepeats(binary, seconds);
    Repeats otherRepeats = other ? measureRepeats(other, seconds) : Repeats{};

    std::printf(
        "over %.0f s per phase; per column: CPU %% of one core, foreground wake-ups/s, "
        "all threads' wake-ups/s\n",
        seconds);
    std::printf("  %-28s | %-26s%s\n", "", binary,
                other ? (std::string(" | ") + other).c_str() : "");
    for (size_t i = 0; i < phases.size(); ++i) {
        std::vector<const Figures*> columns{&figures[i]};
        if (other) columns.push_back(i < otherFigures.size() ? &otherFigures[i] : nullptr);
        printRow(phases[i].name, columns);
    }
    printRow("bare timer loop, factor 4", {&bare4});
    printRow("bare timer loop, factor 52", {&bare52});
    // Two independent draws at coefficient 3 are equal with (0.7^2 + 0.3^2)^16.
    double chance = std::pow(0.7 * 0.7 + 0.3 * 0.3, 16) * 100.0;
    auto share = [](const Repeats& r) { return r.steps ? 100.0 * r.repeated / r.steps : 0.0; };
    std::printf(
        "random mode, factor 52, delay 1: %ld of %ld steps repeat the step before (%.3f %%)",
        repeats.repeated, repeats.steps, share(repeats));
    if (other)
        std::printf("; %s: %ld of %ld (%.3f %%)", other, otherRepeats.repeated, otherRepeats.steps,
                    share(otherRepeats));
    std::printf("; by chance %.3f %%\n", chance);

    bool met = figures[0].cpuPercent < 1.0 && figures[1].cpuPercent < 5.0;
    std::printf("targets: idle under 1 %% at factor 4 %s, under 5 %% at factor 52 %s\n",
                figures[0].cpuPercent < 1.0 ? "(met)" : "(MISSED)",
                figures[1].cpuPercent < 5.0 ? "(met)" : "(MISSED)");
    return met ? 0 : 1;
}
