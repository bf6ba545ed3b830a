// What hangs on the data register on the host: a real parallel port through libieee1284 (found
// by its base address, claimed exclusively), or else the simulated lamp chain; and on top of
// either, a trace of every byte written; and beside them, the chain's lamp state to DMX gear.
//
// deviceWrite runs on the tick thread. It reads one atomic route word and then touches only what
// attachDevice set up before publishing that word; detachDevice withdraws the route and waits
// for a tick in progress to finish before it closes anything.
#include <errno.h>
#include <grp.h>
#include <ieee1284.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dmx_output.h"
#include "platform/device/device.h"
#include "platform/device/dmx.h"
#include "platform/device/trace.h"
#include "platform/host/host.h"
#include "platform/host/output/trace_writer.h"
#include "platform/sync/relaxed.h"

namespace {
// Route bits: where deviceWrite sends a byte.
constexpr uint8_t toPort = 1;
constexpr uint8_t toChain = 2;
constexpr uint8_t toTrace = 4;
constexpr uint8_t toDmx = 8;  // the chain's lamps are published after each tick (DMX, the remotes)

DeviceOptions options;
LampChain chain;
parport* claimedPort = nullptr;
std::atomic<uint8_t> route{0};
Relaxed<uint16_t> boundPort{0};
bool attached = false;
char description[128] = "no device";
std::string tracePath;

// Reports that arise at detach are printed at exit: by then the terminal has been given back,
// so a message is not drawn over (or wiped with) the full-screen console.
char pendingReports[1024];
bool reportsRegistered = false;

void printPendingReports() {
    if (pendingReports[0]) std::fputs(pendingReports, stderr);
    pendingReports[0] = 0;
}

void reportAtExit(const char* format, ...) {
    if (!reportsRegistered) {
        std::atexit(printPendingReports);
        reportsRegistered = true;
    }
    size_t used = std::strlen(pendingReports);
    va_list args;
    va_start(args, format);
    std::vsnprintf(pendingReports + used, sizeof pendingReports - used, format, args);
    va_end(args);
}

std::string portName(const parport* port, uint16_t address) {
    char text[160];
    std::snprintf(text, sizeof text, "parallel port %s at %Xh%s%s%s", port->name, address,
                  port->filename ? " (" : "", port->filename ? port->filename : "",
                  port->filename ? ")" : "");
    return text;
}

// Why ieee1284_open or ieee1284_claim failed, in words a user can act on. errno is the one the
// library left; the device file is asked directly, since the library may have tried other ways
// in after it.
std::string failureReason(int result, int error, const parport* port) {
    if (port->filename && access(port->filename, R_OK | W_OK) != 0 &&
        (errno == EACCES || errno == EPERM)) {
        std::string groupName = "lp";
        struct stat info;
        if (stat(port->filename, &info) == 0) {
            if (const struct group* owner = getgrgid(info.st_gid)) groupName = owner->gr_name;
        }
        return "permission denied: add yourself to the " + groupName + " group";
    }
    if (error == EBUSY) return "busy: another program or driver is using it";
    switch (result) {
        case E1284_INIT:
            return std::string("it could not be opened (another driver may hold it)") +
                   (error ? std::string(": ") + std::strerror(error) : std::string());
        case E1284_NOTAVAIL:
            return "exclusive access is not available on this port";
        case E1284_NOMEM:
            return "out of memory";
        case E1284_INVALIDPORT:
            return "the port is invalid or already open";
        case E1284_SYS:
            return error ? std::strerror(error) : "system error";
        default:
            return "error " + std::to_string(result);
    }
}

// Only a port behind a ppdev device (/dev/parportN) can be claimed exclusively, and its
// presence means the kernel found the hardware. Without ppdev the library also offers the three
// legacy addresses through raw I/O (/dev/port, for root): guesses, not found hardware.
bool behindPpdev(const parport* port) {
    return port->filename && std::strncmp(port->filename, "/dev/parport", 12) == 0;
}

void reportUnusable(const parport* port, uint16_t address, const std::string& reason) {
    std::fprintf(stderr, "vlxi: cannot use the %s: %s\n", portName(port, address).c_str(),
                 reason.c_str());
}

// Finds and claims the port with that base address. Returns false when one exists but cannot be
// used (reported); true otherwise, with *found null when there is no such port.
bool claimPortAt(uint16_t address, parport** found) {
    *found = nullptr;
    parport_list ports{};
    if (ieee1284_find_ports(&ports, 0) != E1284_OK) {
        std::fprintf(stderr, "vlxi: cannot list the parallel ports (out of memory)\n");
        return false;
    }
    parport* port = nullptr;
    for (int i = 0; i < ports.portc; ++i) {
        // A base address of 0 means the port has none (a USB adapter, say): never a match.
        if (ports.portv[i]->base_addr != 0 && ports.portv[i]->base_addr == address &&
            behindPpdev(ports.portv[i])) {
            port = ports.portv[i];
            break;
        }
    }
    bool usable = true;
    if (port) {
        int capabilities = 0;
        errno = 0;
        int result = ieee1284_open(port, F1284_EXCL, &capabilities);
        if (result != E1284_OK) {
            reportUnusable(port, address, failureReason(result, errno, port));
            usable = false;
        } else if (!(capabilities & CAP1284_RAW)) {
            // Without pin-level access every data write would silently do nothing.
            reportUnusable(port, address, "it offers no pin-level access to the data lines");
            ieee1284_close(port);
            usable = false;
        } else {
            errno = 0;
            result = ieee1284_claim(port);
            if (result != E1284_OK) {
                reportUnusable(port, address, failureReason(result, errno, port));
                ieee1284_close(port);
                usable = false;
            } else {
                std::snprintf(description, sizeof description, "parallel port %s at %Xh",
                              port->name, address);
                *found = port;
            }
        }
    }
    // An open port stays valid after the list is freed: it holds its own reference.
    ieee1284_free_ports(&ports);
    return usable;
}

void releasePort(parport* port) {
    ieee1284_release(port);
    ieee1284_close(port);
}
}  // namespace

void setDeviceOptions(const DeviceOptions& chosen) {
    options = chosen;
}

bool attachDevice(uint16_t address) {
    detachDevice();
    parport* port = nullptr;
    if (!options.simulateOnly && !claimPortAt(address, &port)) return false;
    uint8_t newRoute = port ? toPort : toChain;
    if (!options.traceFile.empty()) {
        std::string reason;
        if (!openTrace(options.traceFile, &reason)) {
            std::fprintf(stderr, "vlxi: cannot create the trace file %s: %s\n",
                         options.traceFile.c_str(), reason.c_str());
            if (port) releasePort(port);
            return false;
        }
        tracePath = options.traceFile;
        newRoute |= toTrace;
    }
    if (port) {
        claimedPort = port;
    } else {
        std::snprintf(description, sizeof description, "simulated chain");
    }
    resetChain(chain);
    if (options.dmx.universe != 0 || options.lampFeedback) {
        // DMX and the remotes' feedback get what the hardware latches, so a real port gets a
        // chain model beside it.
        newRoute |= toChain | toDmx;
        resetLampState(chain);
        if (options.dmx.universe != 0) startDmxOutput(options.dmx);
    }
    boundPort = address;
    attached = true;
    // Published last: the tick thread sees everything above once it sees the route.
    route.store(newRoute, std::memory_order_seq_cst);
    return true;
}

void detachDevice() {
    if (!attached) return;
    uint8_t was = route.exchange(0, std::memory_order_seq_cst);
    boundPort = 0;
    attached = false;
    waitForTickInProgress();
    if (was & toPort) {
        releasePort(claimedPort);
        claimedPort = nullptr;
    }
    if ((was & toDmx) && options.dmx.universe != 0) {
        std::string said = stopDmxOutput();  // the last state, published by the last tick
        if (!said.empty()) reportAtExit("vlxi: %s\n", said.c_str());
    }
    if (was & toTrace) {
        TraceResult result = closeTrace();
        if (result.dropped > 0)
            reportAtExit("vlxi: trace %s: %llu bytes dropped (the writer fell behind)\n",
                         tracePath.c_str(), static_cast<unsigned long long>(result.dropped));
        if (result.error != 0)
            reportAtExit("vlxi: trace %s: %s; %llu bytes not written\n", tracePath.c_str(),
                         std::strerror(result.error), static_cast<unsigned long long>(result.lost));
    }
    std::snprintf(description, sizeof description, "no device");
}

uint16_t attachedPort() {
    return boundPort;
}

void deviceWrite(uint8_t value) {
    // seq_cst pairs with detachDevice's exchange through waitForTickInProgress.
    uint8_t to = route.load(std::memory_order_seq_cst);
    if (to & toPort) ieee1284_write_data(claimedPort, value);
    if (to & toChain) feedChain(chain, value, nullptr);
    if (to & toTrace) traceByte(value);
}

void deviceTickEnded() {
    if (route.load(std::memory_order_seq_cst) & toDmx) publishAfterTick(chain);
}

void listParallelPorts() {
    parport_list ports{};
    if (ieee1284_find_ports(&ports, 0) != E1284_OK) {
        std::fprintf(stderr, "vlxi: cannot list the parallel ports (out of memory)\n");
        return;
    }
    if (ports.portc == 0) std::printf("No parallel ports found.\n");
    for (int i = 0; i < ports.portc; ++i) {
        const parport* port = ports.portv[i];
        if (port->base_addr != 0)
            std::printf("%s at %lXh", port->name, port->base_addr);
        else
            std::printf("%s (no base address)", port->name);
        if (port->filename) std::printf(" %s", port->filename);
        std::printf("%s\n", behindPpdev(port) ? "" : " (a legacy address without ppdev: not used)");
    }
    ieee1284_free_ports(&ports);
}

const char* deviceDescription() {
    return description;
}

const LampChain& simulatedChain() {
    return chain;
}
