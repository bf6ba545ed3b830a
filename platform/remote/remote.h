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
// Codes of the keyboard buffer that remote keys leave free, for keys typed meanwhile.
constexpr int typedKeysRoom = 32;

// Any thread. All of the codes or none (an extended key is 0 and its scan code, never split);
// false when the queue has no room for them.
bool postRemoteKeys(const uint8_t* codes, int count);
bool postRemoteKey(uint8_t code);
bool postRemoteExtendedKey(uint8_t scanCode);
// A tap, stamped with the time it arrived (the monotonic clock of clockNanoseconds), posted as
// its codes (0 and the tap's scan code): a tap's tempo is the tempo of its arrival, however late
// the foreground takes it. The stamps are kept in the order of posting, so the foreground takes
// each with its codes (takeRemoteTapTime); tap codes are posted only this way.
constexpr int64_t noArrival = INT64_MIN;  // a tap posted without its time
bool postRemoteTap(uint8_t scanCode, int64_t arrivalNs);
// Foreground, on taking a remote tap's codes: the time that tap arrived; false when none is kept
// or it was posted without one.
bool takeRemoteTapTime(int64_t& arrivalNs);

// A remote command that only the main loop can act on (play a slot, a lamp of manual mode, the
// rate...): it acts now or is refused, never queued for later. The poster asks first whether
// the foreground can take it (remoteCommandsCanAct); the foreground takes a command into the
// keyboard buffer only in its main loop, alone and behind nothing, so that the same pass reads it
// whole, and refuses one it meets waiting anywhere else (a prompt, a held message, the editor,
// the speed key's wait) with nothing left to read. Blackout and tap are posted as keys: they act
// wherever the foreground is.
bool postRemoteCommand(const uint8_t* codes, int count);
// Foreground: whether it is in its main loop now (set around the loop's key test and cleared
// where a command of the loop starts a wait of its own).
void setRemoteCommandsWelcome(bool welcome);
// Any thread: false while the foreground waits outside its loop with nothing left to read (as
// its last key test or read found it).
bool remoteCommandsCanAct();
uint32_t remoteCommandsRefused();  // any thread: commands refused so far

// The file commands of the main loop (open, save, rename, delete a pattern, open and save a
// program) are the operator's: a remote's key that would start one there is refused (and
// counted) unless the operator allowed it at start (/REMOTEFILES). A remote still types into a
// prompt the operator opened. A forged packet in an admitted device's name can play the show but
// not rewrite its files.
void allowRemoteFileCommands(bool allowed);  // at start
// Foreground, where the main loop is about to start a file command with the key just read:
// whether to refuse it, as it came from a remote (counted as refused when so).
bool remoteFileCommandRefused();
void countRemoteCommandRefused();  // any thread

// The panic path: a remote's blackout reaches the tick before the foreground takes its key. A
// post of "blackout on" darkens the tick's next frame at once (remoteDarkAhead), whatever the
// foreground is doing; "blackout off" takes that back. The foreground, taking a blackout key,
// makes it the show's own blackout and clears the word.
bool remoteDarkAhead();       // any thread (the tick reads it); relaxed, never waits
void clearRemoteDarkAhead();  // foreground

// Foreground: moves what is queued into the keyboard buffer, as far as whole keys fit there with
// typedKeysRoom left free, then lets the system look at the buffer (setKeyTakeHook). Every key
// test and read of the foreground comes here, so the hook sees every key before any wait takes it.
void takeRemoteKeys();
// The system's look at the keyboard buffer on each take (foreground); nullptr for none.
void setKeyTakeHook(void (*hook)());
bool remoteKeysWaiting();  // any thread
// The host sets how a post ends the foreground's wait; nullptr for none.
void setRemoteWakeup(void (*wake)());
void clearRemoteKeys();  // tests
