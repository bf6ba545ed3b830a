// The pseudo-random generator: uniformly distributed integers 0 .. n-1.
#pragma once

#include <cstdint>

void randomize(uint32_t seed);      // reseed
uint16_t randomNumber(uint16_t n);  // 0 .. n-1; n > 0
