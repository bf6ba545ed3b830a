// Port bus: the timer's two ports, and the device at its attached address.
#include "ports.h"

#include "platform/device/device.h"
#include "timer.h"

namespace {
PortTap portTap = nullptr;
}

void setPortTap(PortTap tap) {
    portTap = tap;
}

void outPort(uint16_t port, uint8_t value) {
    if (portTap) portTap(port, value);
    if (port == timerDataPort) {
        timerWriteData(value);
    } else if (port == timerCommandPort) {
        timerWriteCommand(value);
    } else if (port == attachedPort()) {
        deviceWrite(value);
    }
}
