// The stop signals on the host, each in a child process of its own: a stop request repeated
// while the way out runs joins it (the process goes on to its own end), Ctrl+\ is a stop
// request, and only a way out that has not ended within its bound is given up, saying so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/host/signals.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Ended {
    int status;
    std::string stderrText;
    double seconds;
};

// Runs body in a child (whose standard error is read back) and waits for its end.
Ended inChild(const std::function<void()>& body) {
    int errors[2];
    if (pipe(errors) != 0) return {-1, "", 0};
    auto started = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        close(errors[0]);
        alarm(20);  // a child that never ends is ended
        body();
        _exit(0);
    }
    close(errors[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(errors[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {status, text, std::chrono::duration<double>(Clock::now() - started).count()};
}

// Until the signal thread has taken the stop request (or a generous deadline passes).
bool stopTaken(int signal) {
    for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
        if (stopSignal() == signal) return true;
        poll(nullptr, 0, 1);
    }
    return false;
}
}  // namespace

// The hangup and the shell's SIGHUP a fraction of a millisecond apart, Ctrl+C typed twice, two
// SIGTERMs: the second is no reason to leave at once. The child goes on (as the way out would)
// and ends by itself.
TEST(StopSignals, ARepeatJoinsTheWayOut) {
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) {
        Ended ended = inChild([signal] {
            installSignalHandlers();
            kill(getpid(), signal);
            if (!stopTaken(signal)) _exit(2);  // the way out has begun (two at once are one)
            kill(getpid(), signal);
            poll(nullptr, 0, 100);  // the way out's own work, after the repeat arrived
            _exit(stopSignal() == signal ? 0 : 3);
        });
        EXPECT_TRUE(WIFEXITED(ended.status))
            << strsignal(signal) << ": killed by " << WTERMSIG(ended.status);
        EXPECT_EQ(WEXITSTATUS(ended.status), 0) << strsignal(signal) << ended.stderrText;
        EXPECT_EQ(ended.stderrText, "");
    }
}

// A way out stuck for good (here: the child never leaves after the stop request) is given up
// once its bound has passed: the process ends with 128 + the signal and says why.
TEST(StopSignals, AWayOutThatCannotFinishIsGivenUpAndSaysSo) {
    Ended ended = inChild([] {
        installSignalHandlers();
        kill(getpid(), SIGTERM);
        for (;;) pause();
    });
    ASSERT_TRUE(WIFEXITED(ended.status)) << "killed by " << WTERMSIG(ended.status);
    EXPECT_EQ(WEXITSTATUS(ended.status), 128 + SIGTERM);
    EXPECT_EQ(ended.stderrText,
              "vlxi: the way out did not finish within 5 seconds; ended without it\n");
    EXPECT_GE(ended.seconds, wayOutBoundNs / 1e9 - 0.01);
}
