// The window title: what the show says about itself where the 80 x 25 screen has no room (the DMX
// link, a tapped tempo, blackout). Written by the terminal between frames.
#pragma once

#include <cstddef>

// The title the window should carry now, NUL-terminated; an empty text when there is nothing to
// say (the user's own title stays then).
void composeWindowTitle(char* title, size_t size);
