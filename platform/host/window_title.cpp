// The window title's text, from the host's DMX link and the published show status.
#include "window_title.h"

#include <cstdio>

#include "dmx_output.h"

void composeWindowTitle(char* title, size_t size) {
    if (size == 0) return;
    title[0] = '\0';
    DmxLink link = dmxLink();
    if (link == DmxLink::off) return;
    std::snprintf(title, size, "vlxi: DMX universe %u %s", dmxUniverse(),
                  link == DmxLink::connected ? "connected" : "waiting for olad");
}
