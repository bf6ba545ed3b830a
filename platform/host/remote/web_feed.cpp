// The web remote's feed: what the pages are shown, read from the running show when it moved, and
// the publisher timer that offers it to every open page about 30 times a second.
#include "platform/device/dmx.h"
#include "platform/host/output/dmx_output.h"
#include "platform/step_count.h"
#include "platform/textmem.h"
#include "web_server_parts.h"

namespace webserver {
namespace {
// What moves when the page would change (cheap to read, so an unchanged show costs nothing).
uint64_t showFingerprint() {
    uint64_t lamps = readLampState().sequence;
    return lamps ^ (uint64_t{stepsPlayed()} << 10) ^ (uint64_t{showStatusVersion()} << 20) ^
           (uint64_t{textChangeCount()} << 40) ^
           (uint64_t{static_cast<uint8_t>(dmxConnection())} << 62);
}

void publish(boost::system::error_code error) {
    if (error || server->pages.empty()) {
        server->publishing = false;
        return;
    }
    readCurrentView();
    server->current->clockMs = webClockMs();
    for (WebSocketSession* page : server->pages) offerUpdate(*page, *server->current);
    server->publisher.expires_after(publishPeriod);
    server->publisher.async_wait(publish);
}
}  // namespace

void readCurrentView() {
    uint64_t now = showFingerprint();
    if (now == server->seen) return;
    server->seen = now;
    readWebView(*server->current, readShowSnapshot(dmxConnection(), dmxUniverse()));
}

void startPublishing() {
    if (server->publishing) return;
    server->publishing = true;
    server->publisher.expires_after(publishPeriod);
    server->publisher.async_wait(publish);
}
}  // namespace webserver
