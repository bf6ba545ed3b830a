// The host machine's entry: host words, signal handling, timer thread and terminal around the
// program, and every way out of it.
#include "platform/host/machine.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "platform/device/device.h"
#include "platform/dosfiles.h"
#include "platform/host/audio/listening.h"
#include "platform/host/hostwords.h"
#include "platform/host/output/dmx_watchdog.h"
#include "platform/host/remote/link_session.h"
#include "platform/host/remote/osc_server.h"
#include "platform/host/remote/web_server.h"
#include "platform/remote/loopback.h"
#include "platform/remote/remote.h"
#include "platform/remote/secret.h"
#include "signals.h"
#include "way_out.h"

namespace {
std::atomic<bool> machineRunning{false};  // from the timer's start to the orderly end
std::thread::id foreground;

void stopMachine() {
    if (!machineRunning.exchange(false)) return;
    stopWebServer();
    stopOscServer();
    stopTimerThread();
    endLinkSession();  // after its real-time reader, the timer thread
    endListening();
    detachDevice();  // a trace is written out to its last byte on every way out
}

// A fatal C++ error: the terminal first, so that the reason can be read, then the usual abort.
void onTerminate() {
    rescueTerminal();
    if (std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vlxi: fatal error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "vlxi: fatal error\n");
        }
    }
    std::abort();
}

// Somebody called exit() while the machine ran: the terminal and the timer are put right.
void onExit() {
    if (!machineRunning.load()) return;
    if (std::this_thread::get_id() != foreground) {
        rescueTerminal();  // the timer thread cannot stop itself; the process ends anyway
        return;
    }
    stopMachine();
    terminalEnd(false);
}

DeviceOptions deviceOptionsOf(const HostWords& words, uint16_t oladPort) {
    DeviceOptions options;
    options.simulateOnly = words.simulateOnly;
    options.traceFile = words.traceFile;
    options.dmx.universe = words.dmxUniverse;
    options.dmx.framesPerSecond = words.dmxFramesPerSecond;
    options.dmx.startChannel = words.dmxStartChannel;
    options.dmx.holdLastLook = words.dmxHoldLastLook;
    options.dmx.oladPort = oladPort;
    options.lampFeedback = words.oscPort != 0 || words.web.port != 0;
    return options;
}
// The OSC server's settings; off loopback its peers must say the secret from the environment.
bool oscOptionsOf(const HostWords& words, OscOptions* options, std::string* error) {
    options->address = words.oscAddress;
    options->port = words.oscPort;
    if (words.oscPort == 0 || isLoopbackAddress(words.oscAddress)) return true;
    if (!words.oscKeysFile.empty()) {  // the keys are the admission: no secret is asked for
        std::FILE* file = std::fopen(words.oscKeysFile.c_str(), "rb");
        if (!file) {
            *error =
                "cannot read the OSC keys file " + words.oscKeysFile + ": " + std::strerror(errno);
            return false;
        }
        std::string text;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536)
            text.append(buffer, n);
        std::fclose(file);
        std::string why;
        if (!readOscKeys(text, options->devices, why)) {
            *error = "the OSC keys file " + words.oscKeysFile + ", " + why;
            return false;
        }
        return true;
    }
    const char* secret = std::getenv("VLXI_OSC_SECRET");
    if (!secret || !*secret) {
        *error = "/OSC=" + words.oscAddress + ":" + std::to_string(words.oscPort) +
                 " can be reached from other machines: put the secret that a peer must send "
                 "first (/vlxi/hello) in VLXI_OSC_SECRET, or name device keys with /OSCKEYS=FILE";
        return false;
    }
    options->secret = secret;
    return acceptSecret(options->secret, "the OSC secret in VLXI_OSC_SECRET", *error);
}

// The web remote's secret: from the file named by /WEBSECRET=FILE, else from VLXI_WEB_SECRET
// (never from the command line, which every user of the machine can read). False with the
// reason when one is needed and missing, or cannot be read.
bool webSecretOf(const HostWords& words, std::string& secret, std::string& error) {
    if (!words.webSecretFile.empty()) {
        std::FILE* file = std::fopen(words.webSecretFile.c_str(), "rb");
        if (!file) {
            error = "cannot read the web secret file " + words.webSecretFile + ": " +
                    std::strerror(errno);
            return false;
        }
        char buffer[secretMaximum + 3];
        size_t n = std::fread(buffer, 1, sizeof buffer, file);
        std::fclose(file);
        secret.assign(buffer, n);
        secret = secret.substr(0, secret.find('\n'));  // the first line
    } else if (const char* given = std::getenv("VLXI_WEB_SECRET")) {
        secret = given;
    }
    if (secret.empty()) {
        if (isLoopbackOnly(words.web)) return true;
        error = "/WEB on " + words.web.address +
                " can be reached from other machines, so it needs a secret: put it in the "
                "environment variable VLXI_WEB_SECRET, or in a file named with /WEBSECRET=FILE";
        return false;
    }
    return acceptSecret(secret, "the web secret", error);
}

bool startWebRemote(const HostWords& words) {
    if (words.web.port == 0) return true;
    WebOptions options;
    options.listen = words.web;
    options.proxy = words.webProxy;
    options.names = words.webNames;
    std::string error;
    if (!webSecretOf(words, options.secret, error) || !startWebServer(options, error)) {
        std::fprintf(stderr, "vlxi: %s\n", error.c_str());
        return false;
    }
    return true;
}
}  // namespace

void leaveOnSignal(int signal) {
    stopMachine();
    terminalEnd(false);
    _exit(128 + signal);
}

void leaveWithCode(int code) {
    stopMachine();
    terminalEnd(false);
    std::fflush(stderr);
    _exit(code);
}

int runMachine(int argc, char** argv, const MachineProgram& program) {
    HostWords words =
        takeCommandLine(std::vector<std::string>(argv + 1, argv + argc), program.wantsHelp);
    if (words.usageOnly || words.versionOnly) {
        std::fputs((words.usageOnly ? usageText() : versionText()).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (words.helpOnly) {  // the program shows the help text and ends: nothing of the host runs
        int code = program.run();
        terminalEnd(true);
        return code;
    }
    // Only when DMX output is asked for.
    uint16_t oladPort = oladDefaultPort;
    if (words.dmxUniverse != 0 && words.error.empty())
        oladPortFromEnvironment(&oladPort, &words.error);
    OscOptions osc;
    if (words.error.empty()) oscOptionsOf(words, &osc, &words.error);
    if (!words.error.empty()) {
        std::fprintf(stderr, "vlxi: %s\n", words.error.c_str());
        return 1;
    }
    if (words.listPorts) {
        listParallelPorts();
        return 0;
    }
    if (!words.webSecretFile.empty() && words.web.port == 0) {
        std::fprintf(stderr, "vlxi: /WEBSECRET= is the secret of the web page: add /WEB=PORT\n");
        return 1;
    }
    removeLeftoverReplacements(".");  // of earlier runs that died in the middle of a save
    setDeviceOptions(deviceOptionsOf(words, oladPort));
    setLinkWantedAtStart(words.link, words.linkLeads);
    setLampLag(words.lampLagMs);
    setSlotLaunch(words.slotLaunch);
    setLinkStopAction(words.linkStopAction);
    setListeningOptions({words.listen, words.listenInput, words.latencyMs});
    if (std::string error; words.listen && !checkListeningInput(error)) {
        std::fprintf(stderr, "vlxi: /LISTEN: %s\n", error.c_str());
        return 1;
    }
    // While the process is still one thread: the watchdog is a fork of it.
    startDmxWatchdog(deviceOptionsOf(words, oladPort).dmx);

    installSignalHandlers();
    setRemoteWakeup(wakeForeground);
    allowRemoteFileCommands(words.remoteFiles);
    std::set_terminate(onTerminate);
    foreground = std::this_thread::get_id();
    std::atexit(onExit);

    std::string oscError;
    if (!startOscServer(osc, &oscError)) {
        std::fprintf(stderr, "vlxi: %s\n", oscError.c_str());
        return 1;
    }
    if (!startWebRemote(words)) return 1;
    machineRunning = true;
    startTimerThread();
    int code = program.run();
    stopMachine();
    if (int signal = stopSignal()) leaveOnSignal(signal);
    terminalEnd(true);
    return code;
}
