// The pattern editor: a step cursor, lamp keys, Enter, Ins and Del, until Esc.
#pragma once

#include <cstdint>

extern uint8_t editCursor;  // the step under the cursor, 1 at entry; kept after Esc

void editPattern(uint8_t slot);
