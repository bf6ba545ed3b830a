// The 24 lamp keys, one table: the console toggles lamps with them (in manual mode and in the
// editor), and a remote's "lamp N" command is the key of lamp N.
#pragma once

#include <cstdint>

enum LampGroup : uint8_t { leftGroup, rightGroup, bothGroups };

struct LampKey {
    uint8_t character;  // upper case
    LampGroup group;
    uint8_t bit;  // lamp 0 .. 7 of the group
};

// The three letter rows of a German keyboard, left to right, lamp 0 first.
inline constexpr LampKey lampKeys[] = {
    {'Q', leftGroup, 0},  {'W', leftGroup, 1},  {'E', leftGroup, 2},  {'R', leftGroup, 3},
    {'T', leftGroup, 4},  {'Z', leftGroup, 5},  {'U', leftGroup, 6},  {'I', leftGroup, 7},
    {'A', rightGroup, 0}, {'S', rightGroup, 1}, {'D', rightGroup, 2}, {'F', rightGroup, 3},
    {'G', rightGroup, 4}, {'H', rightGroup, 5}, {'J', rightGroup, 6}, {'K', rightGroup, 7},
    {'Y', bothGroups, 0}, {'X', bothGroups, 1}, {'C', bothGroups, 2}, {'V', bothGroups, 3},
    {'B', bothGroups, 4}, {'N', bothGroups, 5}, {'M', bothGroups, 6}, {',', bothGroups, 7},
};
