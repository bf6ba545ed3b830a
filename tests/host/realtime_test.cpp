// The timer thread runs at a real-time priority whenever this process may have one: the test asks
// the kernel for SCHED_FIFO on a thread of its own first, and where it gets it, the timer thread
// must be real-time too (and say how it got it). As an ordinary user beside a RealtimeKit of the
// test's own (private_rtkit.sh), the thread gets its priority from RealtimeKit.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/host/host.h"
#include "platform/notice.h"
#include "platform/vectors.h"

namespace {
bool processMayBeRealtime() {
    bool may = false;
    std::thread probe([&may] {
        sched_param param{};
        param.sched_priority = 1;
        may = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return may;
}

void noTick() {}

// Set by the runs as nobody: "rtkit" beside RealtimeKit, "none" with no D-Bus to ask.
std::string grantExpected() {
    const char* wanted = std::getenv("VLXI_TEST_EXPECT_GRANT");
    return wanted != nullptr ? wanted : "";
}

bool mayRunAsNobody(std::string& whyNot) {
    if (geteuid() != 0) {
        whyNot = "running as another user needs root";
        return false;
    }
    if (std::system("command -v setpriv >/dev/null") != 0) {
        whyNot = "setpriv is not installed";
        return false;
    }
    return true;
}

// This test binary's first test again as nobody, after `before` (environment words, a wrapper).
int runAsNobody(const std::string& before, const std::string& wrapper) {
    std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::string command =
        before + " " + wrapper + " " + self +
        " --gtest_filter=TimerThreadPriority.IsRealtimeWheneverTheProcessMayHaveIt"
        " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(TimerThreadPriority, IsRealtimeWheneverTheProcessMayHaveIt) {
    setInterruptVector(timerTickInterrupt, noTick);
    startTimerThread();
    pid_t tid = timerThreadId();
    int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    sched_getparam(tid, &param);
    RealtimeGrant grant = timerThreadRealtime();
    char notice[81];
    bool noticed = takeHostNotice(notice, sizeof notice);
    stopTimerThread();
    ASSERT_GT(tid, 0);
    if (processMayBeRealtime()) {
        EXPECT_TRUE(policy == SCHED_FIFO || policy == SCHED_RR) << "policy " << policy;
        EXPECT_GT(param.sched_priority, 0);
        EXPECT_NE(grant, RealtimeGrant::none);
    } else if (grant == RealtimeGrant::none) {
        EXPECT_EQ(policy, SCHED_OTHER);
    }
    // The message line says so exactly when no priority was given.
    EXPECT_EQ(noticed, grant == RealtimeGrant::none);
    if (noticed) {
        EXPECT_STREQ(notice, noRealtimeNotice);
    }
    if (grantExpected() == "rtkit") {
        EXPECT_EQ(grant, RealtimeGrant::rtkit);
        EXPECT_EQ(policy, SCHED_RR) << "RealtimeKit's policy";
    } else if (grantExpected() == "none") {
        EXPECT_EQ(grant, RealtimeGrant::none);
        EXPECT_EQ(policy, SCHED_OTHER);
    }
}

// As nobody with no D-Bus to ask (and no rtprio limit): an ordinary thread, and the notice.
TEST(TimerThreadPriority, AnOrdinaryUserWithoutRealtimeKitIsTold) {
    std::string whyNot;
    if (!mayRunAsNobody(whyNot)) GTEST_SKIP() << whyNot;
    EXPECT_EQ(runAsNobody("VLXI_TEST_EXPECT_GRANT=none "
                          "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/vlxi-test",
                          "setpriv --reuid=nobody --regid=nogroup --clear-groups"),
              0);
}

// As nobody (no rtprio limit, so the kernel refuses) beside a RealtimeKit of the test's own.
TEST(TimerThreadPriority, AnOrdinaryUserGetsItFromRealtimeKit) {
    std::string whyNot;
    if (!mayRunAsNobody(whyNot)) GTEST_SKIP() << whyNot;
    if (std::system("test -x /usr/libexec/rtkit-daemon && test -x /usr/lib/polkit-1/polkitd && "
                    "command -v dbus-daemon >/dev/null") != 0)
        GTEST_SKIP() << "rtkit, polkitd or dbus-daemon is not installed";
    std::string script = std::filesystem::path(VLXI_TEST_SOURCE_DIR) / "private_rtkit.sh";
    int status = runAsNobody("VLXI_TEST_EXPECT_GRANT=rtkit", "unshare -m " + script);
    if (status == 77) GTEST_SKIP() << "the private RealtimeKit did not start";
    EXPECT_EQ(status, 0) << "the run as nobody beside RealtimeKit";
}
