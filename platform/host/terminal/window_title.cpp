// The window title's text: "vlxi: " and its parts, ", " between them.
#include "window_title.h"

#include <cstdio>
#include <cstring>

#include "platform/remote/heard_words.h"

namespace {
// "DMX universe U connected" and the like; nothing without DMX output. Returns the length written.
int dmxTitlePart(char* text, size_t size, DmxConnection link, uint16_t universe) {
    const char* state = dmxConnectionWords(link).titleText;
    if (state == nullptr) return 0;
    int length = std::snprintf(text, size, "DMX universe %u %s", universe, state);
    return length < 0 ? 0 : length;
}

// "120.0 BPM" while a tapped tempo plays, "120.0 BPM, taps 96%" once three taps or more say how
// well they agree; nothing otherwise.
int tempoTitlePart(char* text, size_t size, const ShowStatus& status) {
    if (status.tempoCentiBpm == 0) return 0;
    uint32_t tenths = (status.tempoCentiBpm + 5) / 10;
    int length = status.tapConfidence == 0
                     ? std::snprintf(text, size, "%u.%u BPM", tenths / 10, tenths % 10)
                     : std::snprintf(text, size, "%u.%u BPM, taps %u%%", tenths / 10, tenths % 10,
                                     status.tapConfidence);
    return length < 0 ? 0 : length;
}

// "Link 120.0 BPM, 2 peers" while the steps follow a Link session; when the last peer left,
// "Link 120.0 BPM, last peer left, tempo kept"; "Link, 0 peers" while Link is on and no session
// has been found to follow. Nothing while Link is off.
int linkTitlePart(char* text, size_t size, const ShowStatus& status) {
    if (!status.linkOn) return 0;
    uint32_t tenths = (status.linkTempoCentiBpm + 5) / 10;
    char peers[48];
    if (status.linkPeersLost)
        std::snprintf(peers, sizeof peers, "last peer left, tempo kept");
    else
        std::snprintf(peers, sizeof peers, "%u peer%s", status.linkPeers,
                      status.linkPeers == 1 ? "" : "s");
    if (status.lightsOffsetMs != 0) {
        size_t used = std::strlen(peers);
        std::snprintf(peers + used, sizeof peers - used, ", lights %+d ms", status.lightsOffsetMs);
    }
    int length = status.linkTempoCentiBpm == 0 ? std::snprintf(text, size, "Link, %s", peers)
                                               : std::snprintf(text, size, "Link %u.%u BPM, %s",
                                                               tenths / 10, tenths % 10, peers);
    return length < 0 ? 0 : length;
}

// While listening: "heard 128.0 BPM, 87% sure, -12 dB", "heard 128.0 BPM held, 29 bars left,
// -40 dB", "heard beat lost, tempo kept, -30 dB", "listening, -18 dB", "listening, no signal",
// "listening, no input"; ", clipping" after the level while the input clips. Nothing otherwise.
int listenTitlePart(char* text, size_t size, const ShowStatus& s) {
    if (!s.listenOn) return 0;
    uint32_t tenths = (s.heardCentiBpm + 5) / 10;
    char level[24];
    std::snprintf(level, sizeof level, "%d dB%s", s.heardLevelDb,
                  s.heardClipping ? ", clipping" : "");
    int length = 0;
    switch (static_cast<HeardState>(s.heardState)) {
        case HeardState::locked:
            length = std::snprintf(text, size, "heard %u.%u BPM, %u%% sure, %s", tenths / 10,
                                   tenths % 10, s.heardConfidence, level);
            break;
        case HeardState::holding:
            length =
                std::snprintf(text, size, "heard %u.%u BPM held, %u bar%s left, %s", tenths / 10,
                              tenths % 10, s.heardBarsLeft, s.heardBarsLeft == 1 ? "" : "s", level);
            break;
        case HeardState::lost:
            length = std::snprintf(text, size, "heard beat lost, tempo kept, %s", level);
            break;
        case HeardState::listening:
            length = std::snprintf(text, size, "listening, %s", level);
            break;
        default:
            length = std::snprintf(text, size, "listening, %s", heardStateWord(s.heardState));
            break;
    }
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

const char linkPeersHintText[] =
    "No Link peers: they are found by multicast on UDP 20808; is it blocked here?";

void composeLinkNotice(const ShowStatus& status, char* text, size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    if (status.linkOn)
        linkTitlePart(text, size, status);
    else if (status.linkUsed)
        std::snprintf(text, size, "Link off");
}

bool linkHintDue(LinkHint& hint, const ShowStatus& status, int64_t now) {
    bool alone = status.linkOn && status.linkPeers == 0 && !status.linkPeersLost;
    if (!alone) {
        hint = LinkHint{};
        return false;
    }
    if (hint.aloneSince == 0) hint.aloneSince = now;
    if (hint.told || now - hint.aloneSince < linkHintAfterNs) return false;
    hint.told = true;
    return true;
}

void composeWindowTitle(const ShowSnapshot& show, char* title, size_t size) {
    if (size == 0) return;
    title[0] = '\0';
    char part[64];
    if (dmxTitlePart(part, sizeof part, show.dmxConnection, show.dmxUniverse) > 0)
        appendPart(title, size, part);
    if (tempoTitlePart(part, sizeof part, show.status) > 0) appendPart(title, size, part);
    if (linkTitlePart(part, sizeof part, show.status) > 0) appendPart(title, size, part);
    if (listenTitlePart(part, sizeof part, show.status) > 0) appendPart(title, size, part);
    if (blackoutTitlePart(part, sizeof part, show.status) > 0) appendPart(title, size, part);
}
