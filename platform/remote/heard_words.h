// The heard beat's states in words, one table for the window title, the message line, the OSC
// feedback and the page.
#pragma once

#include <cstdint>

#include "platform/heard_beat.h"

struct HeardStateWords {
    HeardState state;
    const char* word;  // the OSC feedback's and the page's word
};

inline constexpr HeardStateWords heardStateTable[] = {
    {HeardState::off, "off"},
    {HeardState::noInput, "no input"},
    {HeardState::noSignal, "no signal"},
    {HeardState::listening, "listening"},
    {HeardState::locked, "locked"},
    {HeardState::holding, "holding"},
    {HeardState::lost, "lost"},
};

constexpr const char* heardStateWord(uint8_t state) {
    for (const HeardStateWords& row : heardStateTable)
        if (static_cast<uint8_t>(row.state) == state) return row.word;
    return "off";
}
