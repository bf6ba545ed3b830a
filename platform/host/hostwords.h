// The host's own words on the command line (/SIM, /TRACE=FILE, /LIST,
// /OLA[=U[,RATE][,HOLD][@START]], /OSC=[ADDR:]PORT, /WEB=[ADDR:]PORT, /WEBSECRET=FILE,
// /WEBPROXY=ADDR, /WEBNAME=NAME, /OSCKEYS=FILE, /REMOTEFILES, /LINK, /LISTEN[=INPUT],
// /LATENCY=MS), taken out before the program sees the rest. Matched without regard to case; a
// file name keeps its case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device/dmx_clock.h"
#include "platform/remote/web_protocol.h"

struct HostWords {
    bool simulateOnly = false;  // /SIM
    std::string traceFile;      // /TRACE=FILE
    bool listPorts = false;     // /LIST
    uint16_t dmxUniverse = 0;   // /OLA (universe 1) or /OLA=U (1 .. 65535); 0 = no DMX
    uint8_t dmxFramesPerSecond = dmxDefaultFramesPerSecond;  // /OLA=U,RATE (1 .. 44)
    uint16_t dmxStartChannel = 1;                            // /OLA=U@START (1 .. 512)
    bool dmxHoldLastLook = false;  // /OLA=U,HOLD: the DMX output ends on the last look, not dark
    std::string oscAddress = "127.0.0.1";  // /OSC=ADDR:PORT (IPv4); loopback for /OSC=PORT
    uint16_t oscPort = 0;                  // /OSC=PORT (1 .. 65535); 0 = no OSC server
    WebListen web;                         // /WEB=PORT or /WEB=ADDR:PORT; port 0 = no web page
    std::string webSecretFile;             // /WEBSECRET=FILE: the web secret is in that file
    std::string webProxy;  // /WEBPROXY=ADDR: connections from ADDR open with the PROXY protocol
    std::vector<std::string> webNames;  // /WEBNAME=NAME: names the page is signed in under
    std::string oscKeysFile;   // /OSCKEYS=FILE: the OSC devices' keys, one "NAME KEY" a line
    bool remoteFiles = false;  // /REMOTEFILES: the remotes may use the file commands too
    bool link = false;         // /LINK: join the Link session at start
    bool linkLeads = false;    // /LINK=LEAD: and lead it (vlxi's tempo)
    int linkStopAction = 0;   // /LINK=SYNC 1 (a stop darkens), /LINK=HOLD 2 (holds); 0 not followed
    bool listen = false;      // /LISTEN or /LISTEN=INPUT: listen at start
    std::string listenInput;  // /LISTEN=INPUT (its case kept); "" the default
    int latencyMs = 0;        // /LATENCY=MS (-200 .. 500): heard beats this early
    int lampLagMs = 0;        // /LAMPLAG=MS: the lamps light this late
    int slotLaunch = 1;       // /LAUNCH=BEAT|BAR|PHASE: 0, 1, 2
    std::vector<std::string> program;  // every other word, in order
    std::string error;                 // a host word used wrongly, said for the user; else empty
    bool helpOnly = false;     // the program's words call for the help text: nothing else happens
    bool usageOnly = false;    // --help: the usage of every word is printed, nothing else happens
    bool versionOnly = false;  // --version: the version is printed, nothing else happens
};

// --help's text, in the GNU form: the usage line, every word (the program's own and the host's)
// with what it does, and where the manual is.
std::string usageText();
// --version's text, in the GNU form: the name and version, the copyright and the licence.
std::string versionText();

// The host words as their table has them ("/SIM", "/TRACE=", ...; a value follows a '='), for
// the checks that the manual page and --help name them all.
std::vector<std::string_view> hostWordNames();

// The words as DOS splits a command tail (runs of characters above the blank), the host words
// taken out.
HostWords takeHostWords(const std::vector<std::string>& arguments);

// The whole command line: the host words taken out and the rest handed to the program as its
// command words (platform/cmdline.h). When those call for the help text (programWantsHelp, asked
// once they are in place), the help text wins over every host word: the host words and their
// errors are dropped, so that nothing but the help text happens. --help and --version (as whole
// arguments, in lower case, the GNU way) win over everything, the help text too.
HostWords takeCommandLine(const std::vector<std::string>& arguments, bool (*programWantsHelp)());
