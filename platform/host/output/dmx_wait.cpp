// The lamp state's waits: a futex on its word.
#include "dmx_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/device/dmx.h"

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain word");

namespace {
void futexWait(uint32_t expected, int64_t timeoutNs) {
    if (timeoutNs <= 0) return;
    timespec timeout{static_cast<time_t>(timeoutNs / 1000000000),
                     static_cast<long>(timeoutNs % 1000000000)};
    // Returns at once when the word is no longer the expected one; early returns (a signal, a
    // spurious wake) are the caller's loop's business.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&lampStateWord), FUTEX_WAIT_PRIVATE, expected,
            &timeout, nullptr, 0);
}
}  // namespace

void wakeLampStateWord() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&lampStateWord), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

uint32_t lampStateTicket() {
    return lampStateWord.load(std::memory_order_seq_cst);
}

bool waitForLampState(uint32_t ticket, int64_t timeoutNs) {
    lampStateWaiters.fetch_add(1, std::memory_order_seq_cst);
    futexWait(ticket, timeoutNs);
    lampStateWaiters.fetch_sub(1, std::memory_order_seq_cst);
    return lampStateWord.load(std::memory_order_seq_cst) != ticket;
}

void sleepUnlessWoken(uint32_t ticket, int64_t timeoutNs) {
    futexWait(ticket, timeoutNs);
}

void wakeLampStateWaiters() {
    lampStateWord.fetch_add(1, std::memory_order_seq_cst);
    wakeLampStateWord();
}
