// The window title's text, from the host's DMX link and the published show status.
#include "window_title.h"

#include <cstdio>

#include "dmx_output.h"

namespace {
// "DMX universe U connected" and the like; nothing without DMX output. Returns the length written.
int dmxTitlePart(char* text, size_t size) {
    const char* state = nullptr;
    switch (dmxLink()) {
        case DmxLink::off:
            return 0;
        case DmxLink::waiting:
            state = "waiting for olad";
            break;
        case DmxLink::noOutputPort:
            state = "has no output port";
            break;
        case DmxLink::connected:
            state = "connected";
            break;
    }
    int length = std::snprintf(text, size, "DMX universe %u %s", dmxUniverse(), state);
    return length < 0 ? 0 : length;
}
}  // namespace

void composeWindowTitle(char* title, size_t size) {
    if (size == 0) return;
    title[0] = '\0';
    char dmx[64];
    if (dmxTitlePart(dmx, sizeof dmx) == 0) return;
    std::snprintf(title, size, "vlxi: %s", dmx);
}
