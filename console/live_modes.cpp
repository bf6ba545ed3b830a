// Manual and random modes. (Being built: minimal bodies.)
#include "live_modes.h"

#include "patterns/slots.h"

uint8_t manualMode = 0;
uint8_t randomMode = 0;
uint8_t randomCoefficient = 3;

void startRandomMode() {}
void startManualMode() {}
void randomStep(uint8_t) {}
void handleManualKey(uint8_t) {}
bool applyLampKey(uint8_t, PatternStep&) {
    return false;
}
uint8_t upCase(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}
