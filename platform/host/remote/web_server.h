// The web remote: one page and a WebSocket, served by vlxi itself on a host thread of its own.
//
// The page shows the lamps as sent, the show status and the console; its buttons post the keys
// that the matching key presses would give (platform/remote/remote.h). The server never writes the
// system's records and never makes a tick wait.
#pragma once

#include <string>
#include <vector>

#include "platform/remote/web_protocol.h"

struct WebOptions {
    WebListen listen;
    std::string secret;  // empty: no sign-in (loopback only)
    std::string proxy;   // numeric: its connections open with the PROXY protocol ("" for none)
    std::vector<std::string> names;  // host names the page may be signed in under (/WEBNAME)
};

// Binds the address and starts the server's thread. False, with the reason for the user, when
// the address cannot be served (taken, not this machine's, no right to it).
bool startWebServer(const WebOptions& options, std::string& error);
// Closes every connection and ends the thread. Harmless when the server never started.
void stopWebServer();
