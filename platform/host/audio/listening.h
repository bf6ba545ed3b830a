// Listening on the host: set up by the host words (/LISTEN, /LISTEN=NAME, /LATENCY=MS), the
// input checked before the show starts, ended on the way out.
#pragma once

#include <string>

struct ListeningOptions {
    bool atStart = false;  // /LISTEN: listen from the start
    std::string input;     // a PulseAudio source, "jack" or "jack:PORT[,PORT]"; "" the default
    int latencyMs = 0;     // /LATENCY=MS
};

void setListeningOptions(const ListeningOptions& options);
// Whether the input can be opened now; else the reason and what to do, for the user.
bool checkListeningInput(std::string& error);
void endListening();  // stops the listening thread (it is left behind if its server hangs)
