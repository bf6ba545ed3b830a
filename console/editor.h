// The pattern editor: a step cursor, lamp keys, Enter, Ins and Del, until Esc.
#pragma once

#include <cstdint>

void editPattern(uint8_t slot);
