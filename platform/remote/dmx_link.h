// The DMX link's state and its words: one row per state with the code the page's view carries,
// the word the page is sent and the window title's text. The DMX sender sets the state; the
// page and the title only read this table.
#pragma once

#include <cstdint>

enum class DmxLink : uint8_t {
    off,           // no DMX output asked for
    waiting,       // asked for, olad not reached (yet, or any more)
    noOutputPort,  // olad takes the frames, but no output port is patched to the universe
    connected,     // olad takes the frames and has an output port for them
    notAnswering,  // connected, but olad has left a frame or a question unanswered for seconds
};

struct DmxLinkWords {
    DmxLink link;
    uint8_t pageCode;       // in the page's view (WebView::dmxLink)
    const char* pageWord;   // the first item of the page's "dmx" field
    const char* titleText;  // after "DMX universe U " in the title; nullptr: no title part
};

inline constexpr DmxLinkWords dmxLinkTable[] = {
    {DmxLink::off, 0, "off", nullptr},
    {DmxLink::waiting, 1, "waiting", "waiting for olad"},
    {DmxLink::connected, 2, "connected", "connected"},
    {DmxLink::noOutputPort, 3, "no output port", "has no output port"},
    {DmxLink::notAnswering, 4, "olad not answering", "olad not answering"},
};

// The row of a state; an unknown value reads as off.
constexpr const DmxLinkWords& dmxLinkWords(DmxLink link) {
    for (const DmxLinkWords& row : dmxLinkTable)
        if (row.link == link) return row;
    return dmxLinkTable[0];
}

// The row of a page code; an unknown code reads as off.
constexpr const DmxLinkWords& dmxLinkWordsOfCode(uint8_t pageCode) {
    for (const DmxLinkWords& row : dmxLinkTable)
        if (row.pageCode == pageCode) return row;
    return dmxLinkTable[0];
}
