// The remote command queue: a short lock around a ring of codes. Only remote threads and the
// foreground take it, never the tick thread.
#include "platform/remote/remote.h"

#include <atomic>
#include <mutex>

#include "platform/keyboard.h"

namespace {
std::mutex lock;
uint8_t codes[remoteQueueCapacity];
int head = 0;  // next to take
int size = 0;
std::atomic<int> waiting{0};
std::atomic<void (*)()> wakeup{nullptr};

// Codes from head on that make whole keys, at most room of them.
int wholeKeys(int room) {
    int n = 0;
    while (n < size) {
        int length = codes[(head + n) % remoteQueueCapacity] == 0 ? 2 : 1;
        if (n + length > size || n + length > room) break;
        n += length;
    }
    return n;
}
}  // namespace

bool postRemoteKeys(const uint8_t* keys, int count) {
    if (count <= 0) return true;
    {
        std::lock_guard<std::mutex> held(lock);
        if (size + count > remoteQueueCapacity) return false;
        for (int i = 0; i < count; ++i) codes[(head + size + i) % remoteQueueCapacity] = keys[i];
        size += count;
        waiting.store(size, std::memory_order_relaxed);
    }
    if (void (*wake)() = wakeup.load(std::memory_order_relaxed)) wake();
    return true;
}

bool postRemoteKey(uint8_t code) {
    return postRemoteKeys(&code, 1);
}

bool postRemoteExtendedKey(uint8_t scanCode) {
    uint8_t both[2] = {0, scanCode};
    return postRemoteKeys(both, 2);
}

void takeRemoteKeys() {
    if (waiting.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> held(lock);
    int n = wholeKeys(keyBufferRoom());
    for (int i = 0; i < n; ++i) pushKeyCode(codes[(head + i) % remoteQueueCapacity]);
    head = (head + n) % remoteQueueCapacity;
    size -= n;
    waiting.store(size, std::memory_order_relaxed);
}

bool remoteKeysWaiting() {
    return waiting.load(std::memory_order_relaxed) > 0;
}

void setRemoteWakeup(void (*wake)()) {
    wakeup.store(wake, std::memory_order_relaxed);
}

void clearRemoteKeys() {
    std::lock_guard<std::mutex> held(lock);
    head = size = 0;
    waiting.store(0, std::memory_order_relaxed);
}
