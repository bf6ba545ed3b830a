// The pseudo-random generator: xoshiro128** seeded through splitmix64, and 0 .. n-1 drawn by
// rejection so that no value is more likely than another. Foreground only.
#include "platform/random.h"

namespace {
uint32_t state[4];

uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t rotl(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

uint32_t next() {
    uint32_t result = rotl(state[1] * 5, 7) * 9;
    uint32_t t = state[1] << 9;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotl(state[3], 11);
    return result;
}

// Until randomize, the sequence of seed 0, as a freshly started program has.
struct Seeded {
    Seeded() { randomize(0); }
} seeded;
}  // namespace

void randomize(uint32_t seed) {
    uint64_t x = seed;
    for (int i = 0; i < 4; i += 2) {
        uint64_t word = splitmix(x);
        state[i] = static_cast<uint32_t>(word);
        state[i + 1] = static_cast<uint32_t>(word >> 32);
    }
}

uint16_t randomNumber(uint16_t n) {
    if (n == 0) return 0;
    // Draws below 2^32 mod n would make the small values more likely: they are drawn again.
    uint32_t reject = static_cast<uint32_t>(-static_cast<uint32_t>(n) % n);
    uint32_t draw;
    do draw = next();
    while (draw < reject);
    return static_cast<uint16_t>(draw % n);
}
