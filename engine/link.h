// The Ableton Link session as a source of the steps' beats: the Link key joins the session and has
// the steps follow its timeline (engine/beat_steps.h), and the session's state goes to the
// remotes and the title.
#pragma once

struct ShowStatus;

void switchLink(bool on);  // join or leave, from the next tick
void toggleLink();         // the Link key
bool linkOn();             // Link is on (the session leads the steps unless a heard beat does)
void shareLinkStatus(ShowStatus& status);
void resetLink();  // tests
