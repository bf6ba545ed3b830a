// The OSC remote: a UDP server on a thread of its own that turns messages into the remotes'
// commands and sends feedback to the clients that subscribed (both ways of the address space are
// in platform/remote/osc_address_space.h).
//
// Feedback goes on change only and at most about 30 messages a second of each kind, from the lamp
// state the tick published and the show status the main loop published. A new subscriber gets all
// of them at once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/remote/osc_keys.h"

struct OscOptions {
    std::string address = "127.0.0.1";  // IPv4, dotted
    uint16_t port = 0;                  // 0: no OSC server
    std::string secret;                 // needed unless the address is a loopback one
    // Off loopback, with device keys (/OSCKEYS) every message must be signed by one of them, and
    // no hello is needed.
    OscDevices devices;
};

// Binds and starts the thread; false with the reason when the address cannot be listened on.
bool startOscServer(const OscOptions& options, std::string* reason);
void stopOscServer();
