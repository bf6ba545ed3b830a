// The published show status, behind a short lock: the foreground and the remote threads take it,
// the tick thread never does.
#include "platform/remote/show_status.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex lock;
ShowStatus current;
std::atomic<uint32_t> version{0};
}  // namespace

void publishShowStatus(const ShowStatus& status) {
    std::lock_guard<std::mutex> held(lock);
    if (status == current) return;
    current = status;
    current.activeName[sizeof current.activeName - 1] = '\0';
    for (char(&name)[16] : current.slotNames) name[sizeof name - 1] = '\0';
    version.fetch_add(1, std::memory_order_relaxed);
}

ShowStatus readShowStatus() {
    std::lock_guard<std::mutex> held(lock);
    return current;
}

uint32_t showStatusVersion() {
    return version.load(std::memory_order_relaxed);
}

void resetShowStatus() {
    std::lock_guard<std::mutex> held(lock);
    current = ShowStatus{};
    version.store(0, std::memory_order_relaxed);
}
