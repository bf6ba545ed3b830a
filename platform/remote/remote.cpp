// The remote command queue: a short lock around a ring of codes, each marked as a key's or a
// command's. Only remote threads and the foreground take it, never the tick thread.
#include "platform/remote/remote.h"

#include <atomic>
#include <mutex>

#include "platform/keyboard.h"
#include "platform/remote/remote_commands.h"

namespace {
// What each queued code is: a key's, or the first or a later code of a command.
enum : uint8_t { keyCode, commandStart, commandCode };

std::mutex lock;
uint8_t codes[remoteQueueCapacity];
uint8_t kinds[remoteQueueCapacity];
int head = 0;  // next to take
int size = 0;
std::atomic<int> waiting{0};
std::atomic<void (*)()> wakeup{nullptr};
std::atomic<bool> welcome{false};
std::atomic<bool> away{false};  // waits outside its loop with nothing left to read
std::atomic<uint32_t> refused{0};
std::atomic<bool> filesAllowed{false};
void (*takeHook)() = nullptr;  // foreground only

// The arrival times of the taps posted and not yet taken, oldest first (under the lock).
constexpr int tapStampsCapacity = remoteQueueCapacity / 2;
int64_t tapStamps[tapStampsCapacity];
int tapStampsHead = 0;
int tapStampsSize = 0;

uint8_t codeAt(int n) {
    return codes[(head + n) % remoteQueueCapacity];
}
uint8_t kindAt(int n) {
    return kinds[(head + n) % remoteQueueCapacity];
}

// Codes from head on that make whole keys (no command among them), at most room of them.
int wholeKeys(int room) {
    int n = 0;
    while (n < size && kindAt(n) == keyCode) {
        int length = codeAt(n) == 0 ? 2 : 1;
        if (n + length > size || n + length > room) break;
        n += length;
    }
    return n;
}

// The codes of the command at head.
int commandLength() {
    int n = 1;
    while (n < size && kindAt(n) == commandCode) ++n;
    return n;
}

void drop(int n) {
    head = (head + n) % remoteQueueCapacity;
    size -= n;
}

// Whole keys, each marked as a remote's: an extended key's 0 goes in with its scan code.
void move(int n) {
    for (int i = 0; i < n; ++i) {
        if (codeAt(i) == 0 && i + 1 < n) {
            pushRemoteKeyCode(0);
            pushRemoteKeyCode(codeAt(++i));
        } else {
            pushRemoteKeyCode(codeAt(i));
        }
    }
    drop(n);
}

std::atomic<bool> darkAhead{false};

bool post(const uint8_t* keys, int count, bool command, const int64_t* tapStamp = nullptr) {
    if (count <= 0) return true;
    {
        std::lock_guard<std::mutex> held(lock);
        if (size + count > remoteQueueCapacity) return false;
        if (tapStamp) {
            // Codes leave the queue before their stamps are taken: a tap without room for its
            // stamp is refused as a full queue is, so that every stamp stays with its codes.
            if (tapStampsSize == tapStampsCapacity) return false;
            tapStamps[(tapStampsHead + tapStampsSize++) % tapStampsCapacity] = *tapStamp;
        }
        for (int i = 0; i < count; ++i) {
            int at = (head + size + i) % remoteQueueCapacity;
            codes[at] = keys[i];
            kinds[at] = !command ? keyCode : i == 0 ? commandStart : commandCode;
        }
        size += count;
        waiting.store(size, std::memory_order_relaxed);
    }
    if (count == 2 && keys[0] == 0 && (keys[1] == remoteBlackoutOn || keys[1] == remoteBlackoutOff))
        darkAhead.store(keys[1] == remoteBlackoutOn, std::memory_order_relaxed);
    if (void (*wake)() = wakeup.load(std::memory_order_relaxed)) wake();
    return true;
}
}  // namespace

bool remoteDarkAhead() {
    return darkAhead.load(std::memory_order_relaxed);
}

void clearRemoteDarkAhead() {
    darkAhead.store(false, std::memory_order_relaxed);
}

bool postRemoteKeys(const uint8_t* keys, int count) {
    return post(keys, count, false);
}

bool postRemoteCommand(const uint8_t* keys, int count) {
    return post(keys, count, true);
}

void setRemoteCommandsWelcome(bool on) {
    welcome.store(on, std::memory_order_relaxed);
}

bool remoteCommandsCanAct() {
    return !away.load(std::memory_order_relaxed);
}

uint32_t remoteCommandsRefused() {
    return refused.load(std::memory_order_relaxed);
}

void countRemoteCommandRefused() {
    refused.fetch_add(1, std::memory_order_relaxed);
    // The foreground publishes the count at its next key test: wake it for that.
    if (void (*wake)() = wakeup.load(std::memory_order_relaxed)) wake();
}

void allowRemoteFileCommands(bool allowed) {
    filesAllowed.store(allowed, std::memory_order_relaxed);
}

bool remoteFileCommandRefused() {
    if (!lastKeyFromRemote() || filesAllowed.load(std::memory_order_relaxed)) return false;
    countRemoteCommandRefused();
    return true;
}

void setKeyTakeHook(void (*hook)()) {
    takeHook = hook;
}

bool postRemoteKey(uint8_t code) {
    return postRemoteKeys(&code, 1);
}

bool postRemoteExtendedKey(uint8_t scanCode) {
    uint8_t both[2] = {0, scanCode};
    return postRemoteKeys(both, 2);
}

bool postRemoteTap(uint8_t scanCode, int64_t arrivalNs) {
    uint8_t both[2] = {0, scanCode};
    return post(both, 2, false, &arrivalNs);
}

bool takeRemoteTapTime(int64_t& arrivalNs) {
    std::lock_guard<std::mutex> held(lock);
    if (tapStampsSize == 0) return false;
    arrivalNs = tapStamps[tapStampsHead];
    tapStampsHead = (tapStampsHead + 1) % tapStampsCapacity;
    --tapStampsSize;
    return arrivalNs != noArrival;
}

void takeRemoteKeys() {
    if (waiting.load(std::memory_order_relaxed) != 0) {
        std::lock_guard<std::mutex> held(lock);
        bool inLoop = welcome.load(std::memory_order_relaxed);
        while (size > 0) {
            if (kindAt(0) == keyCode) {
                int n = wholeKeys(keyBufferRoom() - typedKeysRoom);
                if (n == 0) break;
                move(n);
            } else {
                // What was taken before is read first (a command's own codes included).
                if (keysWaiting() != 0 || !nextCodeStartsKey()) break;
                if (inLoop) {  // alone: the loop's next read is this command
                    move(commandLength());
                    break;
                }
                drop(commandLength());
                countRemoteCommandRefused();
            }
        }
        waiting.store(size, std::memory_order_relaxed);
    }
    if (takeHook) takeHook();
    away.store(
        !welcome.load(std::memory_order_relaxed) && keysWaiting() == 0 && nextCodeStartsKey(),
        std::memory_order_relaxed);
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
    tapStampsHead = tapStampsSize = 0;
    waiting.store(0, std::memory_order_relaxed);
    welcome.store(false, std::memory_order_relaxed);
    away.store(false, std::memory_order_relaxed);
    refused.store(0, std::memory_order_relaxed);
    filesAllowed.store(false, std::memory_order_relaxed);
    darkAhead.store(false, std::memory_order_relaxed);
    takeHook = nullptr;
}
