// The host's notices for the message line: what the host has to tell while the show runs where
// the screen has no place for it (a change of the DMX connection on a terminal without a window
// title, a DMX start address that leaves lamps without a channel). Foreground only.
#pragma once

#include <cstddef>
#include <string_view>

// Replaces any notice not yet taken.
void postHostNotice(std::string_view text);
// The notice posted since the last take, NUL-terminated and cut to size; false when none.
bool takeHostNotice(char* text, size_t size);
