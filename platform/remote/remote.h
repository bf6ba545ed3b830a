// Commands from the remotes (the OSC server, the web page), queued for the foreground as the key
// codes that the matching key would have produced.
//
// A remote thread posts codes; the foreground moves them into the keyboard buffer at its next key
// test, behind what was typed before. So a remote press and a key press are the same event, read
// by the same code, and a remote never writes the system's records. Posting never blocks for
// long and never waits for the foreground.
#pragma once

#include <cstdint>

constexpr int remoteQueueCapacity = 256;

// Any thread. All of the codes or none (an extended key is 0 and its scan code, never split);
// false when the queue has no room for them.
bool postRemoteKeys(const uint8_t* codes, int count);
bool postRemoteKey(uint8_t code);
bool postRemoteExtendedKey(uint8_t scanCode);
// Foreground: moves what is queued into the keyboard buffer, as far as whole keys fit there.
void takeRemoteKeys();
bool remoteKeysWaiting();  // any thread
// The host sets how a post ends the foreground's wait; nullptr for none.
void setRemoteWakeup(void (*wake)());
void clearRemoteKeys();  // tests
