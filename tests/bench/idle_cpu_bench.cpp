// Processor use of an idle vlxi: the real binary in a pseudo-terminal, measured from
// /proc/<pid>/stat over ten seconds at the start rate (factor 4) and at the fastest (factor 52).
// Not a test: it prints figures. Usage: vlxi_idle_bench [path-to-vlxi] [seconds]
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {
int master = -1;

double monotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Reads whatever the program draws, for the given time, so that it never blocks on output.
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

void send(const std::string& bytes) {
    if (write(master, bytes.data(), bytes.size()) < 0) std::perror("write");
}

// User plus system time of the process, in seconds.
double processorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

double measure(pid_t pid, double seconds) {
    double before = processorSeconds(pid);
    double start = monotonicSeconds();
    drain(seconds);
    return (processorSeconds(pid) - before) / (monotonicSeconds() - start) * 100.0;
}
}  // namespace

int main(int argc, char** argv) {
    // The program runs in a scratch directory: its path must not depend on ours.
    char* binary = realpath(argc > 1 ? argv[1] : "./vlxi", nullptr);
    if (!binary) {
        std::perror("vlxi_idle_bench: the program");
        return 2;
    }
    double seconds = argc > 2 ? std::atof(argv[2]) : 10.0;
    winsize size{25, 80, 0, 0};
    char scratch[] = "/tmp/vlxi-idle-XXXXXX";
    if (!mkdtemp(scratch)) return 1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(scratch) != 0) _exit(127);
        setenv("TERM", "xterm-256color", 1);
        execl(binary, binary, "/SIM", static_cast<char*>(nullptr));
        _exit(127);
    }
    drain(1.0);
    send("\x1b");  // dismisses "Program not found"
    drain(1.0);
    double atStart = measure(pid, seconds);
    send("\x1bs");  // Alt+S
    drain(0.2);
    send("d");
    drain(1.0);
    double atFastest = measure(pid, seconds);
    send("\x1bq");  // Alt+Q
    drain(1.0);
    int status = 0;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "vlxi_idle_bench: %s did not start\n", binary);
        return 2;
    }
    if (ended == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    std::printf(
        "idle processor use over %.0f s: factor 4 (delay 9): %.2f %% of one core; "
        "factor 52: %.2f %% of one core\n",
        seconds, atStart, atFastest);
    std::printf("targets: under 1 %% at factor 4 %s, under 5 %% at factor 52 %s\n",
                atStart < 1.0 ? "(met)" : "(MISSED)", atFastest < 5.0 ? "(met)" : "(MISSED)");
    rmdir(scratch);
    return atStart < 1.0 && atFastest < 5.0 ? 0 : 1;
}
