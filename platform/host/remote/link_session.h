// The host's Link session: set up by the host words, ended on the way out (after the timer
// thread, its real-time reader, has stopped).
#pragma once

void setLinkWantedAtStart(bool wanted, bool lead);  // /LINK, /LINK=LEAD
void setLampLag(int milliseconds);                  // /LAMPLAG=MS
void setSlotLaunch(int launch);                     // /LAUNCH=BEAT, BAR, PHASE: 0, 1, 2
void setLinkStopAction(int action);                 // /LINK=SYNC 1, /LINK=HOLD 2; 0 not followed
void endLinkSession();
