// Length-prefixed strings of fixed capacity, as the system stores names and texts.
//
// No allocation: the characters live inside the record. Assigning a longer text keeps the
// first Capacity characters, as the system's names do.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

template <int Capacity>
struct PString {
    static_assert(Capacity > 0 && Capacity <= 255);
    uint8_t length = 0;
    char chars[Capacity] = {};

    PString() = default;
    PString(std::string_view text) { assign(text); }  // NOLINT: implicit like a Pascal literal

    PString& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    PString& operator=(const char* text) { return *this = std::string_view(text); }

    void assign(std::string_view text) {
        length = static_cast<uint8_t>(text.size() < Capacity ? text.size() : Capacity);
        std::memcpy(chars, text.data(), length);
    }
    std::string_view view() const { return std::string_view(chars, length); }
    bool empty() const { return length == 0; }
    static constexpr int capacity() { return Capacity; }
};
