// The rig ends dark however the show ends: a stop signal repeated while the way out runs (the
// hangup and the shell's SIGHUP, Ctrl+C typed twice, two SIGTERMs), Ctrl+\, a terminal that goes
// away (a pty whose master is closed, a real ssh session whose client is killed), and a show
// process that vanishes (SIGKILL, an abort), which the DMX watchdog darkens.
//
// Each run lights two lamps of each group in manual mode and waits until olad has them, then
// ends the show. Where the show's own way out must send the dark frame, the frame has to reach
// olad while the show process still lives: the watchdog's frame, sent only once the process is
// gone, does not count.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/harness.h"
#include "tests/support/olad.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr uint16_t universe = 7;
// Ten runs each; a sanitizer build, several times slower to start, makes three.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int runs = 3;
#else
constexpr int runs = 10;
#endif

bool lit(const std::optional<std::vector<uint8_t>>& channels) {
    return channels && (*channels)[0] == 255 && (*channels)[7] == 255 && (*channels)[8] == 255 &&
           (*channels)[15] == 255;
}

bool dark(const std::vector<uint8_t>& channels) {
    for (size_t k = 0; k < 16 && k < channels.size(); ++k)
        if (channels[k] != 0) return false;
    return channels.size() >= 16;
}

// Manual mode with lamps 0 and 7 of both groups lit, as olad has them.
::testing::AssertionResult lightTheRig(VlxiTerminal& terminal) {
    terminal.send(keys::enter);  // "Program not found"
    terminal.pressArrow(Arrow::up);
    terminal.send(keys::enter);
    if (!terminal.waitForText(40, 3, "Manual  "))
        return ::testing::AssertionFailure() << "no manual mode\n" << terminal.screenDump();
    terminal.send("qiAK");
    if (!terminal.waitForText(61, 3, lampGlyphs(0x81)) ||
        !terminal.waitForText(70, 3, lampGlyphs(0x81)))
        return ::testing::AssertionFailure() << "the lamps are not lit\n" << terminal.screenDump();
    if (!terminal.waitFor([] { return lit(fetchUniverse(universe)); }))
        return ::testing::AssertionFailure() << "olad never had the lit look";
    return ::testing::AssertionSuccess();
}

// A process's end as it happens: its pidfd becomes readable.
class ProcessEnd {
  public:
    explicit ProcessEnd(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~ProcessEnd() {
        if (fd_ >= 0) close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    // The moment it ended, read within a millisecond; nothing when it outlived the timeout. The
    // terminal is read meanwhile, so the program's output never blocks it.
    std::optional<Clock::time_point> wait(VlxiTerminal* terminal,
                                          std::chrono::milliseconds timeout = 10s) {
        for (auto until = Clock::now() + timeout; Clock::now() < until;) {
            pollfd end{fd_, POLLIN, 0};
            if (poll(&end, 1, 1) == 1) return Clock::now();
            if (terminal) terminal->pump(1ms);
        }
        return std::nullopt;
    }

  private:
    int fd_;
};

// The first all-dark frame olad passed on, if any.
std::optional<Clock::time_point> firstDarkFrame(const FrameListener& listener) {
    for (const auto& frame : listener.frames())
        if (dark(frame.channels)) return frame.at;
    return std::nullopt;
}

// The show's own way out darkened the rig: a dark frame reached olad before the process ended,
// and olad keeps it.
::testing::AssertionResult endedDarkByItself(const FrameListener& listener,
                                             std::optional<Clock::time_point> ended) {
    if (!ended) return ::testing::AssertionFailure() << "the show did not end";
    auto channels = fetchUniverse(universe);
    if (!channels || !dark(*channels))
        return ::testing::AssertionFailure() << "the universe is not dark after the end";
    // olad passes frames on to the listener in its own time: a loaded machine may hand it the dark
    // frame a while after the universe already holds it.
    auto darkAt = firstDarkFrame(listener);
    for (auto until = Clock::now() + std::chrono::seconds(2); !darkAt && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        darkAt = firstDarkFrame(listener);
    }
    if (!darkAt) return ::testing::AssertionFailure() << "no dark frame was passed on";
    if (*darkAt > *ended)
        return ::testing::AssertionFailure()
               << "the dark frame came "
               << std::chrono::duration<double, std::milli>(*darkAt - *ended).count()
               << " ms after the show had ended (the watchdog's, not the way out's)";
    return ::testing::AssertionSuccess();
}

#define REQUIRE_OLAD(olad) \
    if (!(olad).usable()) GTEST_SKIP() << "olad cannot run here: " << (olad).whyNot()

struct Repeat {
    const char* name;
    int signal;         // the exit code is 128 + this
    const char* typed;  // typed on the terminal, each byte 2 ms after the last; else sent
    int sent;           // times sent with kill, 0.3 ms apart
};

void endWith(VlxiTerminal& terminal, const Repeat& how) {
    if (how.typed) {
        for (const char* c = how.typed; *c; ++c) {
            if (c != how.typed) usleep(2000);
            terminal.send(std::string(1, *c));
        }
        return;
    }
    for (int k = 0; k < how.sent; ++k) {
        if (k > 0) usleep(300);
        kill(terminal.pid(), how.signal);
    }
}

// vlxi on the simulated chain and olad's universe with the rig lit, the frames heard from here
// on.
void startLit(VlxiTerminal& terminal, FrameListener& listener) {
    ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/OLA=" + std::to_string(universe)}))
        << terminal.screenDump();
    ASSERT_TRUE(lightTheRig(terminal));
    ASSERT_TRUE(terminal.waitFor([&] { return listener.listening(); }));
    listener.clear();
}
}  // namespace

// A stop request repeated while the way out runs joins it: the dark frame, then the end, with
// the terminal given back. Ctrl+\ is one of the stop requests.
TEST(DarkEnd, ARepeatedStopRequestJoinsTheWayOut) {
    const Repeat repeats[] = {
        {"SIGHUP twice", SIGHUP, nullptr, 2},      {"SIGTERM twice", SIGTERM, nullptr, 2},
        {"Ctrl+C twice", SIGINT, "\x03\x03", 0},   {"Ctrl+\\", SIGQUIT, "\x1c", 0},
        {"Ctrl+\\ twice", SIGQUIT, "\x1c\x1c", 0}, {"SIGQUIT", SIGQUIT, nullptr, 1},
    };
    PrivateOlad olad(universe);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    FrameListener listener(universe);
    for (const Repeat& how : repeats) {
        SCOPED_TRACE(how.name);
        VlxiTerminal terminal;
        ASSERT_NO_FATAL_FAILURE(startLit(terminal, listener));
        ProcessEnd end(terminal.pid());
        ASSERT_TRUE(end.valid());
        endWith(terminal, how);
        auto ended = end.wait(&terminal);
        auto status = terminal.waitForExit();
        ASSERT_TRUE(status) << terminal.screenDump();
        EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
        EXPECT_EQ(status->code, 128 + how.signal);
        EXPECT_TRUE(endedDarkByItself(listener, ended));
        EXPECT_FALSE(terminal.altScreen());
        termios after = terminal.slaveTermios();
        EXPECT_TRUE(sameSettings(terminal.termiosAtStart(), after))
            << "before: " << describeSettings(terminal.termiosAtStart())
            << "\nafter:  " << describeSettings(after);
        EXPECT_EQ(terminal.output().find("did not finish"), std::string::npos);
    }
}

// The terminal goes away under the show (its pty's master closed): the kernel's hangup and the
// terminal's end come together, and the show ends dark, every time.
TEST(DarkEnd, LosingThePtyEndsDark) {
    PrivateOlad olad(universe);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    FrameListener listener(universe);
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        VlxiTerminal terminal;
        ASSERT_NO_FATAL_FAILURE(startLit(terminal, listener));
        ProcessEnd end(terminal.pid());
        ASSERT_TRUE(end.valid());
        terminal.hangUp();
        auto ended = end.wait(nullptr);
        ASSERT_TRUE(terminal.waitForExit());
        EXPECT_TRUE(endedDarkByItself(listener, ended));
    }
}

namespace {
// A real sshd on a free loopback port, with a host key, a user key and a configuration of its
// own in a scratch directory (never the system's configuration); it lets in the user the test
// runs as, by that key alone.
class PrivateSshd {
  public:
    PrivateSshd() {
        binary_ = "/usr/sbin/sshd";
        if (access(binary_.c_str(), X_OK) != 0) {
            whyNot_ = "sshd is not installed (Debian package openssh-server)";
            return;
        }
        if (findOnPath("ssh").empty() || findOnPath("ssh-keygen").empty()) {
            whyNot_ = "ssh is not installed (Debian package openssh-client)";
            return;
        }
        char pattern[] = "/tmp/vlxi-sshd-XXXXXX";
        if (!mkdtemp(pattern)) {
            whyNot_ = "no scratch directory for sshd";
            return;
        }
        directory_ = pattern;
        if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + directory_ + "/host_key && " +
                         "ssh-keygen -q -t ed25519 -N '' -f " + directory_ + "/user_key")
                            .c_str()) != 0) {
            whyNot_ = "ssh-keygen failed";
            return;
        }
        fs::copy_file(directory_ + "/user_key.pub", directory_ + "/authorized_keys");
        // sshd run by root keeps its unprivileged child in this directory, which the package
        // makes at boot; a machine that never started the system's sshd may lack it.
        if (geteuid() == 0) mkdir("/run/sshd", 0755);
        port_ = freePort();
        std::ofstream(directory_ + "/sshd_config")
            << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
            << "HostKey " << directory_ << "/host_key\n"
            << "AuthorizedKeysFile " << directory_ << "/authorized_keys\n"
            << "PidFile none\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
            << "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
            << "PermitRootLogin prohibit-password\nPrintMotd no\nPrintLastLog no\nUseDNS no\n"
            << "LogLevel ERROR\n";
        usable_ = port_ != 0;
        if (!usable_) whyNot_ = "no free loopback port for sshd";
    }
    ~PrivateSshd() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!directory_.empty()) fs::remove_all(directory_);
    }

    bool usable() const { return usable_; }
    const std::string& whyNot() const { return whyNot_; }

    bool start() {
        pid_ = fork();
        if (pid_ == 0) {
            std::string log = directory_ + "/sshd.log";
            execl(binary_.c_str(), binary_.c_str(), "-D", "-f",
                  (directory_ + "/sshd_config").c_str(), "-E", log.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (auto until = Clock::now() + 10s; Clock::now() < until; usleep(10000)) {
            if (somethingListensOn(port_)) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
        }
        pid_ = -1;
        return false;
    }

    // The words of an ssh client that runs this command line in an interactive shell there, and
    // after it `then`.
    std::vector<std::string> clientWords(const std::string& command,
                                         const std::string& then = ":") const {
        return {"-tt", "-i", directory_ + "/user_key", "-o", "StrictHostKeyChecking=no", "-o",
                "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-p",
                std::to_string(port_), std::string(getpwuid(geteuid())->pw_name) + "@127.0.0.1",
                // The shell forwards the hangup to its job, as a login shell does; what follows
                // keeps it from replacing itself with the program.
                "bash --norc --noprofile -i -c '" + command + "; " + then + "'"};
    }

    std::string log() const {
        std::ifstream in(directory_ + "/sshd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string binary_, directory_, whyNot_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool usable_ = false;
};

// A process stopped as a job (Ctrl+Z): its state in /proc is T.
bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

// The vlxi running in that directory, found by its program and working directory.
pid_t vlxiIn(const std::string& directory) {
    std::error_code ignored;
    fs::path binary = fs::canonical(VLXI_BINARY, ignored);
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) == binary && !error &&
            fs::read_symlink(entry.path() / "cwd", error) == fs::path(directory) && !error)
            return static_cast<pid_t>(std::stoi(name));
    }
    return -1;
}
}  // namespace

// A real ssh session whose client is killed: sshd closes the pty, the kernel hangs it up and the
// shell forwards its SIGHUP to vlxi a moment later. The show ends dark, every time; also when it
// was suspended with Ctrl+Z (the shell continues it with its SIGHUP).
TEST(DarkEnd, LosingTheSshSessionEndsDark) {
    PrivateSshd sshd;
    if (!sshd.usable()) GTEST_SKIP() << "sshd cannot run here: " << sshd.whyNot();
    ASSERT_TRUE(sshd.start()) << sshd.log();
    PrivateOlad olad(universe);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    FrameListener listener(universe);
    std::string ssh = findOnPath("ssh");
    for (int run = 1; run <= runs + 2; ++run) {
        bool suspended = run > runs;
        SCOPED_TRACE("run " + std::to_string(run) + (suspended ? ", suspended" : ""));
        VlxiTerminal terminal;
        std::string command = "cd " + terminal.directory() +
                              " && VLXI_OLAD_PORT=" + std::to_string(oladPort) + " LANG=C.UTF-8 " +
                              VLXI_BINARY + " /SIM /OLA=" + std::to_string(universe);
        // A suspended job's shell waits meanwhile, as a login shell would.
        terminal.startProgram(ssh, sshd.clientWords(command, suspended ? "sleep 60" : ":"));
        ASSERT_TRUE(terminal.waitForText(70, 25, "Alt-Q Quit"))
            << terminal.screenDump() << sshd.log();
        ASSERT_TRUE(lightTheRig(terminal));
        pid_t show = vlxiIn(terminal.directory());
        ASSERT_GT(show, 0) << "vlxi not found among the processes";
        ASSERT_TRUE(terminal.waitFor([&] { return listener.listening(); }));
        if (suspended) {
            terminal.send("\x1a");  // Ctrl+Z
            ASSERT_TRUE(terminal.waitFor([&] { return stopped(show); })) << terminal.screenDump();
        }
        listener.clear();
        ProcessEnd end(show);
        ASSERT_TRUE(end.valid());
        terminal.sendSignal(SIGKILL);  // the client
        ASSERT_TRUE(terminal.waitForExit());
        EXPECT_TRUE(endedDarkByItself(listener, end.wait(nullptr)));
    }
}

// A show process that vanishes without its way out (SIGKILL, an abort) leaves the rig to the
// watchdog, which darkens it; with ,HOLD the look stays, as it does on every way out.
TEST(DarkEnd, TheWatchdogDarkensAShowThatVanished) {
    struct Case {
        int signal;
        const char* word;
        bool endsDark;
    } cases[] = {
        {SIGKILL, "/OLA=7", true},
        {SIGABRT, "/OLA=7", true},
        {SIGKILL, "/OLA=7,HOLD", false},
    };
    PrivateOlad olad(universe);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " with " + c.word);
        VlxiTerminal terminal;
        ASSERT_TRUE(startVlxi(terminal, {"/SIM", c.word})) << terminal.screenDump();
        ASSERT_TRUE(lightTheRig(terminal));
        auto killed = Clock::now();
        terminal.sendSignal(c.signal);
        auto status = terminal.waitForExit();
        ASSERT_TRUE(status);
        EXPECT_FALSE(status->exited);
        EXPECT_EQ(status->signal, c.signal);
        if (c.endsDark) {
            bool darkened = false;
            for (auto until = Clock::now() + 10s; !darkened && Clock::now() < until; usleep(5000)) {
                auto channels = fetchUniverse(universe);
                darkened = channels && dark(*channels);
            }
            EXPECT_TRUE(darkened) << "the rig stayed lit";
            RecordProperty(
                std::string("dark_after_") + sigabbrev_np(c.signal) + "_ms",
                static_cast<int>(
                    std::chrono::duration<double, std::milli>(Clock::now() - killed).count()));
        } else {
            usleep(500 * 1000);  // longer than the watchdog takes (with ,HOLD there is none)
            EXPECT_TRUE(lit(fetchUniverse(universe))) << "the held look was not kept";
        }
    }
}

namespace {
// The show's DMX watchdog: its child named vlxi-dmx-watch.
pid_t watchdogOf(pid_t show) {
    std::error_code ignored;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(show) + "/task", ignored)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "vlxi-dmx-watch") return child;
        }
    }
    return -1;
}

// Stops olad (SIGSTOP) for as long as it lives, and continues it at the end whatever happened.
struct OladStopped {
    pid_t pid;
    explicit OladStopped(pid_t olad) : pid(olad) { kill(pid, SIGSTOP); }
    ~OladStopped() { resume(); }
    void resume() {
        if (pid > 0) kill(pid, SIGCONT);
        pid = -1;
    }
};
}  // namespace

// olad stopped shortly before Alt+Q, while the show still thinks it well, or long enough that
// the title says it is not answering: the show cannot have its dark frame confirmed, ends within
// its bound and says so, and leaves the dark frame to its watchdog, which outlives it, delivers
// the frame once olad goes on, and leaves once olad has confirmed it.
TEST(DarkEnd, TheWatchdogDarkensTheRigWhenAStoppedOladGoesOn) {
    PrivateOlad olad(universe);
    REQUIRE_OLAD(olad);
    ASSERT_TRUE(olad.start(nullptr)) << olad.log();
    for (auto before : {500ms, 2500ms}) {
        SCOPED_TRACE("olad stopped " + std::to_string(before.count()) + " ms before Alt+Q");
        VlxiTerminal terminal;
        ASSERT_TRUE(startVlxi(terminal, {"/SIM", "/OLA=" + std::to_string(universe)}))
            << terminal.screenDump();
        ASSERT_TRUE(lightTheRig(terminal));
        pid_t watchdog = watchdogOf(terminal.pid());
        ASSERT_GT(watchdog, 0) << "no watchdog among the show's children";
        ProcessEnd watchdogEnd(watchdog);
        ASSERT_TRUE(watchdogEnd.valid());
        OladStopped stopped(olad.pid());
        terminal.pump(before);
        terminal.pressArrow(Arrow::down);  // out of manual mode, which takes the letters
        auto quitAt = Clock::now();
        auto status = quitVlxi(terminal);
        ASSERT_TRUE(status) << terminal.screenDump();
        EXPECT_LT(Clock::now() - quitAt, 5s) << "the show outlived its bound";
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
        EXPECT_NE(terminal.output().find("olad did not confirm the dark frame at the end; the "
                                         "watchdog goes on trying for 45 s"),
                  std::string::npos)
            << terminal.output();
        EXPECT_FALSE(terminal.altScreen());
        // The show is gone; its watchdog is not.
        EXPECT_FALSE(watchdogEnd.wait(nullptr, 300ms)) << "the watchdog left with the show";
        stopped.resume();
        bool darkened = false;
        for (auto until = Clock::now() + 10s; !darkened && Clock::now() < until; usleep(5000)) {
            auto channels = fetchUniverse(universe);
            darkened = channels && dark(*channels);
        }
        EXPECT_TRUE(darkened) << "the rig stayed lit after olad went on";
        EXPECT_TRUE(watchdogEnd.wait(nullptr, 10s)) << "the watchdog stayed after its dark frame";
    }
}
