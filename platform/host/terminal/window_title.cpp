// The window title's text, from the host's DMX link and the published show status.
#include "window_title.h"

#include <cstdio>
#include <cstring>

#include "platform/host/output/dmx_output.h"
#include "platform/remote/show_status.h"

namespace {
// "DMX universe U connected" and the like; nothing without DMX output. Returns the length written.
int dmxTitlePart(char* text, size_t size) {
    const char* state = dmxLinkWords(dmxLink()).titleText;
    if (state == nullptr) return 0;
    int length = std::snprintf(text, size, "DMX universe %u %s", dmxUniverse(), state);
    return length < 0 ? 0 : length;
}

// "120.0 BPM" while a tapped tempo plays; nothing otherwise.
int tempoTitlePart(char* text, size_t size, const ShowStatus& status) {
    if (status.tempoCentiBpm == 0) return 0;
    uint32_t tenths = (status.tempoCentiBpm + 5) / 10;
    int length = std::snprintf(text, size, "%u.%u BPM", tenths / 10, tenths % 10);
    return length < 0 ? 0 : length;
}

// "BLACKOUT" while blackout is on; nothing otherwise.
int blackoutTitlePart(char* text, size_t size, const ShowStatus& status) {
    if (!status.blackout) return 0;
    int length = std::snprintf(text, size, "BLACKOUT");
    return length < 0 ? 0 : length;
}

// Adds one part: "vlxi: " before the first, ", " between parts.
void appendPart(char* title, size_t size, const char* part) {
    size_t used = std::strlen(title);
    if (used + 1 >= size) return;
    std::snprintf(title + used, size - used, "%s%s", used == 0 ? "vlxi: " : ", ", part);
}
}  // namespace

void composeWindowTitle(char* title, size_t size) {
    if (size == 0) return;
    title[0] = '\0';
    ShowStatus status = readShowStatus();
    char part[64];
    if (dmxTitlePart(part, sizeof part) > 0) appendPart(title, size, part);
    if (tempoTitlePart(part, sizeof part, status) > 0) appendPart(title, size, part);
    if (blackoutTitlePart(part, sizeof part, status) > 0) appendPart(title, size, part);
}
