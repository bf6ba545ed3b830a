// Host devices and timer thread. (Being built: minimal bodies; this file goes away.)
#include "host.h"
#include "platform/device.h"

namespace {
uint16_t port = 0;
}
bool attachDevice(uint16_t p) {
    port = p;
    return true;
}
void detachDevice() { port = 0; }
uint16_t attachedPort() { return port; }
void deviceWrite(uint8_t) {}
void startTimerThread() {}
void stopTimerThread() {}
int64_t nanosecondsToNextTick() { return 10000000; }
void setDeviceOptions(const DeviceOptions&) {}
void listParallelPorts() {}
const char* deviceDescription() { return "simulated chain"; }
