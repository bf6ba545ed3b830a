// The secret that a remote peer must know where others could reach vlxi: one rule for the web
// and the OSC remote, for taking the user's secret and for comparing what a peer offers with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The secret: at least this long, so that it cannot be guessed by trying.
constexpr size_t secretMinimum = 8;
constexpr size_t secretMaximum = 256;

// The user's secret, as read from a file or the environment: strips one line end; false with the
// reason ("the web secret must be at least 8 characters long") when what is left is too short or
// too long. `whose` names it for the user: "the web secret", "the OSC secret in VLXI_OSC_SECRET".
bool acceptSecret(std::string& secret, std::string_view whose, std::string& error);

// The same length and bytes. Every byte of `given` is looked at, against the secret repeated, so
// the time taken tells only the length of what was sent, which the sender knows anyway. An empty
// secret matches nothing.
inline bool sameSecret(std::string_view given, std::string_view secret) {
    if (secret.empty()) return false;
    volatile unsigned char difference = given.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < given.size(); ++i)
        difference = difference | static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
    return difference == 0;
}
