// Upper case as DOS has it: only the letters a to z become A to Z; every other code stays as it
// is (so "é" and "ß" are left alone, whatever the locale). Hex digits read the same way, in
// either case and whatever the locale.
#pragma once

#include <cstdint>
#include <string_view>

constexpr char upCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr uint8_t upCase(uint8_t c) {
    return static_cast<uint8_t>(upCase(static_cast<char>(c)));
}

// Whether a and b are the same once both are upper-cased.
constexpr bool sameUpCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upCase(a[i]) != upCase(b[i])) return false;
    return true;
}

// A hex digit's value (0 to 15), or -1 for any other character.
constexpr int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
