// The DMX connection's state and its words: one row per state with the word the page is sent and
// the window title's text. The DMX sender sets the state;
// the page and the title only read this table.
#pragma once

#include <cstdint>

enum class DmxConnection : uint8_t {
    off,           // no DMX output asked for
    waiting,       // asked for, olad not reached (yet, or any more)
    noOutputPort,  // olad takes the frames, but no output port is patched to the universe
    connected,     // olad takes the frames and has an output port for them
    notAnswering,  // connected, but olad has left a frame or a question unanswered for seconds
};

struct DmxConnectionWords {
    DmxConnection state;
    const char* pageWord;   // the first item of the page's "dmx" field
    const char* titleText;  // after "DMX universe U " in the title; nullptr: no title part
};

inline constexpr DmxConnectionWords dmxConnectionTable[] = {
    {DmxConnection::off, "off", nullptr},
    {DmxConnection::waiting, "waiting", "waiting for olad"},
    {DmxConnection::connected, "connected", "connected"},
    {DmxConnection::noOutputPort, "no output port", "has no output port"},
    {DmxConnection::notAnswering, "olad not answering", "olad not answering"},
};

// The row of a state; an unknown value reads as off.
constexpr const DmxConnectionWords& dmxConnectionWords(DmxConnection state) {
    for (const DmxConnectionWords& row : dmxConnectionTable)
        if (row.state == state) return row;
    return dmxConnectionTable[0];
}
