// The published show status, behind a short lock: the foreground and the remote threads take it,
// the tick thread never does. The snapshot adds the lamp state the tick published and the steps
// it played.
#include "platform/remote/show_status.h"

#include "platform/device/dmx.h"
#include "platform/step_count.h"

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

ShowSnapshot readShowSnapshot(DmxConnection connection, uint16_t universe) {
    ShowSnapshot show;
    show.status = readShowStatus();
    LampState lamps = readLampState();
    show.lampsKnown = lamps.sequence != 0;
    show.steps = stepsPlayed();
    show.left = lamps.units[1];
    show.right = lamps.units[2];
    show.dmxConnection = connection;
    show.dmxUniverse = universe;
    return show;
}
