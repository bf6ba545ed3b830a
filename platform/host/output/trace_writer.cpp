// The trace writer: a thread that empties the trace ring into the file.
#include "trace_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/device/trace.h"
#include "platform/sync/signal_block.h"

namespace {
std::thread writer;
int traceFd = -1;
std::atomic<bool> closing{false};
std::mutex wakeMutex;  // only the writer and closeTrace take it, never the producer
std::condition_variable wake;

// Owned by the writer thread while it runs; read by closeTrace after the join.
uint64_t bytesWritten = 0;
uint64_t bytesLost = 0;
int firstError = 0;

// How long the writer sleeps when the ring is empty: a few kilobytes at the fastest rate.
constexpr auto idleWait = std::chrono::milliseconds(5);
constexpr size_t chunkBytes = 64 * 1024;

void writeOut(const uint8_t* bytes, size_t count) {
    if (firstError != 0) {
        bytesLost += count;
        return;
    }
    while (count > 0) {
        ssize_t done = write(traceFd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            firstError = done < 0 ? errno : EIO;
            bytesLost += count;
            return;
        }
        bytesWritten += static_cast<uint64_t>(done);
        bytes += done;
        count -= static_cast<size_t>(done);
    }
}

void drain() {
    static uint8_t chunk[chunkBytes];
    for (;;) {
        // Read the flag before draining: once it is set the producer has stopped, so one more
        // full drain takes the last byte.
        bool last = closing.load(std::memory_order_acquire);
        size_t count;
        while ((count = traceRing.pop(chunk, sizeof chunk)) > 0) writeOut(chunk, count);
        if (last) return;
        std::unique_lock<std::mutex> lock(wakeMutex);
        wake.wait_for(lock, idleWait, [] { return closing.load(std::memory_order_acquire); });
    }
}
}  // namespace

bool openTrace(const std::string& path, std::string* reason) {
    if (traceFd >= 0) closeTrace();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    traceRing.reset();
    bytesWritten = 0;
    bytesLost = 0;
    firstError = 0;
    closing.store(false, std::memory_order_relaxed);
    try {
        SignalsBlockedWhileStarting blocked;
        writer = std::thread(drain);
    } catch (const std::system_error& e) {
        close(fd);
        if (reason) *reason = std::string("cannot start the trace writer: ") + e.what();
        return false;
    }
    traceFd = fd;
    return true;
}

bool traceOpen() {
    return traceFd >= 0;
}

TraceResult closeTrace() {
    if (traceFd < 0) return TraceResult{0, 0, 0, 0};
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        closing.store(true, std::memory_order_release);
    }
    wake.notify_one();
    writer.join();
    if (close(traceFd) != 0 && firstError == 0) firstError = errno;
    traceFd = -1;
    return TraceResult{bytesWritten, traceRing.dropped(), bytesLost, firstError};
}
