// Listening to the music: the key that switches it, the heard beat's state for the operator,
// and the heard tempo proposed to a Link session that is on as well.
//
// Listening itself runs on a thread of the platform's (platform/heard_beat.h). While its beat is
// locked or held, the heard beat is the beat timeline's source and the steps follow it
// (engine/beat_steps.h), and a Link session that is on follows the heard tempo; without a heard
// beat a Link session leads, and with neither the timer plays on at the heard beat's last step
// period (as a tapped tempo), not at the rate from before.
#pragma once

#include <cstdint>

struct ShowStatus;

constexpr int32_t heardTempoProposalCentiBpm = 5;  // a heard tempo this far from Link's is proposed
// The message line's word that the input is back after a problem it told.
constexpr const char* listeningBackNotice = "The audio input is back: listening again";

void toggleListening();         // the listening key (Alt+A)
void listeningTap(int64_t ns);  // Space while listening: the tap goes to the listener as well
// Every pass of the main loop: the input's problems go to the message line, and a Link session
// follows the heard tempo.
void followListening();
// At every key test, wherever the foreground waits: the heard beat leads the steps or hands them
// back, and the status says what is heard.
void shareListenStatus(ShowStatus& status);
void resetListening();  // tests
