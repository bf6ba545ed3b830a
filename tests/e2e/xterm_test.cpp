// vlxi in real terminals on a private X server (Xvfb), with their stock resources: the keys are
// typed through the X server (XTEST, by xdotool) as a user types them, and the window title is
// read back from the X server. In xterm (and uxterm) a small shell step asks the terminal for its
// Alt key mode (DECRQM of mode 1036) before vlxi starts, while it is suspended and after it has
// ended, so each way out is seen to give the mode back exactly as it was; the same in tmux and
// GNU screen inside a stock xterm. In st and urxvt, which cannot give a title back, the user's
// own title stands through the show and after every way out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/osc_client.h"
#include "tests/support/show_run.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program's path, or empty when no directory of PATH has it.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':'))
        if (!directory.empty() && access((directory + "/" + name).c_str(), X_OK) == 0)
            return directory + "/" + name;
    return "";
}

pid_t spawn(const std::vector<std::string>& words, int keepFd = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd) close(fd);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
}

// What a command prints, its last newline taken off.
std::string outputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Xvfb on a display it picks itself, reachable through its local socket only, made DISPLAY. It
// never resets when its last client leaves: the title's readers come and go while the terminal
// connects.
bool startXvfb(pid_t& server) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    server = spawn({findProgram("Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                    "800x600x24", "-nolisten", "tcp", "-noreset"},
                   fds[1]);
    close(fds[1]);
    std::string number;
    pollfd watched = {fds[0], POLLIN, 0};
    char c;
    while (poll(&watched, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// The shell step run in the xterm. It reports in `report`, one "word value" line at a time:
// the mode before (DECRQM's answer: 1 set, 2 reset), vlxi's process id, its exit status, the
// mode while it was suspended, and the mode after.
constexpr const char* stepScript = R"step(#!/bin/bash
set -m
mode() {
    local saved answer
    saved=$(stty -g)
    stty raw -echo min 0 time 30
    printf '\e[?1036$p' > /dev/tty
    IFS= read -r -d y answer < /dev/tty
    stty "$saved"
    answer=${answer#*;}
    echo "${answer%\$}"
}
[ "$1" = set ] && printf '\e[?1036h'
echo "before $(mode)" >> report
( echo "pid $BASHPID" >> report; exec "$VLXI" /SIM /OLA )
status=$?
if [ $status = 148 ]; then
    echo "suspended $(mode)" >> report
    fg
    status=$?
fi
echo "status $status" >> report
echo "after $(mode)" >> report
)step";

enum class WayOut { altQ, ctrlC, sigterm, fatal, suspendThenAltQ };

// A private X server, a fresh directory with the demo show in it, and one terminal window on
// that server, with what a test reads back from them.
class OnXServer : public ::testing::Test {
  protected:
    // Skips the test unless every program is installed; then makes the directory and starts Xvfb.
    void startXServer(std::initializer_list<const char*> programs, const std::string& name) {
        for (const char* program : programs)
            if (findProgram(program).empty())
                GTEST_SKIP() << program
                             << " is not installed (scripts/install-deps.sh installs it)";
        directory_ = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        showrun::copyDemoShow(directory_);
        ASSERT_TRUE(startXvfb(server_));
    }

    void TearDown() override {
        stop(terminal_);
        stop(server_);
        if (!directory_.empty()) fs::remove_all(directory_);
    }

    // In the terminal's child process, before it runs the terminal: its stock resources (a home
    // of its own, no resource files named), a UTF-8 locale as a user's desktop gives it, vlxi's
    // path in VLXI, the directory current and the terminal's output in terminal.log there.
    void becomeStockTerminal() const {
        setenv("HOME", directory_.c_str(), 1);
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("XENVIRONMENT");
        unsetenv("XAPPLRESDIR");
        unsetenv("XUSERFILESEARCHPATH");
        setenv("VLXI", VLXI_BINARY, 1);
        if (chdir(directory_.c_str()) != 0) _exit(127);
        int log = open("terminal.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
    }

    // The shell step's report: one "word value" line at a time.
    std::map<std::string, std::string> report() const {
        std::map<std::string, std::string> lines;
        std::ifstream in(directory_ / "report");
        std::string word, value;
        while (in >> word >> value) lines[word] = value;
        return lines;
    }
    bool reported(const std::string& word) const { return report().count(word) != 0; }
    std::string fileText(const char* name) const {
        std::ifstream in(directory_ / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // For failure messages: what the shell step said so far, and the window's title.
    std::string state() {
        return "the step reported: [" + fileText("report") + "], the title is \"" + windowTitle() +
               "\", the terminal said: [" + fileText("terminal.log") + "] on " +
               std::getenv("DISPLAY");
    }

    std::string window() {
        if (window_.empty())
            window_ = outputOf("xdotool search --pid " + std::to_string(terminal_) + " | head -1");
        return window_;
    }
    std::string windowTitle() {
        return window().empty() ? "" : outputOf("xdotool getwindowname " + window_);
    }
    // Typed on the keyboard of the X server, into the terminal's window.
    void press(const std::string& keys) {
        outputOf("timeout 10 xdotool windowfocus --sync " + window() + " key " + keys);
    }

    // vlxi ended at once: a key typed, or a signal to its process (suspending is each test's own).
    void endAtOnce(WayOut way) {
        switch (way) {
            case WayOut::altQ:
                press("alt+q");
                break;
            case WayOut::ctrlC:
                press("ctrl+c");
                break;
            case WayOut::sigterm:
                kill(std::stoi(report()["pid"]), SIGTERM);
                break;
            case WayOut::fatal:
                kill(std::stoi(report()["pid"]), SIGABRT);  // as a failed assertion ends it
                break;
            case WayOut::suspendThenAltQ:
                ADD_FAILURE() << "suspending is not an end at once";
                break;
        }
    }

    fs::path directory_;
    pid_t server_ = -1;
    pid_t terminal_ = -1;
    std::string window_;
};

struct XtermCase {
    const char* name;
    const char* terminal;  // xterm or uxterm, as installed
    bool modeSet;          // the user had metaSendsEscape on before
    WayOut way;
    int status;  // vlxi's exit status as the shell saw it
};

void PrintTo(const XtermCase& c, std::ostream* out) {
    *out << c.name;
}

class Xterm : public OnXServer, public ::testing::WithParamInterface<XtermCase> {
  protected:
    void SetUp() override {
        startXServer({"Xvfb", GetParam().terminal, "xdotool"}, "vlxi-xterm");
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(directory_ / "step.sh") << stepScript;
    }

    // The terminal running the shell step.
    void startTerminal(bool modeSet) {
        uint16_t port = freePort();  // nothing listens there: vlxi waits for an olad
        terminal_ = fork();
        if (terminal_ == 0) {
            becomeStockTerminal();
            setenv("VLXI_OLAD_PORT", std::to_string(port).c_str(), 1);
            std::string program = findProgram(GetParam().terminal);
            // 80 x 25: the stock 80 x 24 would show the too-small notice.
            execl(program.c_str(), program.c_str(), "-geometry", "80x25", "-e", "/bin/bash",
                  "step.sh", modeSet ? "set" : "stock", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    std::string title() { return windowTitle(); }
    bool titleHas(const std::string& text) { return title().find(text) != std::string::npos; }
};

TEST_P(Xterm, TakesTheAltKeysAndGivesTheModeBackAsItWas) {
    const XtermCase& c = GetParam();
    startTerminal(c.modeSet);
    ASSERT_TRUE(eventually([&] { return titleHas("vlxi: DMX universe 1"); }))
        << "vlxi's title never showed; " << state() << ", window " << window();
    std::string before = report()["before"];
    ASSERT_EQ(before, c.modeSet ? "1" : "2") << "the terminal's mode before vlxi";

    // Alt+B: blackout, as the title says.
    press("alt+b");
    ASSERT_TRUE(eventually([&] { return titleHas("BLACKOUT"); }))
        << "Alt+B gave no blackout; the title is \"" << title() << "\"";

    if (c.way != WayOut::suspendThenAltQ) {
        endAtOnce(c.way);
    } else {
        press("ctrl+z");
        ASSERT_TRUE(eventually([&] { return reported("suspended"); }))
            << "never suspended; " << state();
        EXPECT_EQ(report()["suspended"], before) << "the mode while suspended";
        // Taken again on the way back: Alt+B ends the blackout.
        ASSERT_TRUE(eventually([&] { return titleHas("vlxi: DMX universe 1"); }))
            << "no title after fg; " << state();
        press("alt+b");
        ASSERT_TRUE(eventually([&] { return !titleHas("BLACKOUT"); }))
            << "Alt+B after fg did nothing; " << state();
        press("alt+q");
    }
    ASSERT_TRUE(eventually([&] { return reported("after"); })) << "vlxi did not end; " << state();
    EXPECT_EQ(report()["status"], std::to_string(c.status));
    EXPECT_EQ(report()["after"], before) << "the terminal's mode after vlxi";
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, Xterm,
    ::testing::Values(XtermCase{"AltQ", "xterm", false, WayOut::altQ, 0},
                      XtermCase{"UxtermAltQ", "uxterm", false, WayOut::altQ, 0},
                      XtermCase{"AltQWithTheModeSetBefore", "xterm", true, WayOut::altQ, 0},
                      XtermCase{"CtrlC", "xterm", false, WayOut::ctrlC, 128 + SIGINT},
                      XtermCase{"Sigterm", "xterm", true, WayOut::sigterm, 128 + SIGTERM},
                      XtermCase{"Fatal", "xterm", false, WayOut::fatal, 128 + SIGABRT},
                      XtermCase{"SuspendAndResume", "xterm", false, WayOut::suspendThenAltQ, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A stock xterm (Alt keys in the 8-bit form) with vlxi inside tmux or GNU screen, as an operator
// runs the show so that it survives a dropped ssh session. Screen hands vlxi's request for Alt
// keys as ESC on to the xterm, and so does tmux with allow-passthrough on: Alt+B blacks out and
// Alt+Q ends vlxi. Stock tmux cannot: the first Alt key shows the fix on the message line, F12
// blacks out all the same, and Ctrl+C ends the show.
enum class Multiplexing { screen, tmuxPassingThrough, tmuxStock };

struct MultiplexerCase {
    const char* name;
    Multiplexing how;
};

void PrintTo(const MultiplexerCase& c, std::ostream* out) {
    *out << c.name;
}

class Multiplexed : public OnXServer, public ::testing::WithParamInterface<MultiplexerCase> {
  protected:
    void SetUp() override {
        bool tmux = GetParam().how != Multiplexing::screen;
        socket_ = "vlxi-test-" + std::to_string(getpid());
        startXServer({"Xvfb", "xterm", "xdotool", tmux ? "tmux" : "screen"}, "vlxi-mux");
    }

    void TearDown() override {
        if (GetParam().how != Multiplexing::screen)
            outputOf("tmux -L " + socket_ + " kill-server");
        else
            outputOf("screen -S " + socket_ + " -X quit");
        OnXServer::TearDown();
    }

    // The xterm with its stock resources, running the multiplexer with vlxi in it; vlxi's exit
    // status goes to `status` in the show's directory.
    void startTerminal() {
        std::string run = "cd '" + directory_.string() + "' && '" + std::string(VLXI_BINARY) +
                          "' /SIM; echo $? > status";
        std::vector<std::string> words = {findProgram("xterm"), "-geometry", "80x26", "-e"};
        switch (GetParam().how) {
            case Multiplexing::screen:
                // The window's title (vlxi's OSC 2) shown as the xterm's, for the test to read.
                std::ofstream(directory_ / "screenrc")
                    << "termcapinfo xterm* 'hs:ts=\\E]2;:fs=\\007:ds=\\E]2;\\007'\n"
                    << "hardstatus string \"%h\"\n";
                words.insert(words.end(),
                             {findProgram("screen"), "-c", (directory_ / "screenrc").string(), "-S",
                              socket_, "/bin/sh", "-c", run});
                break;
            case Multiplexing::tmuxPassingThrough:
            case Multiplexing::tmuxStock: {
                std::ofstream conf(directory_ / "tmux.conf");
                if (GetParam().how == Multiplexing::tmuxPassingThrough)
                    conf << "set -g allow-passthrough on\n";
                conf.close();
                // A shell first; vlxi is started in it once the xterm is attached, as an
                // operator starts the show in a tmux window.
                words.insert(words.end(),
                             {findProgram("tmux"), "-L", socket_, "-f",
                              (directory_ / "tmux.conf").string(), "new-session", "/bin/sh"});
                runInTmux_ = run;
                break;
            }
        }
        terminal_ = fork();
        if (terminal_ == 0) {
            becomeStockTerminal();
            unsetenv("TMUX");
            unsetenv("STY");
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    // vlxi's title: tmux's pane title, or the xterm's (screen shows the window's there).
    std::string title() {
        if (GetParam().how != Multiplexing::screen)
            return outputOf("tmux -L " + socket_ + " display -p '#{pane_title}'");
        return windowTitle();
    }
    std::string screenText() {
        if (GetParam().how != Multiplexing::screen)
            return outputOf("tmux -L " + socket_ + " capture-pane -p");
        outputOf("screen -S " + socket_ + " -X hardcopy '" + (directory_ / "screen.txt").string() +
                 "'");
        std::ifstream in(directory_ / "screen.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // tmux: the command typed into the attached session's shell.
    void startInTmux() {
        ASSERT_TRUE(eventually([&] {
            return !outputOf("tmux -L " + socket_ + " list-clients").empty();
        })) << "no xterm attached to tmux";
        // The shell outlives a Ctrl+C that ends vlxi, to write its status.
        std::ofstream(directory_ / "run.sh") << "trap true INT\n" << runInTmux_ << "\n";
        outputOf("tmux -L " + socket_ + " send-keys 'sh " + (directory_ / "run.sh").string() +
                 "' Enter");
    }
    std::string status() {
        std::ifstream in(directory_ / "status");
        std::string code;
        in >> code;
        return code;
    }

    std::string socket_;
    std::string runInTmux_;
};

TEST_P(Multiplexed, AltKeysWorkOrTheFixIsShownAndF12BlacksOut) {
    startTerminal();
    if (GetParam().how != Multiplexing::screen) startInTmux();
    ASSERT_TRUE(eventually([&] { return screenText().find("Alt-Q Quit") != std::string::npos; }))
        << "vlxi did not start: " << screenText();
    if (GetParam().how == Multiplexing::tmuxStock) {
        press("alt+b");
        EXPECT_TRUE(eventually([&] {
            return screenText().find("XTerm*metaSendsEscape: true (F12: blackout)") !=
                   std::string::npos;
        })) << screenText();
        EXPECT_EQ(title().find("BLACKOUT"), std::string::npos) << "Alt+B arrived after all";
        press("F12");
        EXPECT_TRUE(eventually([&] { return title().find("BLACKOUT") != std::string::npos; }))
            << "F12 gave no blackout; the title is \"" << title() << "\"";
        press("ctrl+c");
        ASSERT_TRUE(eventually([&] { return !status().empty(); })) << "vlxi did not end";
        EXPECT_EQ(status(), std::to_string(128 + SIGINT));
        return;
    }
    // tmux drops what it hands on while its terminal is behind with the first frames: vlxi asks
    // again 1 s and 3 s after the start, and the first Alt key comes after that.
    if (GetParam().how == Multiplexing::tmuxPassingThrough) std::this_thread::sleep_for(3500ms);
    press("alt+b");
    EXPECT_TRUE(eventually([&] { return title().find("BLACKOUT") != std::string::npos; }))
        << "Alt+B gave no blackout; the title is \"" << title() << "\"; " << screenText();
    press("F12");
    EXPECT_TRUE(eventually([&] { return title().find("BLACKOUT") == std::string::npos; }))
        << "F12 did not end the blackout";
    press("alt+q");
    ASSERT_TRUE(eventually([&] { return !status().empty(); })) << "Alt+Q did not end vlxi";
    EXPECT_EQ(status(), "0");
}

INSTANTIATE_TEST_SUITE_P(InAStockXterm, Multiplexed,
                         ::testing::Values(MultiplexerCase{"Screen", Multiplexing::screen},
                                           MultiplexerCase{"TmuxPassingThrough",
                                                           Multiplexing::tmuxPassingThrough},
                                           MultiplexerCase{"TmuxStock", Multiplexing::tmuxStock}),
                         [](const auto& info) { return std::string(info.param.name); });

// The shell step run in st or urxvt: it sets the user's own title, as a shell's prompt does, then
// runs vlxi with its OSC remote on. It reports in `report` like the xterm's step: "before",
// "pid", "status", "suspended" (then it waits for the test to make `resume` before fg) and
// "after", each once the terminal has answered a cursor position report, so that it has taken
// all that was written before. The
// window stays open after that, for the title to be read.
constexpr const char* ownTitleStep = R"step(#!/bin/bash
set -m
sync() {
    local saved answer
    saved=$(stty -g)
    stty raw -echo min 0 time 30
    printf '\e[6n' > /dev/tty
    IFS= read -r -d R answer < /dev/tty
    stty "$saved"
}
printf '\e]2;%s\a' "$TITLE"
sync
echo "before 1" >> report
( echo "pid $BASHPID" >> report; exec "$VLXI" /SIM "/OSC=$OSC_PORT" )
status=$?
if [ $status = 148 ]; then
    sync
    echo "suspended 1" >> report
    while [ ! -e resume ]; do sleep 0.05; done
    fg
    status=$?
fi
echo "status $status" >> report
sync
echo "after 1" >> report
exec sleep 120
)step";

// Writes the screen's rows to $HOME/screen.txt ten times a second: what urxvt shows, for the test
// to read (urxvt's own extensions, the scrollback search among them, stay loaded as they are).
constexpr const char* screenDumpExtension = R"perl(#! perl
sub on_start {
    my ($self) = @_;
    $self->{timer} = urxvt::timer->new->interval(0.1)->cb(sub {
        open my $out, '>:utf8', "$ENV{HOME}/screen.new" or return;
        print $out $self->ROW_t($_), "\n" for 0 .. $self->nrow - 1;
        close $out;
        rename "$ENV{HOME}/screen.new", "$ENV{HOME}/screen.txt";
    });
    ()
}
)perl";

constexpr const char* ownTitle = "my own title";

struct OwnTitleCase {
    const char* name;
    const char* terminal;     // stterm (Debian's st) or urxvt, as installed
    const char* blackoutKey;  // as xdotool names it
    WayOut way;
    int status;
};

void PrintTo(const OwnTitleCase& c, std::ostream* out) {
    *out << c.name;
}

class OwnTitle : public OnXServer, public ::testing::WithParamInterface<OwnTitleCase> {
  protected:
    void SetUp() override {
        startXServer({"Xvfb", GetParam().terminal, "xdotool"}, "vlxi-title");
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(directory_ / "step.sh") << ownTitleStep;
        std::ofstream(directory_ / "screendump") << screenDumpExtension;
        uint16_t port = freeUdpPort();
        client_ = std::make_unique<OscClient>(port);
        terminal_ = fork();
        if (terminal_ == 0) {
            becomeStockTerminal();
            setenv("OSC_PORT", std::to_string(port).c_str(), 1);
            setenv("TITLE", ownTitle, 1);
            std::string program = findProgram(GetParam().terminal);
            if (urxvt())
                execl(program.c_str(), program.c_str(), "-geometry", "80x25", "-perl-lib",
                      directory_.c_str(), "-pe", "screendump", "-e", "/bin/bash", "step.sh",
                      static_cast<char*>(nullptr));
            else
                execl(program.c_str(), program.c_str(), "-g", "80x25", "-e", "/bin/bash", "step.sh",
                      static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    bool urxvt() const { return std::string_view(GetParam().terminal) == "urxvt"; }
    std::string title() { return windowTitle(); }

    // The newest blackout feedback ("0" or "1"), subscribing until vlxi answers.
    std::string blackout() {
        if (client_->log.empty()) client_->subscribe();
        client_->pump();
        auto it = client_->latest.find("/vlxi/out/blackout");
        return it == client_->latest.end() || it->second.empty() ? "" : it->second[0];
    }
    // A process's state as /proc has it: 'S' sleeping, 'T' stopped.
    static char processState(const std::string& pid) {
        std::string stat = outputOf("cat /proc/" + pid + "/stat");
        size_t end = stat.rfind(") ");
        return end == std::string::npos ? '?' : stat[end + 2];
    }
    bool blackoutIs(const char* value) {
        return eventually([&] { return blackout() == value; });
    }

    std::unique_ptr<OscClient> client_;
};

TEST_P(OwnTitle, StandsThroughTheShowAndAfterEveryWayOut) {
    const OwnTitleCase& c = GetParam();
    ASSERT_TRUE(blackoutIs("0")) << "vlxi never answered over OSC; " << state();
    if (urxvt()) {
        EXPECT_TRUE(eventually([&] {
            return fileText("screen.txt")
                       .find(
                           "urxvt takes Alt+S: URxvt.perl-ext-common: "
                           "default,-searchable-scrollback") != std::string::npos;
        })) << "no urxvt notice on the screen: ["
            << fileText("screen.txt") << "]";
    }
    EXPECT_EQ(title(), ownTitle) << "while the show runs";

    press(c.blackoutKey);
    ASSERT_TRUE(blackoutIs("1")) << c.blackoutKey << " gave no blackout; " << state();
    // A frame or two for a title to be written, were one written at all.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(title(), ownTitle) << "in blackout";

    if (c.way != WayOut::suspendThenAltQ) {
        endAtOnce(c.way);
    } else {
        press("ctrl+z");
        ASSERT_TRUE(eventually([&] { return reported("suspended"); }))
            << "never suspended; " << state();
        EXPECT_EQ(title(), ownTitle) << "while suspended";
        std::ofstream(directory_ / "resume") << "\n";
        // Taken again on the way back (running, no longer stopped): the blackout key ends
        // the blackout.
        ASSERT_TRUE(eventually([&] { return processState(report()["pid"]) == 'S'; }))
            << "not running again after fg; " << state();
        press(c.blackoutKey);
        ASSERT_TRUE(blackoutIs("0")) << "the blackout key after fg did nothing; " << state();
        press("alt+q");
    }
    ASSERT_TRUE(eventually([&] { return reported("after"); })) << "vlxi did not end; " << state();
    EXPECT_EQ(report()["status"], std::to_string(c.status));
    std::this_thread::sleep_for(100ms);  // the terminal's own X requests on their way
    EXPECT_EQ(title(), ownTitle) << "after the way out";
}

INSTANTIATE_TEST_SUITE_P(
    StAndUrxvt, OwnTitle,
    ::testing::Values(OwnTitleCase{"StAltQ", "stterm", "alt+b", WayOut::altQ, 0},
                      OwnTitleCase{"StCtrlC", "stterm", "alt+b", WayOut::ctrlC, 128 + SIGINT},
                      OwnTitleCase{"StSigterm", "stterm", "F12", WayOut::sigterm, 128 + SIGTERM},
                      OwnTitleCase{"StFatal", "stterm", "alt+b", WayOut::fatal, 128 + SIGABRT},
                      OwnTitleCase{"StSuspendAndResume", "stterm", "alt+b", WayOut::suspendThenAltQ,
                                   0},
                      OwnTitleCase{"UrxvtStockAltQ", "urxvt", "F12", WayOut::altQ, 0}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
