// The main command loop: keys to actions, until Alt+Q.
#pragma once

#include <cstdint>

constexpr uint8_t noKey = 245;    // no key in this pass
constexpr uint8_t quitKey = 255;  // ends the loop

extern uint8_t key;           // the character read in this pass (0 for an extended key)
extern uint8_t selectedSlot;  // 1 .. 20, the slot under the cursor
extern uint8_t viewPage;      // pattern view page, in units of 15 steps

void runMainLoop();
