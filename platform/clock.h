// The time of day, in hundredths of a second since midnight (the DOS clock's resolution).
#pragma once

#include <cstdint>

uint32_t timeOfDay();
