// The window title: what the show says about itself where the 80 x 25 screen has no room (the DMX
// connection, a tapped tempo, blackout). Rendered from the show's snapshot, with no host library,
// so the unit tests read it; the terminal takes the snapshot and writes the title between frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/remote/show_status.h"

// The title the window should carry, NUL-terminated and cut to `size`; an empty text when there
// is nothing to say (the user's own title stays then).
void composeWindowTitle(const ShowSnapshot& show, char* title, size_t size);

// Where the terminal has no title, the message line tells the Link part instead: the title's own
// words ("Link 120.0 BPM, 1 peer"), "Link off" once it was on; empty before Link was ever on.
void composeLinkNotice(const ShowStatus& status, char* text, size_t size);

// While Link is on and no peer shows up for linkHintAfterNs, the message line says once how
// peers are found (linkPeersHintText); again only after Link was off or a peer came.
constexpr int64_t linkHintAfterNs = 5'000'000'000;
extern const char linkPeersHintText[];
struct LinkHint {
    int64_t aloneSince = 0;  // 0: Link off or a peer there
    bool told = false;
};
// True when the hint is due at `now` (once).
bool linkHintDue(LinkHint& hint, const ShowStatus& status, int64_t now);
