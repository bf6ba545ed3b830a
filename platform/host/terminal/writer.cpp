// The terminal writer: everything written to the terminal leaves through here, and never makes
// the foreground wait for a terminal that does not read (its output stopped with Scroll Lock or
// tcflow, a terminal emulator that hangs, an ssh link that stalls).
//
// ncurses sets the terminal's modes on its own descriptor while it starts; from then on that
// descriptor is a pipe, so what ncurses (and the title, the Alt key mode) writes lands in the
// pipe at once. The writer moves it from the pipe to the terminal through a descriptor of its
// own that never blocks. Bytes the terminal cannot take yet wait here, in order and whole, so the
// terminal always gets complete sequences; meanwhile no new frame is made (the frame is dropped,
// the change stays owed), and once the terminal has taken everything the next frame is drawn
// from what it then shows. Should the waiting bytes pass their bound, they are given up and the
// screen is drawn whole again when the terminal drains.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "terminal.h"

namespace tty {
namespace {
constexpr size_t waitingBound = 256 * 1024;  // dozens of whole frames
constexpr int pipeBytes = 1024 * 1024;       // more than ncurses writes at once, by far

int pipeRead = -1;
int writerFd = -1;  // the terminal, opened anew: its own file status, never blocking
std::string waiting;
size_t waitingFrom = 0;
bool givenUp = false;  // bytes were dropped: the next frame is whole
bool gone = false;     // the terminal went away: nothing more is written

void takeFromPipe() {
    char buffer[16384];
    for (;;) {
        ssize_t n = read(pipeRead, buffer, sizeof buffer);
        if (n > 0) {
            if (!gone) waiting.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (waiting.size() - waitingFrom > waitingBound) {
        waiting.clear();
        waitingFrom = 0;
        givenUp = true;
    }
}

void giveToTerminal() {
    while (waitingFrom < waiting.size()) {
        ssize_t n = write(writerFd, waiting.data() + waitingFrom, waiting.size() - waitingFrom);
        if (n > 0) {
            waitingFrom += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        gone = true;  // hung up, or any error no retry mends
        break;
    }
    waiting.clear();
    waitingFrom = 0;
}
}  // namespace

bool startWriter(int cursesFd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", cursesFd);
    writerFd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (writerFd < 0) return false;  // ncurses writes to the terminal itself, as it can
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        close(writerFd);
        writerFd = -1;
        return false;
    }
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    fcntl(ends[1], F_SETPIPE_SZ, pipeBytes);
    std::fflush(terminal.output);
    dup2(ends[1], cursesFd);  // ncurses' descriptor keeps its number and becomes the pipe
    close(ends[1]);
    pipeRead = ends[0];
    waiting.clear();
    waitingFrom = 0;
    givenUp = gone = false;
    return true;
}

void pumpOutput() {
    if (writerFd < 0) return;
    std::fflush(terminal.output);
    takeFromPipe();
    if (!gone) giveToTerminal();
}

bool outputWaiting() {
    return writerFd >= 0 && waitingFrom < waiting.size();
}

bool takeOutputGivenUp() {
    if (!givenUp || outputWaiting()) return false;
    givenUp = false;
    return true;
}

int writerDescriptor() {
    return writerFd;
}

void flushOutput(int boundMs) {
    if (writerFd < 0) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (pumpOutput(); outputWaiting(); pumpOutput()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return;
        pollfd out{writerFd, POLLOUT, 0};
        poll(&out, 1, static_cast<int>(left));
    }
}

void writeToTerminal(const std::string& bytes, int boundMs) {
    if (writerFd < 0) {
        writeAll(fileno(terminal.output), bytes);
        return;
    }
    if (!gone) waiting += bytes;
    flushOutput(boundMs);
}

void endWriter() {
    if (pipeRead >= 0) close(pipeRead);
    if (writerFd >= 0) close(writerFd);
    pipeRead = writerFd = -1;
    waiting.clear();
    waitingFrom = 0;
}
}  // namespace tty
