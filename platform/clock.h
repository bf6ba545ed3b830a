// The clocks: the time of day, in hundredths of a second since midnight (the DOS clock's
// resolution), and a monotonic clock in nanoseconds for timing taps.
#pragma once

#include <cstdint>

uint32_t timeOfDay();
int64_t clockNanoseconds();
