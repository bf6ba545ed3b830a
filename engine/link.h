// The Ableton Link session as a source of the steps' beats: the Link key joins the session and has
// the steps follow its timeline (engine/beat_steps.h), and the session's state goes to the
// remotes and the title.
#pragma once

#include <cstdint>

struct ShowStatus;

void switchLink(bool on);  // join or leave, from the next tick
void toggleLink();         // the Link key
bool linkOn();             // Link is on (the session leads the steps unless a heard beat does)
// The play key (Alt+P), while the session's start and stop are followed (/LINK=SYNC, /LINK=HOLD):
// stops the session's transport, or starts it on the next bar; every peer that follows start and
// stop does the same. Otherwise it only says on the message line why it does nothing.
void toggleLinkPlay();
// Space under Link, at `now`: the tapped tempo is proposed to the session (vlxi leads). Alone,
// the taps' beat becomes the session's; with peers the session keeps its beat and the lights take
// the taps' phase (an offset of the lights alone).
void linkTap(int64_t now);
int lightsOffsetMilliseconds();  // the tapped phase offset of the lights, while Link is on
void shareLinkStatus(ShowStatus& status);
void resetLink();  // tests
