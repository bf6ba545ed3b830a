// What the console knows of the web page's sign-ins, and what it may ask of them, between the
// web server's thread and the foreground: a list of the signed-in sessions the server publishes,
// the ending of one by its number, and a one-time sign-in link. Behind a short lock, never taken
// by the tick thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SignedInPage {
    uint32_t number;   // how the console names the session
    char address[48];  // where it signed in from (NUL-terminated)
    uint32_t minutes;  // since it signed in
    uint8_t pages;     // pages open with it now
};
constexpr int signedInListMax = 64;

// The web server's thread: the sessions as they are now.
void publishSignedIn(const SignedInPage* pages, int count);
// The foreground: up to `max` of them, oldest first; how many were copied. None without a web
// page with a secret.
int readSignedIn(SignedInPage* pages, int max);

// The web server says how it ends a session and makes a link (on its own thread); nullptr when
// it stops.
struct WebConsoleHooks {
    void (*endSession)(uint32_t number);
    bool (*pairingLink)(std::string& link);  // a fresh one-time link, false when none can be
};
void setWebConsoleHooks(const WebConsoleHooks* hooks);
// Whether the web page runs with a secret (its sessions are there to list).
bool webConsoleAvailable();
// The foreground: ends the session numbered `number` (its pages close at once).
void endSignedIn(uint32_t number);
// The foreground: a new one-time sign-in link, valid once for a minute; false (link empty)
// without a web page that wants a secret.
bool newPairingLink(std::string& link);
