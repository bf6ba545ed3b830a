// The window title: what the show says about itself where the 80 x 25 screen has no room (the DMX
// link, a tapped tempo, blackout). Composed from what it is given, with no host library, so the
// unit tests read it; the terminal gathers the inputs and writes the title between frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/remote/dmx_connection.h"
#include "platform/remote/show_status.h"

struct WindowTitleInputs {
    ShowStatus show;
    DmxConnection dmxConnection = DmxConnection::off;
    uint16_t dmxUniverse = 0;
};

// The title the window should carry, NUL-terminated and cut to `size`; an empty text when there
// is nothing to say (the user's own title stays then).
void composeWindowTitle(const WindowTitleInputs& inputs, char* title, size_t size);
