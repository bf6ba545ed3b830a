// What the benchmarks that run the system in a child share: the monotonic clock, the child on a
// pseudo-terminal of 80 x 25 in a scratch directory, the reading that keeps its output flowing,
// and a watcher of the port writes that notes when both groups have been sent dark.
#pragma once

#include <poll.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "engine/lamp_chain.h"
#include "platform/device/chain.h"

inline int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// forkpty on an 80 x 25 terminal: in the child (0 returned) the current directory is
// `directory` and TERM is xterm-256color; in the parent the child's pid, its side in *master.
inline pid_t forkOnPty(int* master, const char* directory) {
    winsize size{25, 80, 0, 0};
    pid_t pid = forkpty(master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (chdir(directory) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
    }
    return pid;
}

// Reads and drops what the child writes for that long (or until it closes its side).
inline void drainPty(int master, int milliseconds) {
    int64_t end = monotonicNs() + milliseconds * 1000000LL;
    char buffer[4096];
    do {
        pollfd fd{master, POLLIN, 0};
        int wait = static_cast<int>((end - monotonicNs()) / 1000000);
        if (poll(&fd, 1, std::max(wait, 0)) > 0 && read(master, buffer, sizeof buffer) <= 0) return;
    } while (monotonicNs() < end);
}

// Fed with every port write on the tick thread (a port tap): the chain model's frames, and
// whether the last two were a left and then a right frame, both dark.
struct DarkFrameWatcher {
    LampChain chain{};
    int lastLeft = -1;

    // True when the write completed a frame of the device's port, in *frame.
    bool feed(uint16_t port, uint8_t value, ChainFrame* frame) {
        if (port != devicePort) return false;
        return feedChain(chain, value, frame);
    }
    // After a completed frame: both groups dark now.
    bool dark(const ChainFrame& frame) {
        if (frame.address == 1) lastLeft = frame.lampByte;
        return frame.address == 2 && frame.lampByte == 0 && lastLeft == 0;
    }
};
