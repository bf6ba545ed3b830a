// A Link session on this machine only, for the Link tests and the Link benchmark: a network
// namespace of the process's own (only its loopback, multicast on), vlxi's machine and system in a
// child on a pseudo-terminal with every playback step stamped on CLOCK_MONOTONIC, and peers made
// with Link's own API on the same clock.
#pragma once

#define LINK_PLATFORM_LINUX 1
#include <ableton/Link.hpp>
#include <ableton/platforms/linux/Clock.hpp>

#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/command_line.h"
#include "engine/playback.h"
#include "engine/start_end.h"
#include "platform/host/host.h"
#include "platform/host/machine.h"
#include "platform/step_count.h"
#include "platform/vectors.h"
#include "tests/support/tick_hook.h"

namespace linkrun {
using Peer = ableton::BasicLink<ableton::platforms::linux::ClockMonotonic>;

inline int64_t monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

inline void pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Everything started from here on (threads, children) lives in a network namespace with nothing
// but a loopback interface: Link's multicast discovery never leaves it.
inline bool enterPrivateNetwork(std::string& whyNot) {
    if (geteuid() != 0) {
        whyNot = "network namespaces need root here";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        whyNot = "no network namespace could be made";
        return false;
    }
    if (std::system("ip link set lo up && ip link set lo multicast on") != 0) {
        whyNot = "the namespace's loopback could not be set up";
        return false;
    }
    return true;
}

// Everything started from here on sees a /dev/shm of its own (JACK keeps its servers there),
// emptied when the last of them ends. Before any thread is started.
inline bool enterPrivateSharedMemory(std::string& whyNot) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=512m") != 0) {
        whyNot = "no /dev/shm of the test's own could be made";
        return false;
    }
    return true;
}

// --- the child: vlxi's machine and system, each playback step stamped

constexpr uint32_t maxStamps = 1 << 17;
struct Stamps {
    std::atomic<uint32_t> count;
    int64_t ns[maxStamps];   // when the step was played
    int64_t due[maxStamps];  // the deadline of the tick that played it, on the timer's grid
};
inline Stamps* stamps = nullptr;

inline void stampedTick() {
    uint32_t before = stepsPlayed();
    tickHandler();
    if (stepsPlayed() == before) return;
    int64_t now = monotonicNow();  // the step's frames are on the port from here on
    uint32_t n = stamps->count.load(std::memory_order_relaxed);
    if (n >= maxStamps) return;
    stamps->ns[n] = now;
    stamps->due[n] = tickDeadlineNanoseconds();
    stamps->count.store(n + 1, std::memory_order_release);
}

inline int stampedMain() {
    std::thread(hookTickWhenInstalled, stampedTick).detach();
    return vlxiMain();
}

// A program on a pseudo-terminal whose output is read (and kept, the newest part) all along, so
// that it never blocks on a full terminal.
class PtyChild {
  public:
    PtyChild() = default;
    PtyChild(const PtyChild&) = delete;
    ~PtyChild() { stop(); }

    // The child runs `body` (which must not return) on a fresh pseudo-terminal of 80 x 25.
    template <typename Body>
    bool start(Body body) {
        winsize size{25, 80, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            body();
            _exit(127);
        }
        reader_ = std::thread([this] { readAll(); });
        return true;
    }
    void send(const std::string& bytes) {
        if (write(master_, bytes.data(), bytes.size()) < 0) return;
    }
    std::string output() {
        std::lock_guard<std::mutex> held(lock_);
        return output_;
    }
    // Waits until the output's newest part holds `text`.
    bool waitFor(const std::string& text, double seconds) {
        for (int64_t end = monotonicNow() + static_cast<int64_t>(seconds * 1e9);
             monotonicNow() < end; pause(0.02))
            if (output().find(text) != std::string::npos) return true;
        return false;
    }
    void stop(int signal = SIGKILL) {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    pid_t pid() const { return pid_; }

  private:
    void readAll() {
        char buffer[4096];
        while (!stopping_) {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            std::lock_guard<std::mutex> held(lock_);
            output_.append(buffer, static_cast<size_t>(n));
            if (output_.size() > 65536) output_.erase(0, output_.size() - 32768);
        }
    }
    pid_t pid_ = -1;
    int master_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
    std::mutex lock_;
    std::string output_;
};

// vlxi with these host words (the program's name first), in a scratch directory, its steps
// stamped in memory shared with this process.
class StampedVlxi {
  public:
    // `inChild` runs in the child just before the machine starts (another user, another bus).
    explicit StampedVlxi(std::vector<std::string> words,
                         std::function<void()> inChild = std::function<void()>()) {
        void* memory = mmap(nullptr, sizeof(Stamps), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        stamps = static_cast<Stamps*>(memory);
        char name[] = "/tmp/vlxi-link-XXXXXX";
        directory_ = mkdtemp(name) ? name : "/tmp";
        std::string directory = directory_;
        words.insert(words.begin(), "vlxi");
        started_ = child_.start([directory, words, inChild] {
            if (chdir(directory.c_str()) != 0) _exit(127);
            setenv("TERM", "xterm-256color", 1);
            if (inChild) inChild();
            std::vector<char*> argv;
            for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            _exit(runMachine(static_cast<int>(words.size()), argv.data(),
                             {commandLineWantsHelp, stampedMain}));
        });
    }
    ~StampedVlxi() {
        child_.stop();
        std::filesystem::remove_all(directory_);
        munmap(stamps, sizeof(Stamps));
        stamps = nullptr;
    }
    bool started() const { return started_; }
    PtyChild& terminal() { return child_; }

    // The steps stamped from `from` on: when they were played, or when their ticks were due.
    std::vector<int64_t> stepsSince(int64_t from, bool due = false) const {
        uint32_t n = stamps->count.load(std::memory_order_acquire);
        std::vector<int64_t> times;
        for (uint32_t i = 0; i < n; ++i)
            if (stamps->ns[i] >= from) times.push_back(due ? stamps->due[i] : stamps->ns[i]);
        return times;
    }

  private:
    std::string directory_;
    PtyChild child_;
    bool started_ = false;
};

inline bool waitUntil(const std::function<bool()>& condition, double seconds) {
    for (int64_t end = monotonicNow() + static_cast<int64_t>(seconds * 1e9); monotonicNow() < end;
         pause(0.02))
        if (condition()) return true;
    return false;
}

inline void setPeerTempo(Peer& peer, double bpm) {
    Peer::SessionState state = peer.captureAppSessionState();
    state.setTempo(bpm, peer.clock().micros());
    peer.commitAppSessionState(state);
}

// Starts the peer's transport now, or stops it; the time of the first downbeat (a bar's beat 1)
// from then on.
inline int64_t setPeerPlaying(Peer& peer, bool playing) {
    Peer::SessionState state = peer.captureAppSessionState();
    std::chrono::microseconds now = peer.clock().micros();
    state.setIsPlaying(playing, now);
    peer.commitAppSessionState(state);
    double bar = std::ceil(state.beatAtTime(now, 4) / 4) * 4;
    return static_cast<int64_t>(state.timeAtBeat(bar, 4).count()) * 1000;
}

// How far vlxi's steps were from the peer's beats: each step against the nearest step of the
// session's grid (beatsPerStep apart) as the peer sees it now (so the tempo must not have changed
// since the steps).
struct PhaseErrors {
    std::vector<double> ms;  // |step - beat|, sorted
    int notNextBeat = 0;     // steps that were not on the beat after the step before
    double at(double share) const {
        if (ms.empty()) return NAN;
        size_t i = static_cast<size_t>(share * static_cast<double>(ms.size() - 1) + 0.5);
        return ms[std::min(i, ms.size() - 1)];
    }
    double max() const { return ms.empty() ? NAN : ms.back(); }
};

inline PhaseErrors phaseErrors(Peer& peer, const std::vector<int64_t>& steps,
                               double beatsPerStep = 1) {
    Peer::SessionState state = peer.captureAppSessionState();
    PhaseErrors errors;
    double lastStep = NAN;
    for (int64_t step : steps) {
        std::chrono::microseconds at(step / 1000);
        double gridStep = std::round(state.beatAtTime(at, 4) / beatsPerStep);
        int64_t stepNs =
            static_cast<int64_t>(state.timeAtBeat(gridStep * beatsPerStep, 4).count()) * 1000;
        errors.ms.push_back(std::abs(static_cast<double>(step - stepNs)) / 1e6);
        if (!std::isnan(lastStep) && gridStep != lastStep + 1) ++errors.notNextBeat;
        lastStep = gridStep;
    }
    std::sort(errors.ms.begin(), errors.ms.end());
    return errors;
}
}  // namespace linkrun
