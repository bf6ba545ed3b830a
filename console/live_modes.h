// Random mode (slot 19) and manual mode (slot 20), and the 24 lamp keys.
#pragma once

#include <cstdint>

#include "platform/letters.h"  // upCase, for the lamp keys

struct PatternStep;

extern uint8_t randomCoefficient;  // each lamp of the random step is lit with this / 10

void startRandomMode();
void startManualMode();
void randomStep(uint8_t key);
void handleManualKey(uint8_t key);
bool applyLampKey(uint8_t character, PatternStep& step);  // character already upCase'd
