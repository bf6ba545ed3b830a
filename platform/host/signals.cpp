// Signal handling of the host machine: flags, the foreground's wake-up (an eventfd), and the
// terminal rescue.
#include "signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/sync/signal_block.h"

namespace {
int wakeFd = -1;
// Set by the first wake after the foreground last drained the eventfd; the wakes after it
// make no system call, since the foreground is woken already.
std::atomic<bool> wakePending{false};
std::atomic<uint64_t> wakesWritten{0};
std::atomic<int> stopRequest{0};
// When the first stop request came (CLOCK_MONOTONIC, ns): the way out has wayOutBoundNs from
// then to end the process, or the signal thread ends it.
std::atomic<int64_t> stopRequestedAtNs{0};
std::atomic<bool> resizeRequest{false};
std::atomic<bool> suspendRequest{false};

// The rescue: filled before it can be needed, read by handlers only.
std::atomic<bool> rescueArmed{false};
int rescueFd = -1;
termios rescueSettings;
char rescueSequence[256];
size_t rescueLength = 0;

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};
struct sigaction previousFatal[sizeof fatalSignals / sizeof fatalSignals[0]];
alignas(16) char alternateStack[64 * 1024];  // a stack overflow still reaches the handler

void wake() {
    if (wakeFd < 0 || wakePending.exchange(true, std::memory_order_acq_rel)) return;
    int saved = errno;
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd, &one, sizeof one);  // never blocks: the count only grows
    (void)ignored;
    wakesWritten.fetch_add(1, std::memory_order_relaxed);
    errno = saved;
}

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The signal thread's own nudge: a stop request made on another thread (the terminal hung up)
// starts its watch over the way out.
int nudgeSignal() {
    return SIGRTMIN + 2;
}
std::atomic<bool> signalThreadRunning{false};
pthread_t signalThreadHandle;

// Every stop request, the first and any repeat (the hangup and the shell's SIGHUP a fraction of
// a millisecond apart, Ctrl+C typed twice): the first starts the way out, a repeat joins it. The
// way out goes on to its end (the dark frame, olad's answer, the terminal given back); only the
// signal thread's watch ends a way out that did not finish within its bound.
void onStop(int signal) {
    int none = 0;
    if (stopRequest.compare_exchange_strong(none, signal)) {
        stopRequestedAtNs.store(monotonicNs());
        if (signalThreadRunning.load() && !pthread_equal(pthread_self(), signalThreadHandle))
            pthread_kill(signalThreadHandle, nudgeSignal());
    }
    wake();
}

// The way out did not finish within its bound (something in it is stuck in the system): the
// terminal is given back, the user is told, and the process ends. Where DMX is on, the watchdog
// darkens the rig when the process is gone.
[[noreturn]] void giveUpTheWayOut() {
    rescueTerminal();
    char text[160];
    int length = std::snprintf(text, sizeof text,
                               "vlxi: the way out did not finish within %d seconds; ended "
                               "without it\n",
                               static_cast<int>(wayOutBoundNs / 1000000000));
    int flags = fcntl(STDERR_FILENO, F_GETFL);
    if (flags >= 0) fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);  // never waits on it
    ssize_t ignored = write(STDERR_FILENO, text, static_cast<size_t>(length));
    (void)ignored;
    _exit(128 + stopRequest.load());
}

void onResize(int) {
    resizeRequest.store(true);
    wake();
}

void onSuspend() {
    suspendRequest.store(true);
    wake();
}

void onFatal(int signal, siginfo_t* info, void*) {
    rescueTerminal();
    // Whoever handled it before us (the default action, a sanitizer's report) has it next: a
    // fault comes back by itself when the instruction runs again, a sent signal is raised anew.
    for (size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i)
        if (fatalSignals[i] == signal) sigaction(signal, &previousFatal[i], nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

sigset_t waitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP})
        sigaddset(&set, signal);
    sigaddset(&set, nudgeSignal());
    return set;
}

std::thread signalThread;

// Lives until the process ends: it only waits, sets flags and wakes the foreground, and, once a
// stop was asked for, watches that the way out ends within its bound.
void takeSignals() {
    sigset_t set = waitedSignals();
    for (;;) {
        int signal;
        if (stopRequest.load() == 0) {
            signal = sigwaitinfo(&set, nullptr);
        } else {
            int64_t left = stopRequestedAtNs.load() + wayOutBoundNs - monotonicNs();
            if (left <= 0) giveUpTheWayOut();
            timespec timeout{static_cast<time_t>(left / 1000000000),
                             static_cast<long>(left % 1000000000)};
            signal = sigtimedwait(&set, nullptr, &timeout);
        }
        if (signal == SIGWINCH)
            onResize(signal);
        else if (signal == SIGTSTP)
            onSuspend();
        else if (signal > 0 && signal != nudgeSignal())
            onStop(signal);
    }
}

void handle(int signal, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}
}  // namespace

void installSignalHandlers() {
    if (wakeFd < 0) wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The stop and resize signals are never delivered to a handler: they stay blocked in every
    // thread (this one first; every later thread is born with all signals blocked) and one
    // thread of their own takes them with sigwaitinfo. No thread, and no sanitizer's deferred
    // delivery, can swallow one.
    sigset_t taken = waitedSignals();
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    if (!signalThread.joinable()) {
        try {
            SignalsBlockedWhileStarting blocked;
            signalThread = std::thread(takeSignals);
            signalThreadHandle = signalThread.native_handle();
            signalThreadRunning.store(true);
            signalThread.detach();
        } catch (const std::system_error&) {
            // Without it the process keeps the kernel's default: a stop signal ends it at once.
            pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        }
    }
    handle(SIGPIPE, SIG_IGN, 0);

    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);
    for (size_t i = 0; i < sizeof fatalSignals / sizeof fatalSignals[0]; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = onFatal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(fatalSignals[i], &action, &previousFatal[i]);
    }
}

void wakeForeground() {
    wake();
}

int wakeupDescriptor() {
    return wakeFd;
}

void drainWakeups() {
    uint64_t count;
    if (wakeFd >= 0 && read(wakeFd, &count, sizeof count) < 0) return;  // nothing was written
    // After the read: a wake from now on writes again, and one before it is seen by the caller,
    // which looks at every source of work after this.
    wakePending.exchange(false, std::memory_order_acq_rel);
}

uint64_t foregroundWakes() {
    return wakesWritten.load(std::memory_order_relaxed);
}

void requestStop(int signal) {
    onStop(signal);
}

int stopSignal() {
    return stopRequest.load();
}

bool takeResize() {
    return resizeRequest.exchange(false);
}

bool takeSuspend() {
    return suspendRequest.exchange(false);
}

void armTerminalRescue(int terminalFd, const termios& saved, const char* leaveSequence) {
    rescueArmed.store(false);
    rescueFd = terminalFd;
    rescueSettings = saved;
    rescueLength = 0;
    for (; leaveSequence[rescueLength] != '\0' && rescueLength < sizeof rescueSequence - 1;
         ++rescueLength)
        rescueSequence[rescueLength] = leaveSequence[rescueLength];
    rescueArmed.store(true);
}

void disarmTerminalRescue() {
    rescueArmed.store(false);
}

void rescueTerminal() {
    if (!rescueArmed.exchange(false)) return;
    int saved = errno;
    // Never wait on a terminal whose output is stuck: what does not fit now is given up, the
    // settings are restored all the same.
    int flags = fcntl(rescueFd, F_GETFL);
    if (flags >= 0) fcntl(rescueFd, F_SETFL, flags | O_NONBLOCK);
    size_t written = 0;
    while (written < rescueLength) {
        ssize_t n = write(rescueFd, rescueSequence + written, rescueLength - written);
        if (n > 0)
            written += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (flags >= 0) fcntl(rescueFd, F_SETFL, flags);
    tcsetattr(rescueFd, TCSANOW, &rescueSettings);
    errno = saved;
}
