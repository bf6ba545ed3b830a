// The command tail as a list of words, as DOS hands it to a program.
#pragma once

#include <cstdint>
#include <string_view>

int paramCount();
std::string_view paramStr(int index);                       // 1-based, as DOS counts them
void setCommandWords(int count, const char* const* words);  // by the host entry or a test

// A decimal number in a command word, of at most five digits, from 1 to most; 0 when it is
// anything else.
inline uint32_t numberUpTo(std::string_view text, uint32_t most) {
    if (text.empty() || text.size() > 5) return 0;
    uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return number <= most ? number : 0;
}
